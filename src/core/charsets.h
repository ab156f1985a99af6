#pragma once

#include "owning_list.h"

#include <QByteArray>
#include <QString>

#include <array>

// A character-set translation for chats: two byte-for-byte tables read from a
// ".chr" file. An entry 0 lets its byte pass unchanged.
using TranslationTable = std::array<quint8, 256>;

class Charset
{
public:
    QString Name;
    TranslationTable IncomingTable{};
    TranslationTable OutgoingTable{};

    // Loads a ".chr" file; a missing or unreadable file gives an empty
    // translation. False with *error ("'$XY' is not a valid integer value")
    // when a value is not a hexadecimal number: the tables then keep what was
    // stored before that value. Values beyond the 256th of a table are
    // ignored; a value is stored as its lowest 8 bits.
    bool loadFromFile(const QString &path, QChar separator, QString *error = nullptr);
    // No translation: an empty name and both tables all zero.
    void clear();
};

// Maps every byte of the text through the table.
QByteArray TranslateText(QByteArrayView text, const TranslationTable &table);
// Maps every character of the Windows-1251 code page through the table (by
// its byte); a character beyond the code page has no entry and passes
// unchanged.
QString TranslateText(const QString &text, const TranslationTable &table);

// One available ".chr" file.
class CharsetFile
{
public:
    QString DisplayName; // the file's first line
    QString FileName;    // with its extension, without folder
};

inline constexpr char CharSetItemAssertion[] = "Added item must be an object of TCharSet class!";

class CharsetList final : public OwningList<CharsetFile>
{
public:
    CharsetList() : OwningList<CharsetFile>(CharSetItemAssertion) {}
    // Refills the list from the ".chr" files of the folder, in file-name order.
    void loadList(const QString &folder);
    // The position of the entry with exactly this file name, or -1.
    int indexOfFileName(const QString &fileName) const;
};
