/*
 * Checks TextToHtml, which turns the text in TextToEncode into HTMLCode only when Convert is
 * called. Blanks, markup characters, hyphens and some code-page punctuation become named entities.
 * Control characters and Cyrillic letters become decimal references, characters outside the
 * Windows-1251 code page become their code point, and half a surrogate pair becomes 65533. With
 * UseCharCodes set, every character becomes an unterminated "&#n", numbered by its code-page byte
 * where it has one.
 */
#include "core/text_to_html.h"

#include "platform/codec.h"

#include <gtest/gtest.h>

namespace {

// A fresh converter for each call, so no result carries over between cases.
QString convert(const QString &text, bool useCharCodes = false)
{
    TextToHtml converter;
    converter.TextToEncode = text;
    converter.UseCharCodes = useCharCodes;
    converter.Convert();
    return converter.HTMLCode();
}

// Windows-1251 bytes as the text they stand for.
QString bytes(const QByteArray &local8)
{
    return Codec::fromLocal8(local8);
}

// Wraps one byte value from 0 to 255 in a QByteArray and decodes it as code-page text.
QString byte(int value)
{
    return bytes(QByteArray(1, static_cast<char>(value)));
}

} // namespace

struct HtmlCase
{
    QString text;
    QString html;
};

class TextToHtmlTable : public ::testing::TestWithParam<HtmlCase>
{
};

