#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The program's 8-bit code page is Windows-1251. Every place where text meets
// bytes (URL-decoded service text, INI files, character-set tables, hashing
// the password) converts here and nowhere else.
namespace Codec {

// Windows-1251 bytes to text. Every byte maps to a character.
QString fromLocal8(QByteArrayView bytes);
// Text to Windows-1251 bytes; a character the code page lacks becomes '?'.
QByteArray toLocal8(QStringView text);

// The same one character at a time (the code page has one byte per character).
char16_t charOfByte(uchar byte);
// '?' when the code page lacks the character.
char byteOfChar(char16_t ch);
// Whether the code page has a byte for the character.
bool hasByte(char16_t ch);

} // namespace Codec
