#include "core/text_utils.h"

#include "common/test_files.h"
#include "common/whole_document_text.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>

namespace {

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return DateTime::fromDateAndTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

DateTime timeOnly(int h, int mi, int s, int ms = 0)
{
    return DateTime::fromMSecs(DateTime::timeOfDayMSecs(QTime(h, mi, s, ms)));
}

std::string show(const DateTime &value)
{
    return QStringLiteral("%1 %2 (%3 ms)")
        .arg(value.date().toString(Qt::ISODate), value.time().toString(QStringLiteral("hh:mm:ss.zzz")))
        .arg(value.msecs())
        .toStdString();
}

} // namespace

// --- Writing timestamps ------------------------------------------------------

struct WriteCase
{
    DateTime value;
    int offset;
    const char *expected;
};

class TimestampWriting : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(TimestampWriting, WritesServiceTime)
{
    const WriteCase &c = GetParam();
    EXPECT_EQ(DateTimeToTimestamp(c.value, c.offset), QLatin1String(c.expected)) << show(c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampWriting, ::testing::Values(
    // Milliseconds are cut off, never carried into the seconds.
    WriteCase{at(2024, 3, 5, 7, 8, 9, 999), 0, "20240305070809"},
    WriteCase{at(2024, 3, 5, 7, 8, 9, 999), 2, "20240305050809"},
    WriteCase{at(2024, 3, 5, 7, 8, 9), -3, "20240305100809"},
    WriteCase{at(2023, 12, 31, 23, 30), -1, "20240101003000"},
    WriteCase{at(2024, 1, 1, 0, 30), 1, "20231231233000"},
    WriteCase{at(2024, 3, 1, 0, 0), 1, "20240229230000"},
    WriteCase{at(2024, 3, 5, 12), 14, "20240304220000"},
    WriteCase{DateTime(), 0, "18991230000000"},
    // The year is written with at least four digits.
    WriteCase{at(999, 1, 2, 3, 4, 5), 0, "09990102030405"},
    WriteCase{at(1, 1, 1), 0, "00010101000000"},
    WriteCase{at(9999, 12, 31, 23, 59, 59, 999), -1, "100000101005959"}));

// --- Reading timestamps ------------------------------------------------------

struct ReadCase
{
    const char16_t *text;
    int offset;
    DateTime expected;
};

class TimestampReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(TimestampReading, ReadsWithoutEverFailing)
{
    const ReadCase &c = GetParam();
    const DateTime result = TimestampToDateTime(QStringView(c.text), c.offset);
    EXPECT_EQ(result, c.expected) << QString::fromUtf16(c.text).toStdString() << " offset " << c.offset
                                  << ": got " << show(result) << ", expected " << show(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampReading, ::testing::Values(
    ReadCase{u"", 0, DateTime()},
    ReadCase{u"", 5, DateTime()},
    ReadCase{u"20240305070809", 0, at(2024, 3, 5, 7, 8, 9)},
    ReadCase{u"20240305070809", 3, at(2024, 3, 5, 10, 8, 9)},
    ReadCase{u"20240305070809", -8, at(2024, 3, 4, 23, 8, 9)},
    ReadCase{u"20231231233000", 1, at(2024, 1, 1, 0, 30)},
    // Two more digits are milliseconds; a fifteenth digit alone is not read.
    ReadCase{u"2024030507080912", 0, at(2024, 3, 5, 7, 8, 9, 12)},
    ReadCase{u"202403050708091", 0, at(2024, 3, 5, 7, 8, 9)},
    ReadCase{u"20240305070809123", 0, at(2024, 3, 5, 7, 8, 9, 12)},
    ReadCase{u"20240305070809x1", 0, at(2024, 3, 5)},
    // A missing or partial time half is dropped whole; the date keeps its offset.
    ReadCase{u"20240305", 3, at(2024, 3, 5, 3)},
    ReadCase{u"2024030507", 3, at(2024, 3, 5, 3)},
    ReadCase{u"202403050708", 0, at(2024, 3, 5)},
    // A bad date half leaves the time of day on the zero date, unshifted.
    ReadCase{u"00000000070809", 5, timeOnly(7, 8, 9)},
    ReadCase{u"20241305070809", 2, timeOnly(7, 8, 9)},
    ReadCase{u"20240230070809", 0, timeOnly(7, 8, 9)},
    ReadCase{u"20230229070809", 0, timeOnly(7, 8, 9)},
    ReadCase{u"20240229070809", 0, at(2024, 2, 29, 7, 8, 9)},
    ReadCase{u"abcd0305070809", 0, timeOnly(7, 8, 9)},
    ReadCase{u"2024030", 0, DateTime()},
    // A bad time half leaves the date, shifted.
    ReadCase{u"20240305250809", 1, at(2024, 3, 5, 1)},
    ReadCase{u"20240305076009", 0, at(2024, 3, 5)},
    ReadCase{u"20240305070860", 0, at(2024, 3, 5)},
    ReadCase{u"20240305 70809", 0, at(2024, 3, 5)},
    ReadCase{u"2024030507-809", 0, at(2024, 3, 5)},
    // Only ASCII digits count as digits.
    ReadCase{u"\uFF12\uFF10\uFF12\uFF140305070809", 0, timeOnly(7, 8, 9)},
    ReadCase{u"2024-3-5 07:08", 0, DateTime()},
    ReadCase{u"garbage", 4, DateTime()}));

// Every day of years around the calendar's rules (centuries, leap years, the
// zero date) reads as the calendar has it; a day it lacks leaves the time.
TEST(Timestamps, EveryDayReadsAsTheCalendarHasIt)
{
    for (const int year : {1, 4, 100, 1600, 1899, 1900, 1970, 2000, 2023, 2024, 2100, 9999}) {
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day) {
                const QString text = QString::asprintf("%04d%02d%02d123456", year, month, day);
                const DateTime expected = QDate::isValid(year, month, day) ? at(year, month, day, 12 + 2, 34, 56)
                                                                           : timeOnly(12, 34, 56);
                EXPECT_EQ(TimestampToDateTime(text, 2), expected) << text.toStdString();
                EXPECT_EQ(TimestampToDateTime(text + QStringLiteral("78"), 2), expected.addMSecs(78)) << text.toStdString();
            }
        }
    }
}

