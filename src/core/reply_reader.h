#pragma once

#include "console_view.h"
#include "live_state.h"
#include "shared_texts.h"

#include <QString>
#include <QStringView>

#include <optional>

class Clock;

// Applies the reply's session elements ("sn") and the chats in them to the
// live state: the visitor's fields, pages and chat request, the chat's
// authors and lines, the history rows, the chat windows a line opens, and the
// notifications and sounds they call for. Reads the document of the reply
// tree being applied; runs on the GUI thread.
class ReplyReader
{
public:
    ReplyReader(LiveState &state, ConsoleView &view, const Clock &clock);

    // Reads one "sn" element of the reply being applied (session_reader.cpp).
    void readSession(int node);

    // The sounds the reply read so far calls for; cleared before each reply.
    bool chatRequestSoundDue() const { return m_chatRequestSoundDue; }
    bool newUserSoundDue() const { return m_newUserSoundDue; }
    bool newMessageSoundDue() const { return m_newMessageSoundDue; }
    void clearDueSounds();
    // Before each reply: the due sounds cleared, no chat window opened yet,
    // the reply not stopped.
    void startReply();

    // Whether the reply is to stop here because the desktop session is
    // ending (LiveState::sessionEndPending); once true, it stays so until
    // the next reply. Checked between sessions and between chat lines.
    bool stopRequested();
    bool applyStopped() const { return m_applyStopped; }

    // A reply opens at most this many chat windows; the other chats it
    // starts are in the tree, whose double-click opens their windows, and a
    // later line opens them too. A broken or hostile service that sends
    // thousands of chats at once so costs neither minutes nor gigabytes.
    static constexpr int MaxChatWindowsPerReply = 10;
    // Nor does a reply open one while this many chat windows are open: a
    // service that starts new chats at every poll and never ends them would
    // otherwise add ten windows a poll without end.
    static constexpr int MaxOpenChatWindows = 100;

    // Gives the session a chat when it has none, counting one chat.
    void ensureChat(Session &session);
    // Opens a chat window for the session's chat through the view; null when
    // the session has no chat or no window was made.
    ChatView *makeChatWindow(Session &session, int charSetIndex, const QString &caption);

    // Shows a failed history write: the status bar keeps the last, one
    // message box per run.
    void reportDatabaseError(const DatabaseError &error);

    // Writes a live session's history row again, and its chat's link to it,
    // after the history was emptied (session_reader.cpp).
    void recordAgain(Session &session);

private:
    // Reading chats (chat_reader.cpp).
    void readChat(int node, Session &session);
    void readAuthors(int node, Session &session);
    void readAuthor(int node, Session &session);
    void readPhrases(int node, Session &session);
    // True when the line is in the chat and stored in the history.
    bool readPhrase(int node, Session &session);
    // The chat's id and visitor name in the session's history row.
    void recordChatLink(const Session &session);
    // Opens the chat window that a line or an acceptance calls for, shown
    // minimised, unless the reply has opened its share already.
    void openWindowForReply(Session &session);

    // Reading sessions (session_reader.cpp).
    void readPages(int node, Session &session);
    void readPage(int node, Session &session, std::optional<bool> &passesFilter);
    bool readRequest(int node, Session &session);
    // From the session's FirstRefer, read from the element `firstRefer`.
    void parseReferrer(Session &session, int firstRefer);
    // The node's text URL-decoded three times over, remembered for the texts
    // seen before.
    QString decodedThrice(const ReplyDocument &doc, int node);
    void loseServiceSession();
    // Notes what the reply being applied says of a session it names.
    void markInReply(Session &session, int node);
    void recordSession(Session &session);

    LiveState &m_state;
    ConsoleView &m_view;
    const Clock &m_clock;

    // The parts of the live state the reading works on.
    HistoryDatabase &m_database;
    const CharsetList &m_charSets;
    std::unique_ptr<StatisticsStore> &m_statistics;
    const Settings &m_settings;
    SessionList &m_sessions;
    const ReplyTree &m_replyTree;
    const quint64 &m_replyNumber;
    const bool &m_replyAnswersLogin;
    QList<Session *> &m_recordedInReply;
    const int &m_hourOffset;
    bool &m_repeatPoll;
    const QString &m_currentFilter;

    // Addresses (pages, referrers) as the replies send them, and decoded:
    // every reply names every page of every visitor again, and visitors
    // share pages.
    SharedTexts m_decodedAddresses;
    // Short texts that many visitors have alike (country, state, time on a page).
    SharedTexts m_sharedTexts;
    // What a first referrer says (its host and search phrase): many visitors
    // come from the same page.
    struct ReferrerParts
    {
        QString host;
        std::optional<QString> searchPhrase; // none: no search engine's host
    };
    TextCache<ReferrerParts> m_referrers;

    bool m_chatRequestSoundDue = false;
    bool m_newUserSoundDue = false;
    bool m_newMessageSoundDue = false;
    bool m_databaseErrorShown = false;
    int m_windowsOpenedInReply = 0;
    int m_windowsOpenAtReplyStart = -1; // counted when a reply first opens one; -1 before
    bool m_applyStopped = false;
};
