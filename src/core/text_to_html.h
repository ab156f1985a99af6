#pragma once

#include <QString>

// The HTML that the service receives for one line of the operator's chat
// text: reserved characters, blanks and typographic characters become named
// entities, Cyrillic letters numeric references; every other character of
// the Windows-1251 code page passes unchanged, and every character beyond it
// becomes its numeric reference ("&#252;", "&#128512;"), so that no typed
// character reaches the visitor as "?".
class TextToHtml
{
public:
    QString TextToEncode;
    bool UseCharCodes = false;

    // Empties HTMLCode, then appends the HTML of each character of
    // TextToEncode. With UseCharCodes every character becomes "&#" and its
    // Windows-1251 byte in decimal (its Unicode number when the code page
    // lacks it), without a closing ";".
    void Convert();
    const QString &HTMLCode() const { return m_html; }

private:
    QString m_html;
};
