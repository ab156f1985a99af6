#include "chat_model.h"

ChatWindow::~ChatWindow() = default;

bool samePhrase(const TPhrase &a, const TPhrase &b)
{
    return a.Timestamp == b.Timestamp && a.Author == b.Author && a.Text == b.Text;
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
    for (const TPhrase *held : Phrases) {
        if (samePhrase(*held, phrase))
            return true;
    }
    return false;
}
