#pragma once

#include <QString>

// The HTML that the service receives for one line of the operator's chat
// text: reserved characters, blanks and typographic characters become named
// entities, Cyrillic letters numeric references; every other byte of the
// line's Windows-1251 text passes unchanged.
class TTextToHTML
{
public:
    QString TextToEncode;
    bool UseCharCodes = false;

    // Empties HTMLCode, then appends the HTML of each Windows-1251 byte of
    // TextToEncode. With UseCharCodes every byte becomes "&#" and its decimal
    // value, without a closing ";".
    void Convert();
    const QString &HTMLCode() const { return m_html; }

private:
    QString m_html;
};
