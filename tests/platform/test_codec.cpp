#include "platform/codec.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

QByteArray allBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

char16_t decodeByte(int byte)
{
    const char c = static_cast<char>(byte);
    const QString text = Codec::fromLocal8(QByteArrayView(&c, 1));
    EXPECT_EQ(text.size(), 1) << "byte " << byte;
    return text.isEmpty() ? 0 : text.front().unicode();
}

} // namespace

TEST(Codec, EveryByteDecodesToOneDistinctCharacter)
{
    const QString text = Codec::fromLocal8(allBytes());
    ASSERT_EQ(text.size(), 256);
    QSet<char16_t> seen;
    for (const QChar ch : text)
        seen.insert(ch.unicode());
    EXPECT_EQ(seen.size(), 256);
}

TEST(Codec, DecodesTheCodePage)
{
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(decodeByte(b), char16_t(b)) << "byte " << b;
    // The Cyrillic alphabet А..я lies in one run from 0xC0.
    for (int b = 0xC0; b <= 0xFF; ++b)
        EXPECT_EQ(decodeByte(b), char16_t(0x0410 + b - 0xC0)) << "byte " << b;

    struct Case { int byte; char16_t ch; };
    const Case cases[] = {
        {0x80, u'\u0402'}, // Ђ
        {0x88, u'\u20AC'}, // euro sign
        {0x98, u'\u0098'}, // the one hole of the code page maps to its C1 control
        {0xA0, u'\u00A0'}, // no-break space
        {0xA8, u'\u0401'}, // Ё
        {0xB8, u'\u0451'}, // ё
        {0xB9, u'\u2116'}, // numero sign
        {0xAA, u'\u0404'}, // Є
        {0xB2, u'\u0406'}, // І
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeByte(c.byte), c.ch) << "byte " << c.byte;

    EXPECT_EQ(Codec::fromLocal8("\xCF\xF0\xE8\xE2\xE5\xF2, world"), QStringLiteral(u"Привет, world"));
}

TEST(Codec, EveryByteRoundTrips)
{
    const QByteArray bytes = allBytes();
    EXPECT_EQ(Codec::toLocal8(Codec::fromLocal8(bytes)), bytes);
}

TEST(Codec, EmptyStaysEmpty)
{
    EXPECT_TRUE(Codec::fromLocal8(QByteArrayView()).isEmpty());
    EXPECT_TRUE(Codec::toLocal8(QStringView()).isEmpty());
}

TEST(Codec, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(Codec::toLocal8(u"caf\u00E9"), QByteArray("caf?"));
    EXPECT_EQ(Codec::toLocal8(u"a\u20AC\u4E2Db"), QByteArray("a\x88?b"));
    // A character beyond the BMP is one character, so one question mark.
    EXPECT_EQ(Codec::toLocal8(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y"));
    // Broken UTF-16: lone surrogates are unmappable too, and swallow nothing.
    EXPECT_EQ(Codec::toLocal8(QStringView(u"x\xD800y")), QByteArray("x?y"));
    EXPECT_EQ(Codec::toLocal8(QStringView(u"x\xDC00y\xD800")), QByteArray("x?y?"));
}

TEST(Codec, AgreesWithTheSystemConverterOverTheWholeBmp)
{
    QStringDecoder decoder("windows-1251");
    ASSERT_TRUE(decoder.isValid());
    EXPECT_EQ(Codec::fromLocal8(allBytes()), QString(decoder.decode(allBytes())));

    // Where the system converter has no byte it writes 0x1A (SUB), or nothing
    // at all for default-ignorable characters (U+200D, U+FEFF, ...); ours
    // writes '?' for both.
    for (int code = 0; code < 0x10000; ++code) {
        if (QChar::isSurrogate(code))
            continue;
        const char16_t ch = char16_t(code);
        QStringEncoder encoder("windows-1251", QStringConverter::Flag::Stateless);
        QByteArray expected = encoder.encode(QStringView(&ch, 1));
        if (expected.isEmpty() || (expected == "\x1A" && code != 0x1A))
            expected = "?";
        ASSERT_EQ(Codec::toLocal8(QStringView(&ch, 1)), expected) << "U+" << std::hex << code;
    }
}
