#pragma once

#include "owning_list.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The chat window as the core sees it. The chat layer implements it; the
// window finds its session by id whenever it needs it.
class ChatView
{
public:
    virtual ~ChatView();
    // The operator has typed something not yet sent (the poll tells the
    // service that the operator is typing).
    virtual bool hasUnsentText() const = 0;
    // The input box and the "Say!" button together (a finished chat).
    virtual void setInputEnabled(bool enabled) = 0;
    // The input box alone (disabled after an invitation until the visitor
    // accepts, enabled when lines arrive).
    virtual void setTextBoxEnabled(bool enabled) = 0;
    virtual void setCaption(const QString &caption) = 0;
    // Shows the chat's lines and the visitor's details again.
    virtual void refreshChat() = 0;
    // Closes the window for good; the window is freed once control returns
    // to the event loop, and the chat's pointer must be cleared by the caller.
    virtual void closeForGood() = 0;
    // Shows the window minimised, without taking the focus.
    virtual void showMinimizedWindow() = 0;
    // Shows the window without activating it, then brings it to the front.
    virtual void showAndBringToFront() = 0;
    // Restores a minimised window and brings it to the front.
    virtual void restoreAndBringToFront() = 0;
    virtual bool isActiveWindow() const = 0;
    // Makes the window's icon blink until the operator comes to it.
    virtual void startBlinking() = 0;
};

// One line of a chat.
class Phrase
{
public:
    int Author = 0;    // 0 the visitor, -1 a system event, > 0 an operator
    QString Timestamp; // service timestamp text, kept and compared as text
    QString Text;      // plain text; may hold line breaks
};

// What makes two lines the same: the timestamp text, the author and the
// text (exact, case-sensitive).
struct PhraseKey
{
    QString timestamp;
    int author = 0;
    QString text;
    bool operator==(const PhraseKey &) const = default;
};
size_t qHash(const PhraseKey &key, size_t seed = 0);
PhraseKey phraseKey(const Phrase &phrase);

// The same line: equal keys. Keeps a line that comes back in a later reply
// from being added twice.
bool samePhrase(const Phrase &a, const Phrase &b);

// A chat's lines in the order they were added; each reply brings the chat's
// lines again, so each is looked up by its key, not searched for.
class PhraseList final : public KeyedOwningList<Phrase, PhraseKey, phraseKey>
{
public:
    // Whether the list holds this line (samePhrase).
    bool hasPhrase(const Phrase &phrase) const { return containsEqual(phrase); }
};

// The line elements of earlier replies that need nothing more, by their
// digest (ReplyDocument::contentHash): the service sends the whole
// conversation with every reply, and an element read before whose line the
// chat holds and the history has stored, under the same chat id, changes
// nothing when it is read again. What the history has stored is known only
// while its generation stays the same (HistoryDatabase::generation).
class KnownLineElements
{
public:
    // Whether the element needs nothing more while the chat has this id and
    // the history this generation.
    bool contains(quint64 digest, int chatId, quint64 generation) const
    {
        return chatId == m_chatId && generation == m_generation && m_digests.contains(digest);
    }
    // The element's line is in the chat and stored under `chatId`; what was
    // known under another id or generation is forgotten.
    void insert(quint64 digest, int chatId, quint64 generation)
    {
        if (chatId != m_chatId || generation != m_generation) {
            m_digests.clear();
            m_chatId = chatId;
            m_generation = generation;
        }
        m_digests.insert(digest);
    }

private:
    int m_chatId = 0;
    quint64 m_generation = 0;
    QSet<quint64> m_digests;
};

// The chat with one visitor; a session has at most one, from its first chat
// element or invitation until it leaves.
class Chat
{
public:
    int ChatId = 0;       // the service's id; 0 until it reports one
    QString VisitorName;  // plain text
    QString VisitorEmail; // plain text
    QString UserTyping;   // "1" while the visitor is typing
    QString Charset;      // base name of the visitor's character-set file
    // One line per author, "id=name", only ever appended; an id may repeat,
    // and the first line for an id names it.
    QStringList Authors;
    PhraseList Phrases;
    // The open chat window, or none. Not owned here: the chat layer creates
    // and frees the window and ties its lifetime to this chat, clearing this
    // pointer whenever the window goes away.
    ChatView *Window = nullptr;
    // The line elements read before that need nothing more.
    KnownLineElements KnownLines;

    // The name of author `id`: the text after the first "=" of the first line
    // of Authors whose text before that "=" is `id` in decimal; empty when no
    // line names it.
    QString authorName(int id) const;
    // Whether the chat already holds this line (samePhrase): keeps a line the
    // service sends back, or the operator's own, from being added twice.
    bool hasPhrase(const Phrase &phrase) const;
};