TEST(Timestamps, RoundTripThroughText)
{
    for (const char *text : {"20240305070809", "19991231235959", "00010101000000", "99991231000000"}) {
        for (const int offset : {-12, -1, 0, 1, 14}) {
            const DateTime value = TimestampToDateTime(QString::fromLatin1(text), offset);
            EXPECT_EQ(DateTimeToTimestamp(value, offset), QLatin1String(text)) << text << " " << offset;
        }
    }
}

// --- The service's hour offset -----------------------------------------------

struct OffsetCase
{
    qint64 localMinusServiceMSecs;
    int expected;
};

class HourOffset : public ::testing::TestWithParam<OffsetCase>
{
};

TEST_P(HourOffset, RoundsToWholeHours)
{
    const OffsetCase &c = GetParam();
    const DateTime service = at(2024, 3, 5, 12);
    EXPECT_EQ(ServerHourOffset(service.addMSecs(c.localMinusServiceMSecs), service), c.expected)
        << c.localMinusServiceMSecs << " ms";
}

constexpr qint64 Minute = 60 * 1000;
constexpr qint64 Hour = 60 * Minute;

INSTANTIATE_TEST_SUITE_P(Cases, HourOffset, ::testing::Values(
    OffsetCase{0, 0},
    OffsetCase{3 * Hour, 3},          // service 3 hours behind local time
    OffsetCase{-3 * Hour, -3},        // service 3 hours ahead
    OffsetCase{2 * Hour + 29 * Minute, 2},
    OffsetCase{2 * Hour + 30 * Minute, 2}, // half hours go to the even neighbour
    OffsetCase{3 * Hour + 30 * Minute, 4},
    OffsetCase{-2 * Hour - 30 * Minute, -2},
    OffsetCase{-3 * Hour - 30 * Minute, -4},
    OffsetCase{2 * Hour + 30 * Minute + 999, 2}, // the fraction of a second is cut off first
    OffsetCase{2 * Hour + 30 * Minute + 1000, 3},
    OffsetCase{-2 * Hour - 30 * Minute - 999, -2},
    OffsetCase{12 * Hour, 12},
    OffsetCase{-12 * Hour, -12},
    OffsetCase{-12 * Hour - 30 * Minute, -12},
    OffsetCase{-13 * Hour, 0},
    // Zones east of +12 exist: +13 and +14 are accepted.
    OffsetCase{13 * Hour, 13},
    OffsetCase{14 * Hour, 14},
    OffsetCase{14 * Hour + 30 * Minute, 14},
    OffsetCase{15 * Hour, 0},
    OffsetCase{100 * 24 * Hour, 0},
    OffsetCase{-100 * 24 * Hour, 0}));

