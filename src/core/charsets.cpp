#include "charsets.h"

bool TCharSet::LoadFromFile(const QString &, QChar, QString *)
{
    clear();
    return true;
}

void TCharSet::clear()
{
    Name.clear();
    IncomingTable.fill(0);
    OutgoingTable.fill(0);
}

QByteArray TranslateText(QByteArrayView text, const TranslationTable &)
{
    return text.toByteArray();
}

QString TranslateText(const QString &text, const TranslationTable &)
{
    return text;
}

void TCharSetList::LoadList(const QString &)
{
    clear();
}

int TCharSetList::indexOfFileName(const QString &) const
{
    return -1;
}
