#include "chat_model.h"

ChatWindow::~ChatWindow() = default;

size_t qHash(const PhraseKey &key, size_t seed)
{
    return qHashMulti(seed, key.timestamp, key.author, key.text);
}

PhraseKey phraseKey(const TPhrase &phrase)
{
    return {phrase.Timestamp, phrase.Author, phrase.Text};
}

bool samePhrase(const TPhrase &a, const TPhrase &b)
{
    return phraseKey(a) == phraseKey(b);
}

QString TChat::authorName(int id) const
{
    const QString key = QString::number(id);
    for (const QString &line : Authors) {
        const qsizetype separator = line.indexOf(u'=');
        if (separator >= 0 && QStringView(line).left(separator) == key)
            return line.mid(separator + 1);
    }
    return {};
}

bool TChat::hasPhrase(const TPhrase &phrase) const
{
    return Phrases.PhraseExists(phrase);
}