TEST(HourOffsetLimits, FarApartValuesGiveZero)
{
    const DateTime lowest = DateTime::fromMSecs(std::numeric_limits<qint64>::min());
    const DateTime highest = DateTime::fromMSecs(std::numeric_limits<qint64>::max());
    EXPECT_EQ(ServerHourOffset(highest, lowest), 0);
    EXPECT_EQ(ServerHourOffset(lowest, highest), 0);
    EXPECT_EQ(ServerHourOffset(at(2024, 3, 5), DateTime()), 0);
}

// --- Times as text -----------------------------------------------------------

TEST(TimeOnSite, HoursMinutesAndSecondsOfTwoDigitsEach)
{
    struct Case { qint64 seconds; const char *text; };
    const Case cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {10 * 3600 + 2 * 60 + 3, "10:02:03"},
        {24 * 3600 - 1, "23:59:59"},
        {24 * 3600, "00:00:00"},          // the hours wrap at a day
        {25 * 3600 + 61, "01:01:01"},
        {-(3600 + 2 * 60 + 3), "01:02:03"}, // a negative span counts as its magnitude
        {std::numeric_limits<qint64>::min(), "15:30:08"},
        {std::numeric_limits<qint64>::max(), "15:30:07"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatTimeOnSite(c.seconds), QLatin1String(c.text)) << c.seconds;

    // Written over a text: any text becomes the time; a copy keeps its own.
    QString text = QStringLiteral("a longer text than a time");
    const QString copy = text;
    writeTimeOnSite(3661, text);
    EXPECT_EQ(text, "01:01:01");
    EXPECT_EQ(copy, "a longer text than a time");
    const QString second = text;
    writeTimeOnSite(-59, text);
    EXPECT_EQ(text, "00:00:59");
    EXPECT_EQ(second, "01:01:01");
}

TEST(ServiceTimeAsLocalText, MovesByTheOffsetInTheDefaultLocale)
{
    struct LocaleGuard
    {
        QLocale saved;
        ~LocaleGuard() { QLocale::setDefault(saved); }
    } guard;
    // A fixed locale: dd.MM.yy, HH:mm:ss.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    EXPECT_EQ(serviceTimeAsLocalText(at(2026, 12, 12, 10), 0), "12.12.26 10:00:00");
    EXPECT_EQ(serviceTimeAsLocalText(at(2026, 12, 12, 10), -11), "11.12.26 23:00:00");
    EXPECT_EQ(serviceTimeAsLocalText(at(2026, 12, 12, 10, 0, 0, 750), 0), "12.12.26 10:00:00"); // whole seconds
    EXPECT_EQ(serviceTimeAsLocalText(at(2026, 12, 12, 22), 2), "13.12.26"); // midnight: the date alone
}

// --- URL encoding ------------------------------------------------------------

TEST(UrlEncoding, ByteToPercentHex)
{
    EXPECT_EQ(ByteToPercentHex(0x00), QStringLiteral("%00"));
    EXPECT_EQ(ByteToPercentHex(0x2D), QStringLiteral("%2D"));
    EXPECT_EQ(ByteToPercentHex(0xAB), QStringLiteral("%AB"));
    EXPECT_EQ(ByteToPercentHex(0xFF), QStringLiteral("%FF"));
}

TEST(UrlEncoding, EncodesText)
{
    struct Case { const char16_t *text; const char *encoded; };
    const Case cases[] = {
        {u"", ""},
        {u"a b-c", "a+b%2Dc"},
        {u"100% ok", "100%25+ok"},
        {u"Az_09", "Az_09"},
        {u"-.*~", "%2D%2E%2A%7E"},
        {u"O'Neil \"Q\"", "O%27Neil+%22Q%22"},
        {u"a+b", "a%2Bb"},
        {u"\u041F\u0440\u0438\u0432\u0435\u0442", "%CF%F0%E8%E2%E5%F2"}, // Привет
        {u"\u20AC\u2116", "%88%B9"},
        {u"\u4E2D", "%3F"}, // not in the code page: '?'
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlEncode(QStringView(c.text)), QLatin1String(c.encoded)) << c.encoded;
}