TEST_P(TextToHtmlTable, Converts)
{
    const HtmlCase &c = GetParam();
    // Compared as std::string, so a mismatch prints as UTF-8 text.
    EXPECT_EQ(convert(c.text).toStdString(), c.html.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextToHtmlTable, ::testing::Values(
    HtmlCase{"a-b", "a&ndash;b"},
    HtmlCase{"x y", "x&nbsp;y"},
    HtmlCase{"a  b", "a&nbsp;&nbsp;b"},
    HtmlCase{"Tom & Jerry", "Tom&nbsp;&amp;&nbsp;Jerry"},
    HtmlCase{"<b>", "&lt;b&gt;"},
    HtmlCase{"a<b", "a&lt;b"},
    HtmlCase{"say \"hi\"", "say&nbsp;&quot;hi&quot;"},
    HtmlCase{"a|b", "a&brvbar;b"},
    HtmlCase{"\t", "&#9;"},
    HtmlCase{"\r\n\x1F\x01", "&#13;&#10;&#31;&#1;"},
    HtmlCase{QString(QChar(0)), QString(QChar(0))},
    HtmlCase{"", ""},
    HtmlCase{"Hello, World! Ok? 1.5", "Hello,&nbsp;World!&nbsp;Ok?&nbsp;1.5"},
    HtmlCase{"It's", "It's"},
    HtmlCase{"#$%()*+/:;=@[\\]^_`{}~", "#$%()*+/:;=@[\\]^_`{}~"},
    HtmlCase{byte(192), "&#1040;"},
    HtmlCase{byte(200), "&#1048;"},
    HtmlCase{byte(201), "&#1049;"},
    HtmlCase{byte(255), "&#1103;"},
    HtmlCase{byte(168), "&#1025;"},
    HtmlCase{byte(184), "&#1105;"},
    HtmlCase{QStringLiteral("Привет, мир!"),
             "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;,&nbsp;&#1084;&#1080;&#1088;!"},
    // Typographic bytes of the code page. The hyphen-minus is "&ndash;" and
    // the en dash (150) "&mdash;"; the em dash (151) passes as it is.
    HtmlCase{byte(150), "&mdash;"},
    HtmlCase{byte(151), QStringLiteral("—")},
    HtmlCase{bytes("\x84\x93\x94"), "&quot;&quot;&quot;"},
    HtmlCase{byte(160), "&nbsp;"},
    HtmlCase{bytes("\x99\xA4\xA7\xA9\xAB\xAC\xAD\xAE\xB0\xB1\xB6\xB7\xBB"),
             "&trade;&curren;&sect;&copy;&laquo;&not;&shy;&reg;&deg;&plusmn;&para;&middot;&raquo;"},
    HtmlCase{QStringLiteral("«Ёж» №5"), "&laquo;&#1025;&#1078;&raquo;&nbsp;№5"},
    // A character the code page lacks arrives as its number, never as "?".
    HtmlCase{QStringLiteral("a中b?"), "a&#20013;b?"},
    HtmlCase{QStringLiteral("Grüße 😀"), "Gr&#252;&#223;e&nbsp;&#128512;"},
    HtmlCase{QStringLiteral("€ ‰ ü"), "€&nbsp;‰&nbsp;&#252;"},
    // Half a character stands for nothing.
    HtmlCase{QString(QChar(0xD83D)) + QLatin1Char('x'), "&#65533;x"},
    HtmlCase{QLatin1Char('x') + QString(QChar(0xDE00)), "x&#65533;"}));

TEST(TextToHtml, EveryOtherBytePassesUnchanged)
{
    // The bytes that have neither an entity nor a character reference.
    const auto passes = [](int b) {
        return b == 0 || b == 33 || (b >= 35 && b <= 37) || (b >= 39 && b <= 44) || (b >= 46 && b <= 59)
            || b == 61 || (b >= 63 && b <= 123) || (b >= 125 && b <= 131) || (b >= 133 && b <= 146)
            || b == 149 || b == 151 || b == 152 || (b >= 154 && b <= 159) || (b >= 161 && b <= 163)
            || b == 165 || b == 166 || b == 170 || b == 175 || (b >= 178 && b <= 181) || b == 185
            || b == 186 || (b >= 188 && b <= 191);
    };
    // The count of passing bytes is checked against a fixed total, so the predicate's size is
    // tested as well as each byte.
    int passing = 0;
    for (int b = 0; b < 256; ++b) {
        const QString html = convert(byte(b));
        if (passes(b)) {
            ++passing;
            EXPECT_EQ(html, byte(b)) << b;
        } else {
            // Here a byte only has to come out in entity form; the table test checks the exact
            // forms.
            EXPECT_TRUE(html.startsWith(QLatin1Char('&')) && html.endsWith(QLatin1Char(';'))) << b;
        }
    }
    EXPECT_EQ(passing, 256 - 31 - 25 - 66); // controls, named entities, letters
}

TEST(TextToHtml, CharCodesForEveryByte)
{
    // No semicolons are written. Cyrillic А and я give their code-page bytes 192 and 255, while ü
    // and the emoji, which the page lacks, give code points 252 and 128512. An empty text gives an
    // empty result.
    EXPECT_EQ(convert(QStringLiteral("AB"), true), QStringLiteral("&#65&#66"));
    EXPECT_EQ(convert(QStringLiteral("a b-"), true), QStringLiteral("&#97&#32&#98&#45"));
    EXPECT_EQ(convert(QStringLiteral("Ая"), true), QStringLiteral("&#192&#255"));
    EXPECT_EQ(convert(QString(QChar(0)), true), QStringLiteral("&#0"));
    EXPECT_EQ(convert(QStringLiteral("ü😀"), true), QStringLiteral("&#252&#128512"));
    EXPECT_EQ(convert(QString(), true), QString());
}

TEST(TextToHtml, ConvertStartsFromAnEmptyResult)
{
    TextToHtml converter;
    converter.TextToEncode = QStringLiteral("a b");
    // Converting twice still yields a single "a&nbsp;b", so Convert starts each time from an empty
    // result rather than appending.
    converter.Convert();
    converter.Convert();
    EXPECT_EQ(converter.HTMLCode(), QStringLiteral("a&nbsp;b"));

    // Setting the text does not convert.
    converter.TextToEncode = QStringLiteral("<");
    EXPECT_EQ(converter.HTMLCode(), QStringLiteral("a&nbsp;b"));
    converter.Convert();
    EXPECT_EQ(converter.HTMLCode(), QStringLiteral("&lt;"));

    converter.TextToEncode.clear();
    converter.Convert();
    EXPECT_TRUE(converter.HTMLCode().isEmpty());
}
