/*
 * Holds the chat model's out-of-line parts: hashing and comparing a line by its key, and finding
 * an author's name among a chat's "id=name" lines.
 */
#include "chat_model.h"

ChatView::~ChatView() = default;

size_t qHash(const PhraseKey &key, size_t seed)
{
    return qHashMulti(seed, key.timestamp, key.author, key.text);
}

PhraseKey phraseKey(const Phrase &phrase)
{
    return {phrase.Timestamp, phrase.Author, phrase.Text};
}

bool samePhrase(const Phrase &a, const Phrase &b)
{
    return phraseKey(a) == phraseKey(b);
}

QString Chat::authorName(int id) const
{
    const QString key = QString::number(id);
    // The first matching line wins, and a line without "=" is skipped. For id 12, "12=Ann" gives
    // "Ann" and "120=Bob" does not match.
    for (const QString &line : Authors) {
        const qsizetype separator = line.indexOf(u'=');
        if (separator >= 0 && QStringView(line).left(separator) == key)
            return line.mid(separator + 1);
    }
    return {};
}

bool Chat::hasPhrase(const Phrase &phrase) const
{
    return Phrases.hasPhrase(phrase);
}