TEST(UrlEncoding, OutputNeverHoldsAQuote)
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    const QByteArray encoded = urlEncodeBytes(bytes);
    for (const char c : encoded) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                             || c == '_' || c == '+' || c == '%';
        EXPECT_TRUE(allowed) << "character " << int(static_cast<uchar>(c));
    }
}

TEST(UrlDecoding, DecodesText)
{
    struct Case { const char16_t *text; const char16_t *decoded; };
    const Case cases[] = {
        {u"", u""},
        {u"100%25+ok", u"100% ok"},
        {u"a+b%2Dc", u"a b-c"},
        {u"%41", u"A"},
        {u"%00x", u"x"},   // a zero byte gives nothing
        {u"%zzx", u"x"},   // nor does a pair that is not hexadecimal
        {u"%4gx", u"x"},
        {u"%e9%CF", u"\u0439\u041F"}, // either case of hex digit
        {u"%2B", u"+"},    // decoded once, never twice
        {u"%2541", u"%41"},
        {u"%+41", u"1"},   // the "+" is a blank by then, and consumed
        {u"%%41", u"1"},
        {u"ab%4", u"ab"},  // an escape cut short by the end gives nothing
        {u"ab%", u"ab"},
        {u"\u0418\u0432\u0430\u043D+\u041F", u"\u0418\u0432\u0430\u043D \u041F"}, // raw Cyrillic passes
        {u"%88%B9", u"\u20AC\u2116"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UrlDecode(QStringView(c.text)), QStringView(c.decoded))
            << QString::fromUtf16(c.text).toStdString();
    }
}

// A reply's page addresses and referrers are decoded three times over in
// one go: exactly as three passes of UrlDecode, also where a pass leaves
// escapes for the next, on text given as UTF-8.
TEST(UrlDecoding, ThreeTimesOverAsThreePasses)
{
    const char16_t *texts[] = {
        u"",
        u"plain",
        u"http%253A%252F%252Fwww.google.com%252Fsearch%253Fq%253Dred%252Bshoes",
        u"http%3A%2F%2Fshop.example.com%2Fitem0.html%3Fref%3Dhome",
        u"%25252541",
        u"100%25+ok+%2B",
        u"%zz%4%%41%00x%252",
        u"Иван+%D0%98%25C0",
        u"😀 %E9 �",
    };
    for (const char16_t *text : texts) {
        const QString source = QString::fromUtf16(text);
        const QByteArray utf8 = source.toUtf8();
        EXPECT_EQ(UrlDecodeThrice(QUtf8StringView(utf8)), UrlDecode(UrlDecode(UrlDecode(source))))
            << source.toStdString();
    }
}

TEST(UrlDecoding, UndoesEncodingForEveryByteButZero)
{
    QByteArray all;
    for (int b = 1; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(urlDecodeBytes(urlEncodeBytes(one)), one) << "byte " << b;
        all.append(one);
    }
    EXPECT_EQ(urlDecodeBytes(urlEncodeBytes(all)), all);

    QRandomGenerator random(20240305);
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(static_cast<char>(random.bounded(1, 256)));
    EXPECT_EQ(urlDecodeBytes(urlEncodeBytes(noise)), noise);

    // A zero byte cannot survive: "%00" decodes to nothing.
    EXPECT_EQ(urlDecodeBytes(urlEncodeBytes(QByteArray("a\0b", 3))), QByteArray("ab"));
}

TEST(UrlDecoding, UndoesEncodingOfText)
{
    const QString samples[] = {
        QStringLiteral(u"Tom & Jerry's \"bar\" 100%"),
        QStringLiteral(u"\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432 \u2116 5, 10\u20AC"),
        QStringLiteral(u"line\r\nbreak\ttab + plus"),
    };
    for (const QString &text : samples)
        EXPECT_EQ(UrlDecode(UrlEncode(text)), text) << text.toStdString();
}

