#include "codec.h"

#include <QHash>
#include <QStringDecoder>
#include <QtDebug>

#include <array>

namespace {

// Windows-1251 is a single-byte code page without state: every byte stands for
// one character on its own. So the converter is asked once for the character
// of each byte, and every later conversion is a table look-up. The tables are
// immutable after their (thread-safe) static initialisation, so any thread may
// convert at once without a lock; a shared QStringDecoder would need one, as it
// keeps state between calls, and a converter per call costs several times more
// than the whole conversion of a short string.
class CodePage
{
public:
    CodePage()
    {
        QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
        if (!decoder.isValid())
            qCritical("Codec: the windows-1251 converter is missing; bytes from 128 up read as Latin-1");
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            const QString ch = decoder.isValid() ? QString(decoder.decode(QByteArrayView(&c, 1)))
                                                 : QString();
            // Every byte of the code page decodes to exactly one character;
            // anything else is a broken converter, so keep the Latin-1 reading.
            m_toUnicode[byte] = ch.size() == 1 ? ch.front().unicode() : char16_t(byte);
        }
        for (int byte = 0; byte < 256; ++byte)
            m_fromUnicode.insert(m_toUnicode[byte], static_cast<char>(byte));
    }

    char16_t toUnicode(uchar byte) const { return m_toUnicode[byte]; }

    // The byte of a character, or '?' when the code page lacks it.
    char fromUnicode(char16_t ch) const
    {
        if (ch < 0x80 && m_toUnicode[ch] == ch)
            return static_cast<char>(ch);
        return m_fromUnicode.value(ch, '?');
    }

private:
    std::array<char16_t, 256> m_toUnicode{};
    QHash<char16_t, char> m_fromUnicode;
};

const CodePage &codePage()
{
    static const CodePage page;
    return page;
}

} // namespace

namespace Codec {

QString fromLocal8(QByteArrayView bytes)
{
    const CodePage &page = codePage();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(page.toUnicode(static_cast<uchar>(byte)));
    return text;
}

QByteArray toLocal8(QStringView text)
{
    const CodePage &page = codePage();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        // A character beyond the BMP is one character, so one '?', not two.
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            *out++ = '?';
            ++i;
            continue;
        }
        *out++ = page.fromUnicode(ch);
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

char16_t charOfByte(uchar byte)
{
    return codePage().toUnicode(byte);
}

char byteOfChar(char16_t ch)
{
    return codePage().fromUnicode(ch);
}

bool hasByte(char16_t ch)
{
    const CodePage &page = codePage();
    return page.toUnicode(static_cast<uchar>(page.fromUnicode(ch))) == ch;
}

} // namespace Codec
