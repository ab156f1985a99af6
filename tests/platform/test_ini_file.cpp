/*
 * Tests an INI file reader and writer whose reading follows the rules in the tables. Names match
 * in any case, the first section and the first key of a name win, and blanks and one pair of
 * matching quotes around a value are removed. Numbers are decimal only, and characters outside the
 * file's code page are stored as question marks. Each write changes the in-memory text and saves
 * at once, unless a Batch is open; in that case the outermost Batch saves once when it ends. A
 * failed save keeps the changes for the next save, leaves the old file whole and leaves no
 * temporary file beside it. Saves refuse links and unreadable paths and leave the file readable by
 * its owner only.
 */
#include "platform/ini_file.h"

#include "common/file_modes.h"
#include "common/full_disk.h"
#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <limits>
#include <optional>

namespace {

// Fixture files are in the folder named by the build-time string BQ_TEST_FIXTURES; the name is
// joined after a slash.
QString fixture(const QString &name)
{
    return QStringLiteral(BQ_TEST_FIXTURES "/") + name;
}

// std::string, so that a failed comparison prints the bytes as text.
std::string readBytes(const QString &path)
{
    return readFile(path).toStdString();
}

// A default that no fixture value has, so a result equal to it shows the key was not found.
const QString Missing = QStringLiteral("<default>");

// ---------------------------------------------------------------------------
// Reading text values

struct StringCase
{
    const char *name;
    QString section;
    QString key;
    std::optional<QString> expected; // nullopt: the key must not be found
};

class IniReadString : public ::testing::TestWithParam<StringCase>
{
};

TEST_P(IniReadString, ReadsAsWindowsWould)
{
    const StringCase &c = GetParam();
    // Every case reads the same fixture; when the expected value is nullopt, readString must
    // return the default instead.
    IniFile ini(fixture(QStringLiteral("ini_read.ini")));
    ASSERT_TRUE(ini.lastError().isEmpty()) << qPrintable(ini.lastError());
    // valueExists and readString must agree, so an empty value still counts as existing, as the
    // emptyValueExists row shows.
    EXPECT_EQ(ini.valueExists(c.section, c.key), c.expected.has_value());
    EXPECT_EQ(ini.readString(c.section, c.key, Missing), c.expected.value_or(Missing));
}

// Besides plain lookups: a second section of the same name is never read, and the value starts
// after the first equals sign. A line that starts with a semicolon is a comment even when
// indented. Lines before the first section header cannot be reached, not even with an empty
// section name.
INSTANTIATE_TEST_SUITE_P(
    Table, IniReadString,
    ::testing::Values(
        StringCase{"plain", "Basic", "plain", QStringLiteral("value")},
        StringCase{"caseOfBothNames", "bASIC", "PLAIN", QStringLiteral("value")},
        StringCase{"firstSectionWins", "basic", "plain", QStringLiteral("value")},
        StringCase{"secondCopyIgnored", "Basic", "late", std::nullopt},
        StringCase{"blanksAndTabsAround", "Basic", "spaced key", QStringLiteral("spaced value")},
        StringCase{"doubleQuotesKeepInnerBlanks", "Basic", "quoted",
                   QStringLiteral("  in quotes  ")},
        StringCase{"singleQuotes", "Basic", "single", QStringLiteral("single")},
        StringCase{"mismatchedQuotesKept", "Basic", "mismatched", QStringLiteral("\"half'")},
        StringCase{"loneQuoteKept", "Basic", "lonequote", QStringLiteral("\"")},
        StringCase{"innerQuotesKept", "Basic", "inner", QStringLiteral("a\"b\"c")},
        StringCase{"emptyValueExists", "Basic", "empty", QString()},
        StringCase{"valueFromFirstEquals", "Basic", "eq", QStringLiteral("a=b=c")},
        StringCase{"firstKeyWins", "Basic", "upper", QStringLiteral("upper")},
        StringCase{"commentIsNoKey", "Basic", "; commented", std::nullopt},
        StringCase{"commentedKeyMissing", "Basic", "commented", std::nullopt},
        StringCase{"indentedComment", "Basic", ";indented", std::nullopt},
        StringCase{"lineWithoutEquals", "Basic", "no equals sign here", std::nullopt},
        StringCase{"blanksAroundSectionName", "Spaced Section", "k",
                   QStringLiteral("spaced section")},
        StringCase{"cyrillicNamesAnyCase", QStringLiteral("КИРИЛЛИЦА"), QStringLiteral("ключ"),
                   QStringLiteral("значение")},
        StringCase{"lfLineEnds", "LF", "lf", QStringLiteral("lf value")},
        StringCase{"noFinalLineEnd", "Last", "nofinal", QStringLiteral("end")},
        StringCase{"missingSection", "Nowhere", "plain", std::nullopt},
        StringCase{"keyOfOtherSection", "Numbers", "plain", std::nullopt},
        StringCase{"linesBeforeFirstSectionUnreachable", "", "orphan", std::nullopt},
        StringCase{"orphanNotInFirstSection", "Basic", "orphan", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IniFile, SectionExists)
{
    IniFile ini(fixture(QStringLiteral("ini_read.ini")));
    // Section names match in any case and keep their inner blanks; an empty name matches nothing.
    EXPECT_TRUE(ini.sectionExists(u"numbers"));
    EXPECT_TRUE(ini.sectionExists(u"Spaced Section"));
    EXPECT_FALSE(ini.sectionExists(u"Nowhere"));
    EXPECT_FALSE(ini.sectionExists(u""));
}

// ---------------------------------------------------------------------------
// Reading numbers

struct NumberCase
{
    const char *key;
    std::optional<int> asInt;      // nullopt: reads as the default
    std::optional<qint64> asInt64; // nullopt: reads as the default
};

class IniReadNumber : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(IniReadNumber, DecimalOnlyElseDefault)
{
    const NumberCase &c = GetParam();
    IniFile ini(fixture(QStringLiteral("ini_read.ini")));
    const QString key = QString::fromLatin1(c.key);
    // Both readers share the default -99, so a value that does not fit the type turns into -99
    // instead of a clipped number.
    EXPECT_EQ(ini.readInteger(u"Numbers", key, -99), c.asInt.value_or(-99));
    EXPECT_EQ(ini.readInt64(u"Numbers", key, -99), c.asInt64.value_or(-99));
    // A boolean is an integer: non-zero is true, anything else the default.
    if (c.asInt64) {
        // Reading with both defaults tells a parsed value apart from a fallback.
        EXPECT_EQ(ini.readBool(u"Numbers", key, false), *c.asInt64 != 0);
        EXPECT_EQ(ini.readBool(u"Numbers", key, true), *c.asInt64 != 0);
    } else {
        EXPECT_FALSE(ini.readBool(u"Numbers", key, false));
        EXPECT_TRUE(ini.readBool(u"Numbers", key, true));
    }
}

constexpr qint64 Int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 Int64Min = std::numeric_limits<qint64>::min();

// overflow is one more than the largest int, so only the 64-bit reader accepts it, and underflow
// is likewise one below the smallest int. A plus sign, leading zeros, minus zero and a quoted
// number are accepted; fractions, hex, inner blanks and doubled signs are not.
INSTANTIATE_TEST_SUITE_P(
    Table, IniReadNumber,
    ::testing::Values(NumberCase{"twelve", 12, 12},
                      NumberCase{"minusThree", -3, -3},
                      NumberCase{"plusFour", 4, 4},
                      NumberCase{"fraction", std::nullopt, std::nullopt},
                      NumberCase{"hex", std::nullopt, std::nullopt},
                      NumberCase{"blank", std::nullopt, std::nullopt},
                      NumberCase{"overflow", std::nullopt, 2147483648LL},
                      NumberCase{"intMin", std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::min()},
                      NumberCase{"intMax", std::numeric_limits<int>::max(),
                                 std::numeric_limits<int>::max()},
                      NumberCase{"underflow", std::nullopt, -2147483649LL},
                      NumberCase{"big", std::nullopt, Int64Max},
                      NumberCase{"bigOverflow", std::nullopt, std::nullopt},
                      NumberCase{"bigMin", std::nullopt, Int64Min},
                      NumberCase{"bigUnderflow", std::nullopt, std::nullopt},
                      NumberCase{"signOnly", std::nullopt, std::nullopt},
                      NumberCase{"doubleSign", std::nullopt, std::nullopt},
                      NumberCase{"innerBlank", std::nullopt, std::nullopt},
                      NumberCase{"quotedNumber", 7, 7},
                      NumberCase{"zero", 0, 0},
                      NumberCase{"minusZero", 0, 0},
                      NumberCase{"leadingZeros", 7, 7},
                      NumberCase{"missingKey", std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.key); });

TEST(IniFile, ListCountIsClamped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lists.ini"));
    // Five sections test the count: an ordinary one, a negative one, one above the maximum, a
    // word, and none at all.
    writeFile(path, "[Normal]\r\nCount=5\r\n[Negative]\r\nCount=-3\r\n[Huge]\r\nCount=2000000000\r\n"
                     "[Word]\r\nCount=many\r\n[NoCount]\r\n1=a\r\n");
    const IniFile ini(path);
    EXPECT_EQ(ini.readListCount(u"normal"), 5);
    // A negative or unreadable count reads as 0, and one above IniFile::MaxListCount reads as that
    // maximum, so a loop over the list stays bounded.
    EXPECT_EQ(ini.readListCount(u"Negative"), 0);
    EXPECT_EQ(ini.readListCount(u"Huge"), IniFile::MaxListCount);
    EXPECT_EQ(ini.readListCount(u"Word"), 0);
    EXPECT_EQ(ini.readListCount(u"NoCount"), 0);
    EXPECT_EQ(ini.readListCount(u"Missing"), 0);
}

// ---------------------------------------------------------------------------
// Writing

TEST(IniFile, WritesInPlaceAndKeepsEveryOtherByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("ini_write_input.ini")), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    IniFile ini(path);
    // Names match in any case; the changed line keeps the file's spelling.
    EXPECT_TRUE(ini.writeString(u"mainsettings", u"proxyserver", QStringLiteral("a,b;c=d\"e\\f")));
    EXPECT_TRUE(ini.writeInteger(u"MainSettings", u"refreshinterval", 30));
    // Leading blanks put the value inside double quotes in the file.
    EXPECT_TRUE(ini.writeString(u"MainSettings", u"NewKey", QStringLiteral("  leading blanks")));
    EXPECT_TRUE(ini.writeBool(u"MainSettings", u"SoundsOn", true));
    EXPECT_TRUE(ini.writeString(u"CannedPhrases", u"2", QStringLiteral("Здравствуйте, чем помочь?")));
    EXPECT_TRUE(ini.writeInteger(u"CannedPhrases", u"Count", 2));
    EXPECT_TRUE(ini.writeString(u"Empty", u"First", QStringLiteral("v")));
    // A line break would end the line and smuggle in keys: it is written as a blank.
    EXPECT_TRUE(ini.writeString(u"Other", u"multi", QStringLiteral("line one\r\nline two")));
    EXPECT_TRUE(ini.writeString(u"NewSection", u"Key", QStringLiteral("\"quoted\"")));
    EXPECT_TRUE(ini.lastError().isEmpty()) << qPrintable(ini.lastError());

    // Comparing whole files shows that only the changed and the added lines differ; comments,
    // spacing and everything else stay byte for byte.
    EXPECT_EQ(readBytes(path), readBytes(fixture(QStringLiteral("ini_write_expected.ini"))));

    // Read back from the disk: every value as it was written.
    IniFile again(path);
    EXPECT_EQ(again.readString(u"MainSettings", u"ProxyServer"), QStringLiteral("a,b;c=d\"e\\f"));
    EXPECT_EQ(again.readInteger(u"MainSettings", u"RefreshInterval", 0), 30);
    EXPECT_EQ(again.readString(u"MainSettings", u"NewKey"), QStringLiteral("  leading blanks"));
    EXPECT_TRUE(again.readBool(u"MainSettings", u"SoundsOn", false));
    EXPECT_EQ(again.readString(u"CannedPhrases", u"1"), QStringLiteral("Добрый день"));
    EXPECT_EQ(again.readString(u"CannedPhrases", u"2"), QStringLiteral("Здравствуйте, чем помочь?"));
    // The line break became a blank, so the value reads back on one line and no key named line two
    // appears.
    EXPECT_EQ(again.readString(u"Other", u"multi"), QStringLiteral("line one line two"));
    EXPECT_EQ(again.readString(u"NewSection", u"Key"), QStringLiteral("\"quoted\""));
    EXPECT_EQ(again.valueExists(u"Other", u"line two"), false);
}

// Every value reads back as written. A value that the reading rules would
// change (blanks or tabs at either end, or one pair of matching quotes
// around it) is written inside double quotes, of which reading removes
// exactly one pair; every other value is written as it stands.
struct RoundTripCase
{
    const char *name;
    QString written;
    QString readBack;
    QByteArray line; // the key's line in the file
};

class IniRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(IniRoundTrip, ValueReadsBack)
{
    const RoundTripCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    {
        IniFile ini(path);
        // The value is read back first from the same object and then from a new one that loads the
        // saved bytes, so memory and disk must agree.
        ASSERT_TRUE(ini.writeString(u"Section", u"Key", c.written)) << qPrintable(ini.lastError());
        EXPECT_EQ(ini.readString(u"Section", u"Key", Missing), c.readBack);
    }
    const IniFile again(path);
    EXPECT_EQ(again.readString(u"Section", u"Key", Missing), c.readBack);
    // A new file gets the section header and the key line, each ending in CR LF.
    EXPECT_EQ(readBytes(path), ("[Section]\r\n" + c.line + "\r\n").toStdString());
}

// Worked case doubleQuoted: the value already carries one matching pair of quotes, so it is
// wrapped in another pair and reading removes only the outer one. loneQuote, mismatchedQuotes and
// quoteAtOneEnd are not a pair, so they stay bare. In lineBreakAtTheEnd the CR LF pair becomes one
// blank, which then sits at the end and forces quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRoundTrip,
    ::testing::Values(
        RoundTripCase{"comma", "a, b, c", "a, b, c", "Key=a, b, c"},
        RoundTripCase{"semicolon", "x;y ; z", "x;y ; z", "Key=x;y ; z"},
        RoundTripCase{"equals", "k=v=w", "k=v=w", "Key=k=v=w"},
        RoundTripCase{"innerQuotes", "say \"hi\" now", "say \"hi\" now", "Key=say \"hi\" now"},
        RoundTripCase{"backslash", "C:\\Sounds\\new.wav", "C:\\Sounds\\new.wav", "Key=C:\\Sounds\\new.wav"},
        RoundTripCase{"leadingBlanks", "   lead", "   lead", "Key=\"   lead\""},
        RoundTripCase{"trailingBlanksAndTab", "trail \t ", "trail \t ", "Key=\"trail \t \""},
        RoundTripCase{"leadingTab", "\thi", "\thi", "Key=\"\thi\""},
        RoundTripCase{"onlyBlanks", "   ", "   ", "Key=\"   \""},
        RoundTripCase{"doubleQuoted", "\"Thanks!\"", "\"Thanks!\"", "Key=\"\"Thanks!\"\""},
        RoundTripCase{"singleQuoted", "'single'", "'single'", "Key=\"'single'\""},
        RoundTripCase{"emptyQuotes", "\"\"", "\"\"", "Key=\"\"\"\""},
        RoundTripCase{"quotedInBlanks", " \"x\" ", " \"x\" ", "Key=\" \"x\" \""},
        RoundTripCase{"loneQuote", "\"", "\"", "Key=\""},
        RoundTripCase{"mismatchedQuotes", "\"half'", "\"half'", "Key=\"half'"},
        RoundTripCase{"quoteAtOneEnd", "\"open", "\"open", "Key=\"open"},
        // A line break is written as a blank; at the end it is kept as one.
        RoundTripCase{"lineBreakAtTheEnd", "end\r\n", "end ", "Key=\"end \""},
        RoundTripCase{"startsWithSemicolon", ";not a comment", ";not a comment", "Key=;not a comment"},
        RoundTripCase{"startsWithBracket", "[not a section]", "[not a section]", "Key=[not a section]"},
        RoundTripCase{"cyrillic", QStringLiteral("Ёлка и ёж"), QStringLiteral("Ёлка и ёж"), "Key=\xA8\xEB\xEA\xE0 \xE8 \xB8\xE6"},
        RoundTripCase{"outsideCodePage", QStringLiteral("日本"), "??", "Key=??"},
        RoundTripCase{"empty", "", "", "Key="}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IniFile, RefusesNamesThatWouldDamageTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    IniFile ini(path);
    // Each name would break the structure of the file: ] ends a section header, = splits a key, a
    // leading ; makes a comment, a line break starts a new line, and empty names are refused as
    // well.
    EXPECT_FALSE(ini.writeString(u"Bad]Name", u"Key", QStringLiteral("v")));
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_FALSE(ini.writeString(u"Section", u"a=b", QStringLiteral("v")));
    EXPECT_FALSE(ini.writeString(u"Section", u";key", QStringLiteral("v")));
    EXPECT_FALSE(ini.writeString(u"Section", u"two\nlines", QStringLiteral("v")));
    EXPECT_FALSE(ini.writeString(u"", u"Key", QStringLiteral("v")));
    EXPECT_FALSE(ini.writeString(u"Section", u"", QStringLiteral("v")));
    // The refused writes did not even create the file.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(ini.writeString(u"Section", u"Key", QStringLiteral("v")));
    EXPECT_TRUE(ini.lastError().isEmpty());
}

TEST(IniFile, LineEndsAreReadAsTheyComeAndWrittenAsCrLf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // The input mixes LF and CR LF, has a line before any section and has no final line end.
    writeFile(path, "top\n[S]\r\nk=1\n[T]\nz=0");
    IniFile ini(path);
    EXPECT_EQ(ini.readInteger(u"S", u"k", 0), 1);
    EXPECT_EQ(ini.readInteger(u"T", u"z", 9), 0);
    ASSERT_TRUE(ini.writeInteger(u"S", u"k", 2));
    // One write saves the whole file, so every line end becomes CR LF and a final one is added,
    // while the line before the first section is kept.
    EXPECT_EQ(readBytes(path), std::string("top\r\n[S]\r\nk=2\r\n[T]\r\nz=0\r\n"));
}

TEST(IniFile, EraseSectionThenRewriteList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // Two copies of the list: after erasing, neither may show through.
    writeFile(path, "[FilterList]\r\nCount=2\r\n1=a\r\n2=b\r\n\r\n[Keep]\r\nx=1\r\n"
                     "[filterlist]\r\nCount=1\r\n1=stale\r\n");
    IniFile ini(path);
    // Erasing matches in any case and removes every copy of the section, so the later copy's stale
    // values cannot show once the first copy is gone; the blank line after the first copy goes
    // with it.
    ASSERT_TRUE(ini.eraseSection(u"FILTERLIST"));
    EXPECT_FALSE(ini.sectionExists(u"FilterList"));
    EXPECT_EQ(readBytes(path), std::string("[Keep]\r\nx=1\r\n"));

    {
        // Inside the batch the writes change only memory, and the file is saved once when the
        // batch ends. The new section goes after the last one, and its keys are in the order
        // written.
        IniFile::Batch batch(ini);
        ini.writeString(u"FilterList", u"1", QStringLiteral("new"));
        ini.writeInteger(u"FilterList", u"Count", 1);
    }
    EXPECT_EQ(readBytes(path), std::string("[Keep]\r\nx=1\r\n[FilterList]\r\n1=new\r\nCount=1\r\n"));
    const IniFile again(path);
    EXPECT_EQ(again.readListCount(u"FilterList"), 1);
    EXPECT_EQ(again.readString(u"FilterList", u"1"), QStringLiteral("new"));
    EXPECT_FALSE(again.valueExists(u"FilterList", u"2"));
}

TEST(IniFile, ErasingAMissingSectionWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    IniFile ini(path);
    // With nothing to erase there is nothing to save, so no file appears.
    EXPECT_TRUE(ini.eraseSection(u"Nothing"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(IniFile, BatchSavesOnceWhenTheOutermostEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    const std::string before("[S]\r\na=0\r\n");
    writeFile(path, QByteArray::fromStdString(before));
    IniFile ini(path);
    {
        IniFile::Batch outer(ini);
        EXPECT_TRUE(ini.writeInteger(u"S", u"a", 1));
        {
            IniFile::Batch inner(ini);
            EXPECT_TRUE(ini.writeString(u"S", u"b", QStringLiteral("two")));
            // Erasing a section that does not exist still counts as success.
            EXPECT_TRUE(ini.eraseSection(u"Gone"));
        }
        // The inner batch has ended but the outer one is still open, so the file is unchanged.
        EXPECT_EQ(readBytes(path), before);
        EXPECT_EQ(ini.readInteger(u"S", u"a", 0), 1); // visible in memory at once
    }
    EXPECT_EQ(readBytes(path), std::string("[S]\r\na=1\r\nb=two\r\n"));
    EXPECT_TRUE(ini.lastError().isEmpty());
}

TEST(IniFile, FailedSaveKeepsChangesForTheNextSave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("later"));
    const QString path = QDir(folder).filePath(QStringLiteral("config.ini"));
    IniFile ini(path);

    // The folder does not exist, so the save fails, but the value stays in memory.
    EXPECT_FALSE(ini.writeString(u"S", u"first", QStringLiteral("1")));
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_EQ(ini.readString(u"S", u"first"), QStringLiteral("1"));
    {
        IniFile::Batch batch(ini);
        EXPECT_TRUE(ini.writeString(u"S", u"second", QStringLiteral("2")));
    }
    EXPECT_FALSE(ini.lastError().isEmpty()); // the batch's save failed too

    ASSERT_TRUE(QDir().mkpath(folder));
    // Once the folder exists, one save writes all three values, including the two from the failed
    // saves.
    EXPECT_TRUE(ini.writeString(u"S", u"third", QStringLiteral("3")));
    EXPECT_TRUE(ini.lastError().isEmpty());
    EXPECT_EQ(readBytes(path), std::string("[S]\r\nfirst=1\r\nsecond=2\r\nthird=3\r\n"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});
}

TEST(IniFile, FolderInPlaceOfTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path names a directory, which cannot be read as a file.
    IniFile ini(dir.path());
    EXPECT_FALSE(ini.reload());
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_FALSE(ini.writeString(u"S", u"k", QStringLiteral("v")));
    EXPECT_FALSE(ini.save());
    // Something that exists but cannot be read is never replaced by a save.
    EXPECT_TRUE(ini.lastError().contains(QStringLiteral("not overwritten")));
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST(IniFile, MissingFileReadsAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    IniFile ini(dir.filePath(QStringLiteral("none.ini")));
    // A missing file is not an error: it loads with no sections.
    EXPECT_TRUE(ini.reload());
    EXPECT_TRUE(ini.lastError().isEmpty());
    EXPECT_FALSE(ini.sectionExists(u"S"));
    EXPECT_EQ(ini.readInteger(u"S", u"k", 42), 42);
}

TEST(IniFile, ReloadDropsUnsavedChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, "[S]\r\nk=1\r\n");
    IniFile ini(path);
    {
        IniFile::Batch batch(ini);
        // reload drops the unsaved write and takes the file's value, so the batch ends with
        // nothing to save and the file keeps k=3.
        ini.writeInteger(u"S", u"k", 2);
        writeFile(path, "[S]\r\nk=3\r\n");
        EXPECT_TRUE(ini.reload());
        EXPECT_EQ(ini.readInteger(u"S", u"k", 0), 3);
    }
    EXPECT_EQ(readBytes(path), std::string("[S]\r\nk=3\r\n"));
}

TEST(IniFile, RandomBytesReadWithoutHarm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A fixed seed makes the noise the same on every run.
    QRandomGenerator random(20240601);
    for (int round = 0; round < 20; ++round) {
        QByteArray bytes(4096, Qt::Uninitialized);
        for (char &b : bytes) {
            // Plenty of the bytes that carry meaning, among the rest.
            const quint32 pick = random.bounded(16);
            static const char special[] = "[]=;\r\n\"' \t";
            // For ten of the sixteen picks the byte is one of the ten special characters;
            // otherwise it is any byte.
            b = pick < 10 ? special[pick] : char(random.bounded(256));
        }
        const QString path = dir.filePath(QStringLiteral("noise%1.ini").arg(round));
        writeFile(path, bytes);
        IniFile ini(path);
        // Whatever the bytes, loading reports no error.
        ASSERT_TRUE(ini.lastError().isEmpty());
        ini.sectionExists(u"S");
        ini.readString(u"S", u"k");
        ini.readInteger(u"S", u"k", 0);
        ini.readListCount(u"S");
        // A write into such a file must still save and read back from a fresh load.
        ASSERT_TRUE(ini.writeString(u"Written", u"Key", QStringLiteral("value")));
        const IniFile again(path);
        EXPECT_EQ(again.readString(u"Written", u"Key"), QStringLiteral("value"));
    }
}


// A full disk: the save fails and says so, and the file on the disk is the
// old one, whole, until a save after the disk has room again writes the
// changes kept meanwhile. (A buffered save could report success and put an
// empty file in its place.)
TEST(IniFile, SaveOnAFullDiskLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Between fill and free, saves under this directory fail for lack of space.
    FullDisk disk(dir.path());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // The old file is padded with a long comment line, so an empty or partial replacement would
    // differ from it.
    const QByteArray before = "[MainSettings]\r\nRefreshInterval=15\r\n" + QByteArray(2000, ';') + "\r\n";
    writeFile(path, before);
    IniFile ini(path);
    disk.fill();
    EXPECT_FALSE(ini.writeString(u"MainSettings", u"ProxyServer", QStringLiteral("proxy.example")));
    // The error starts with the path in native separators and says that the file could not be
    // saved.
    EXPECT_TRUE(ini.lastError().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(" could not be saved: ")))
        << ini.lastError().toStdString();
    EXPECT_EQ(readFile(path), before);
    {
        IniFile::Batch batch(ini);
        ini.writeInteger(u"MainSettings", u"RefreshInterval", 30);
    }
    EXPECT_EQ(readFile(path), before);
    // A fresh load confirms that the disk still holds the old value 15.
    EXPECT_EQ(IniFile(path).readInteger(u"MainSettings", u"RefreshInterval", 0), 15);
    disk.free();
    // Nothing of the failed saves is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("config.ini*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("config.ini")});

    // Now that there is room, one save writes both changes kept in memory.
    ASSERT_TRUE(ini.save()) << ini.lastError().toStdString();
    const IniFile again(path);
    EXPECT_EQ(again.readString(u"MainSettings", u"ProxyServer"), QStringLiteral("proxy.example"));
    EXPECT_EQ(again.readInteger(u"MainSettings", u"RefreshInterval", 0), 30);
}

// A link in place of the file (to another file of the operator's, or to
// nothing) is neither followed nor changed: the save is refused with the
// reason, and what the link points to keeps its bytes and its mode.
TEST(IniFile, ALinkInPlaceOfTheFileIsNotWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = dir.filePath(QStringLiteral("notes.txt"));
    const QByteArray notes = "[MainSettings]\nmy own notes\n";
    writeFile(other, notes);
    ASSERT_TRUE(setFileMode(other, 0644));
    // Two link targets: an existing file with its own bytes and mode, and a path inside a folder
    // that does not exist.
    for (const QString &target : {other, dir.filePath(QStringLiteral("unmounted/config.ini"))}) {
        SCOPED_TRACE(target.toStdString());
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        IniFile ini(path);
        EXPECT_FALSE(ini.writeString(u"MainSettings", u"ProxyServer", QStringLiteral("proxy.example")));
        EXPECT_TRUE(ini.lastError().contains(QStringLiteral("link"))) << ini.lastError().toStdString();
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        // The missing folder of the dangling link was not created, so the save did not follow the
        // link.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("unmounted"))));
    }
    EXPECT_EQ(readFile(other), notes);
    EXPECT_EQ(fileMode(other), 0644);
}

} // namespace

// config.ini holds the proxy password in clear: whatever the umask, a saved
// file is the owner's alone, and a file an earlier version left readable by
// others is tightened by the next save. The owner's own bits stay.
TEST(IniFile, SavedFileIsTheOwnersAlone)
{
    // Worked case: 0744 keeps the owner's read, write and execute bits and drops the group and
    // other bits, giving 0700.
    const struct
    {
        const char *name;
        int before; // -1: no file yet
        int after;
    } cases[] = {
        {"new file", -1, 0600},
        {"world-readable", 0644, 0600},
        {"world-writable", 0666, 0600},
        {"group-readable", 0640, 0600},
        {"owner's execute bit kept", 0744, 0700},
    };
    // With a umask of 0, nothing is masked away, so the group and other bits of the result come
    // from the save itself.
    const ScopedUmask umask(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        // A negative before value means there is no file yet, so the save creates it.
        if (c.before >= 0) {
            writeFile(path, "[MainSettings]\r\nProxyPassword=old\r\n");
            ASSERT_TRUE(setFileMode(path, c.before));
        }
        IniFile ini(path);
        ASSERT_TRUE(ini.writeString(u"MainSettings", u"ProxyPassword", QStringLiteral("s3cret")));
        EXPECT_EQ(fileMode(path), c.after);
        EXPECT_EQ(IniFile(path).readString(u"MainSettings", u"ProxyPassword"), QStringLiteral("s3cret"));
    }
}