// --- ReplaceSub --------------------------------------------------------------

TEST(ReplaceSub, ReplacesLeftToRightWithoutRescanning)
{
    struct Case { const char *source; const char *find; const char *replacement; const char *expected; };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abab", "ab", "ba", "baba"},
        {"a b c", " ", "%20", "a%20b%20c"},
        {"abc", "abc", "", ""},
        {"abc", "d", "x", "abc"},
        {"ABC", "b", "x", "ABC"}, // case-sensitive
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},  // an empty find changes nothing
        {"", "", "x", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReplaceSub(QString::fromLatin1(c.source), QString::fromLatin1(c.find),
                             QString::fromLatin1(c.replacement)),
                  QLatin1String(c.expected))
            << c.source << " / " << c.find << " / " << c.replacement;
    }
}

// --- HTML to plain text ------------------------------------------------------

TEST(HtmlEntities, BecomePlainText)
{
    struct Case { const char16_t *html; const char16_t *text; };
    const Case cases[] = {
        {u"", u""},
        {u"John Smith", u"John Smith"},
        {u"Tom &amp; Jerry", u"Tom & Jerry"},
        {u"&lt;b&gt;not bold&lt;/b&gt;", u"<b>not bold</b>"},
        {u"&quot;hi&quot; &#39;there&#39;", u"\"hi\" 'there'"},
        {u"&#1055;&#x440;&copy;", u"\u041F\u0440\u00A9"},
        {u"<b>bold</b> text", u"bold text"},
        {u"<a href=\"http://example.com\">link</a>", u"link"},
        {u"a&b", u"a&b"},
        {u"x > y", u"x > y"},
        {u"fish&nbsp;chips", u"fish chips"},
        {u"  spaced   out  ", u"spaced out "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetTextFromHTMLEntities(QStringView(c.html)), QStringView(c.text))
            << QString::fromUtf16(c.html).toStdString();
    }
}

TEST(HtmlEntities, PlainNamesTakeTheFastPath)
{
    for (const char16_t *text : {u"John Smith", u"\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432",
                                 u"john.smith@example.com", u"Is it in stock? 50% off > 20 items!", u""}) {
        EXPECT_TRUE(isPlainHtmlText(QStringView(text))) << QString::fromUtf16(text).toStdString();
    }
    for (const char16_t *text : {u"a&amp;b", u"<i>x</i>", u" lead", u"trail ", u"two  blanks", u"tab\there",
                                 u"line\nbreak", u"no\u00A0break"}) {
        EXPECT_FALSE(isPlainHtmlText(QStringView(text))) << QString::fromUtf16(text).toStdString();
    }
}

TEST(HtmlEntities, FastPathAgreesWithTheDocument)
{
    const char16_t *inputs[] = {
        u"", u"a", u" ", u"  ", u"a ", u" a", u"a  b", u"a b c", u"a\tb", u"a\nb", u"a\r\nb", u"a\u00A0b",
        u"a\u2028b", u"a\u2029b", u"a\u3000b", u"a\u200Bb", u"a\uFEFFb", u"a\uFDD0b", u"a\u0001b",
        u"\t", u"\n", u"\u00A0", u"\u2029", u"\uFDD1", u"\xD800", u"\uFEFF", u">", u";", u"\u00E9",
        u"50% > 20", u"\"quoted\" 'text'", u"http://x.y/?a=1;b=2", u"a&b", u"&amp;", u"<b>x</b>",
        u"\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432", u"\u00E9t\u00E9 \u20AC5",
    };
    for (const char16_t *input : inputs) {
        const QStringView text(input);
        EXPECT_EQ(GetTextFromHTMLEntities(text), renderHtmlAsPlainText(text))
            << QString::fromUtf16(input).toUtf8().toHex(' ').toStdString();
    }

    // Every character the fast path lets through renders to itself.
    for (int code = 1; code < 0x10000; ++code) {
        const QString text = QLatin1Char('a') + QChar(char16_t(code)) + QLatin1Char('b');
        if (isPlainHtmlText(text)) {
            ASSERT_EQ(renderHtmlAsPlainText(text), text) << "U+" << std::hex << code;
        }
    }
}

