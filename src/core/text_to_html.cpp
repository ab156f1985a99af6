#include "text_to_html.h"

#include "platform/codec.h"

namespace {

// The named entity that stands for a Windows-1251 byte, or null when the byte
// has none. The hyphen-minus deliberately becomes "&ndash;" and the code
// page's en dash (150) "&mdash;": the service has always received them so.
const char *namedEntity(quint8 byte)
{
    switch (byte) {
    case 32:
    case 160:
        return "&nbsp;"; // runs of blanks reach the visitor as typed
    case 34:
    case 132:
    case 147:
    case 148:
        return "&quot;";
    case 38:
        return "&amp;";
    case 45:
        return "&ndash;";
    case 60:
        return "&lt;";
    case 62:
        return "&gt;";
    case 124:
        return "&brvbar;";
    case 150:
        return "&mdash;";
    case 153:
        return "&trade;";
    case 164:
        return "&curren;";
    case 167:
        return "&sect;";
    case 169:
        return "&copy;";
    case 171:
        return "&laquo;";
    case 172:
        return "&not;";
    case 173:
        return "&shy;";
    case 174:
        return "&reg;";
    case 176:
        return "&deg;";
    case 177:
        return "&plusmn;";
    case 182:
        return "&para;";
    case 183:
        return "&middot;";
    case 187:
        return "&raquo;";
    default:
        return nullptr;
    }
}

// The Unicode code point of a Cyrillic letter of the code page, or 0.
int cyrillicCodePoint(quint8 byte)
{
    if (byte >= 192)
        return byte + 848; // А (192) .. я (255) are U+0410 .. U+044F
    if (byte == 168)
        return 1025; // Ё
    if (byte == 184)
        return 1105; // ё
    return 0;
}

void appendCharRef(QString &out, char32_t code, bool closed)
{
    out += QLatin1String("&#");
    out += QString::number(code);
    if (closed)
        out += QLatin1Char(';');
}

} // namespace

void TextToHtml::Convert()
{
    m_html.clear();
    const QString &text = TextToEncode;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (!Codec::hasByte(ch)) {
            // The code page has no byte for it, but HTML has its number: the
            // visitor sees the character, never a "?".
            char32_t code = ch;
            if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
                code = QChar::surrogateToUcs4(ch, text[++i].unicode());
            else if (QChar::isSurrogate(ch))
                code = QChar::ReplacementCharacter; // half a character stands for nothing
            appendCharRef(m_html, code, !UseCharCodes);
            continue;
        }
        const auto byte = static_cast<quint8>(Codec::byteOfChar(ch));
        if (UseCharCodes) {
            // The references of this mode have no closing ";" ("&#65&#66").
            appendCharRef(m_html, byte, false);
        } else if (byte >= 1 && byte <= 31) {
            appendCharRef(m_html, byte, true);
        } else if (const char *entity = namedEntity(byte)) {
            m_html += QLatin1String(entity);
        } else if (const int code = cyrillicCodePoint(byte)) {
            appendCharRef(m_html, char32_t(code), true);
        } else {
            m_html += QChar(ch);
        }
    }
}