// Entities name characters of every script; none is lost to the code page.
TEST(HtmlEntities, CharactersBeyondTheCodePageAreKept)
{
    struct Case { const char16_t *html; const char16_t *text; };
    const Case cases[] = {
        {u"Hi&nbsp;&ndash;&nbsp;a&brvbar;b", u"Hi \u2013 a\u00A6b"},
        {u"one<br />two", u"one\ntwo"},
        {u"Gr&#252;&#223;e&nbsp;&#128512;", u"Gr\u00FC\u00DFe \U0001F600"},
        {u"f\u00FCr &#8364;5 &#9731;", u"f\u00FCr \u20AC5 \u2603"},
        {u"&#1055;&#1088;&#1080;", u"\u041F\u0440\u0438"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetTextFromHTMLEntities(QStringView(c.html)), QStringView(c.text))
            << QString::fromUtf16(c.html).toStdString();
    }
}

// ---- hostile sizes: the cost follows the length, the text stays the same

namespace {

QString nested(const QString &open, const QString &close, int depth, const QString &inner)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// A guard against a conversion that hangs: seconds, where milliseconds are
// expected.
constexpr qint64 HangGuardMs = 10000;

} // namespace

TEST(HostileHtml, DeeplyNestedMarkupGivesTheSameTextWithoutHanging)
{
    struct Case { const char *name; QString html; QString text; };
    const QString lorem = QStringLiteral("Hello&nbsp;&amp; welcome");
    const Case cases[] = {
        // 200 KB: about 18,000 levels.
        {"divs", nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 18000, lorem), QStringLiteral("Hello&welcome")},
        {"bold", nested(QStringLiteral("<b>"), QStringLiteral("</b>"), 28000, lorem), QStringLiteral("Hello&welcome")},
        {"unclosed", QStringLiteral("<div>").repeated(40000) + lorem, QStringLiteral("Hello&welcome")},
        {"text at every level", nested(QStringLiteral("<div>w"), QStringLiteral("</div>"), 18000, QString()),
         QStringLiteral("w").repeated(18000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const QString text = GetTextFromHTMLEntities(c.html);
        EXPECT_LT(timer.elapsed(), HangGuardMs);
        if (QByteArray(c.name) == "text at every level") {
            // One word per level, each on a line of its own.
            EXPECT_EQ(text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts),
                      QStringList(18000, QStringLiteral("w")));
        } else {
            EXPECT_EQ(withoutWhiteSpace(text), c.text);
        }
    }
}

// Below the depth and the length that the document handles alone nothing
// changes; above, only white space may.
TEST(HostileHtml, BoundedMarkupReadsAsTheWholeDocument)
{
    struct Case { const char *name; QString html; };
    const QString word = QStringLiteral("w&eacute;");
    const Case cases[] = {
        {"block levels with text", nested(QStringLiteral("<div>a"), QStringLiteral("b</div>"), 120, word)},
        {"inline levels with text", nested(QStringLiteral("<span>a"), QStringLiteral("b</span>"), 120, word)},
        {"mixed levels", nested(QStringLiteral("<p>x<i>y"), QStringLiteral("</i>z</p>"), 60, word)},
        {"list", QStringLiteral("<ul>") + QStringLiteral("<li>item &amp; more</li>").repeated(400) + QStringLiteral("</ul>")},
        {"table", QStringLiteral("<table>") + QStringLiteral("<tr><td>a&lt;b</td><td>c</td></tr>").repeated(300)
                      + QStringLiteral("</table>")},
        {"long words", (QStringLiteral("x").repeated(3000) + QStringLiteral("&amp;<b>y</b> ")).repeated(6)},
        {"blanks", (QStringLiteral("one  two <b>three</b>\n four\t") + QStringLiteral("&nbsp;")).repeated(500)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = wholeDocumentText(c.html);
        ASSERT_FALSE(withoutWhiteSpace(expected).isEmpty());
        const QString text = GetTextFromHTMLEntities(c.html);
        EXPECT_TRUE(withoutWhiteSpace(text) == withoutWhiteSpace(expected))
            << firstDifference(withoutWhiteSpace(text), withoutWhiteSpace(expected));
        if (QByteArray(c.name) == "long words" || QByteArray(c.name) == "blanks") {
            // Flat text: the pieces are cut where no word runs into another.
            EXPECT_TRUE(text.simplified() == expected.simplified())
                << firstDifference(text.simplified(), expected.simplified());
        }
    }

    // Ordinary markup, short and shallow, renders exactly as the document does.
    for (const char *html : {"<p>a</p>b", "x<div>y</div>z  ", "<ul><li>1</li><li>2</li></ul>", "a<br>b&nbsp; c"}) {
        EXPECT_EQ(GetTextFromHTMLEntities(QString::fromLatin1(html)), wholeDocumentText(QString::fromLatin1(html)))
            << html;
    }
}

// Long and deep markup goes through the document in pieces, its deepest
// tags dropped: wherever the cuts fall, no entity or tag is split, and each
// piece is read inside the elements open where it begins. (Tables are left
// out: where a malformed table is cut, the document may keep text it would
// have dropped inside the whole table.)
TEST(HostileHtml, PiecesOfRandomMarkupReadAsTheWholeDocument)
{
    const QString tokens[] = {
        QStringLiteral("word"), QStringLiteral("longerword"), QStringLiteral(" "), QStringLiteral("  "),
        QStringLiteral("\n"), QStringLiteral("\t"), QStringLiteral("&amp;"), QStringLiteral("&lt;"),
        QStringLiteral("&#1055;"), QStringLiteral("&#x41;"), QStringLiteral("&nbsp;"), QStringLiteral("&nosuch;"),
        QStringLiteral("&amp"), QStringLiteral("a&b"), QStringLiteral("<b>"), QStringLiteral("</b>"),
        QStringLiteral("<i>"), QStringLiteral("</i>"), QStringLiteral("<div>"), QStringLiteral("</div>"),
        QStringLiteral("<p>"), QStringLiteral("</p>"), QStringLiteral("<br>"), QStringLiteral("<br/>"),
        QStringLiteral("<span title=\"a>b\">"), QStringLiteral("</span>"), QStringLiteral("<!-- <b> -->"),
        QStringLiteral("<img src=x>"), QStringLiteral("<li>"), QStringLiteral("<a href='y'>"), QStringLiteral("</a>"),
        QStringLiteral(";"), QStringLiteral("&"), QStringLiteral("&#"), QStringLiteral("<ul>"), QStringLiteral("</ul>"),
        QStringLiteral("<h1>"), QStringLiteral("</h1>"), QStringLiteral("<pre>"), QStringLiteral("</pre>"),
        QStringLiteral("<font color=red>"), QStringLiteral("</font>"), QStringLiteral("<blockquote>"),
        QStringLiteral("</blockquote>"), QStringLiteral("<style>p{}</style>"),
    };
    QRandomGenerator random(20261212);
    for (int round = 0; round < 60; ++round) {
        QString html;
        const int length = 4000 + random.bounded(20000);
        // Fewer kinds of token in some rounds: long runs of text, or markup.
        const int kinds = random.bounded(4, int(std::size(tokens)));
        while (html.size() < length)
            html += tokens[random.bounded(kinds)];
        SCOPED_TRACE(round);
        const QString expected = wholeDocumentText(html);
        const QString text = GetTextFromHTMLEntities(html);
        ASSERT_TRUE(withoutWhiteSpace(text) == withoutWhiteSpace(expected))
            << firstDifference(withoutWhiteSpace(text), withoutWhiteSpace(expected));
    }
}

// The document hides everything after a "<link>" that is not closed, as it
// does inside a style sheet: every piece after it is hidden too. A "/" where
// an attribute would begin closes the link at once, and nothing is hidden.
TEST(HostileHtml, TextAfterALinkStaysHiddenInEveryPiece)
{
    struct Case { const char *link; bool hides; };
    const Case cases[] = {
        {"<link rel=stylesheet href=x>", true}, {"<LINK>", true}, {"<link href=/x>", true},
        {"<link title='a/'>", true}, {"<link x/y>", true}, {"<link</b>", false}, {"<link / >", false},
        {"<link href=\"a\" / >", false}, {"<style/ >", false},
    };
    for (const Case &c : cases) {
        const QString link = QString::fromLatin1(c.link);
        const QString html = QStringLiteral("shown <b>bold</b>") + link + QStringLiteral("hidden &amp; words ").repeated(800);
        const QString expected = wholeDocumentText(html);
        ASSERT_EQ(withoutWhiteSpace(expected) == QStringLiteral("shownbold"), c.hides) << c.link;
        const QString text = GetTextFromHTMLEntities(html);
        EXPECT_TRUE(withoutWhiteSpace(text) == withoutWhiteSpace(expected))
            << link.toStdString() << ' ' << firstDifference(withoutWhiteSpace(text), withoutWhiteSpace(expected));
    }
}

TEST(HostileHtml, AMegabyteLineWithoutBlanksIsKeptWhole)
{
    const QString line = QStringLiteral("abcdefghijklmnopqrstuvwxyz").repeated(40330);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(GetTextFromHTMLEntities(line), line);
    const QString withEntity = line + QStringLiteral("&amp;") + line;
    EXPECT_EQ(GetTextFromHTMLEntities(withEntity), line + QLatin1Char('&') + line);
    EXPECT_LT(timer.elapsed(), HangGuardMs);
}

TEST(GetTextFromHTMLEntities, VisitorHtmlCannotMakeTheProgramReadFiles)
{
    // A style sheet that would keep the three blanks if it were read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sheet = dir.filePath(QStringLiteral("pre.css"));
    writeFile(sheet, "p { white-space: pre; }");
    const QString html = QStringLiteral("<style>@import url(%1);</style><p>a   b</p>").arg(sheet);
    EXPECT_EQ(GetTextFromHTMLEntities(html), QStringLiteral("a b"));
    EXPECT_EQ(GetTextFromHTMLEntities(QStringLiteral("<table background=%1><tr><td>Ann</td></tr></table>").arg(sheet)).trimmed(),
              QStringLiteral("Ann"));
}

// What a window lays out of a visitor's text: the start, never half of a
// surrogate pair, an ellipsis when cut.
TEST(ShownStart, CutsLongTextsOnlyAndNeverSplitsAPair)
{
    EXPECT_EQ(shownStart(QStringLiteral("short"), 5), "short");
    EXPECT_EQ(shownStart(QStringLiteral("longer"), 5), QStringLiteral("longe\u2026"));
    const QString smiles = QStringLiteral("ab\U0001F600c");
    EXPECT_EQ(shownStart(smiles, 3), QStringLiteral("ab\u2026"));
    EXPECT_EQ(shownStart(smiles, 4), QStringLiteral("ab\U0001F600\u2026"));
    EXPECT_EQ(shownStart(QString(100000, u'x')).size(), MaxLaidOutCharacters + 1);
}

// The history's names and lines: characters the code page has are stored as
// before (URL-encoded Windows-1251), the rest as numeric references, and
// reading gives back exactly what was stored.
TEST(HistoryText, CharactersBeyondTheCodePageRoundTrip)
{
    const struct
    {
        QString text;
        QString stored;
    } cases[] = {
        {QStringLiteral("Ann Lee"), QStringLiteral("Ann+Lee")},
        {QStringLiteral("\u20ac \u041f\u0440\u0438"), QStringLiteral("%88+%CF%F0%E8")},
        {QStringLiteral("\u6f22\U0001F642"), QStringLiteral("%26%2328450%3B%26%23128578%3B")},
        {QStringLiteral("a&#38;b & c"), QStringLiteral("a%26%2338%3B%2338%3Bb+%26+c")},
        {QStringLiteral("&#"), QStringLiteral("%26%2338%3B%23")},
        {QStringLiteral("&#1055; is not read back as \u041f"), {}},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString stored = historyText(c.text);
        if (!c.stored.isNull()) {
            EXPECT_EQ(stored, c.stored);
        }
        EXPECT_EQ(textFromHistory(stored), c.text);
    }
    // Rows stored before: "?" where a character was lost, literal references
    // of code page characters, and cut references read as they are.
    for (const QString &old : {QStringLiteral("%3F%3F+%3F"), QStringLiteral("%26%231055%3B"),
                               QStringLiteral("%26%2328450"), QStringLiteral("%26%23%3B")})
        EXPECT_EQ(textFromHistory(old), UrlDecode(old)) << old.toStdString();
    // Half a surrogate pair is no character: stored as "?".
    EXPECT_EQ(textFromHistory(historyText(QString(QChar(0xD83D)))), QStringLiteral("?"));
}
