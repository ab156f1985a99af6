/*
 * Tests how .chr translation files are read into a Charset, how text is translated through its
 * tables, how a folder's files are listed, and the translations shipped in the source tree. A
 * file, as these tests build it, is a name line, then 11 lines for the incoming table and 11 for
 * the outgoing one, with hex values and a separator after each. Helpers build such files from
 * tables, write them into a temporary folder, and compare tables through a dump of their nonzero
 * entries. Parameterised suites cover how value lines are read and how a bad value stops the load.
 */
#include "core/charsets.h"

#include "common/test_files.h"
#include "platform/codec.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// This separator is passed to loadFromFile in every test except OtherSeparator.
const QChar Comma(u',');

// The translations shipped with the program, in the source tree.
QString shippedCharsetsDir()
{
    // BQ_TEST_FIXTURES is a path string supplied by the build. The shipped folder lies three
    // levels above it, and cleanPath folds the ".." steps so that the path printed on failure
    // reads plainly.
    return QDir::cleanPath(QStringLiteral(BQ_TEST_FIXTURES "/../../../charsets"));
}

// A table whose first entries are `values` and whose others are 0.
TranslationTable tableOf(const std::vector<int> &values)
{
    // The table starts zeroed, so only the given leading entries differ from the state that these
    // tests expect to mean no translation.
    TranslationTable table{};
    for (std::size_t i = 0; i < values.size(); ++i)
        table[i] = static_cast<quint8>(values[i]);
    return table;
}

// 11 lines of values "XX," for a whole table, 24 on a line (16 on the last).
QList<QByteArray> tableLines(const TranslationTable &table)
{
    QList<QByteArray> lines;
    // With 24 values per line, i takes 0, 24, …, 240, which gives 11 lines; the last holds 256 -
    // 240 = 16 values. That matches the 11 lines read for each table.
    for (int i = 0; i < 256; i += 24) {
        QByteArray line;
        for (int j = i; j < std::min(i + 24, 256); ++j)
            line += QByteArray::number(table[j], 16).rightJustified(2, '0').toUpper() + ',';
        lines.append(line);
    }
    return lines;
}

// 11 incoming lines: the given ones, then empty lines.
QList<QByteArray> padded(QList<QByteArray> lines)
{
    // Each table occupies a fixed 11 lines, so short lists must be padded for the outgoing lines
    // to start where the loader expects them.
    while (lines.size() < 11)
        lines.append(QByteArray());
    return lines;
}

QByteArray chrFile(const QByteArray &name, const QList<QByteArray> &incoming,
                   const QList<QByteArray> &outgoing, const QByteArray &lineEnd = "\r\n")
{
    // lineEnd lets a test write files with LF alone as well as with CR LF.
    QByteArray bytes = name + lineEnd;
    // The two lists are simply joined, so the outgoing lines start right after however many
    // incoming lines were given. Callers pad to 11 when they want a well-formed file.
    for (const QByteArray &line : incoming + outgoing)
        bytes += line + lineEnd;
    return bytes;
}

std::string hexDump(const TranslationTable &table)
{
    // Only nonzero entries are listed, as "[index]=hex", which keeps a failed comparison short and
    // shows which indexes differ. Two tables are equal exactly when their dumps are.
    std::string text;
    for (int i = 0; i < 256; ++i) {
        if (table[i] != 0)
            text += QStringLiteral("[%1]=%2 ").arg(i).arg(table[i], 2, 16, QLatin1Char('0')).toStdString();
    }
    // An all-zero table would otherwise give an empty string, so it gets a visible marker instead.
    return text.empty() ? "(all zero)" : text;
}

// This is a macro rather than a function so that GoogleTest reports the line of the calling test.
#define EXPECT_TABLE(actual, expected) EXPECT_EQ(hexDump(actual), hexDump(expected))

class CharSetFileTest : public ::testing::Test
{
protected:
    // Each call replaces any file of that name, so a test can reuse set.chr for loads one after
    // another.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("set.chr"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // The folder is removed with its contents when the test object goes, so each test starts in a
    // fresh, empty folder.
    QTemporaryDir m_dir;
};

} // namespace

// --- Reading one table's lines ---------------------------------------------

struct ValueLinesCase
{
    const char *label;
    QList<QByteArray> incoming;
    // These are the leading entries the incoming table should hold; every later entry is expected
    // to be 0.
    std::vector<int> expected;
};

class ChrValueLines : public CharSetFileTest, public ::testing::WithParamInterface<ValueLinesCase>
{
};

TEST_P(ChrValueLines, FillIncomingTableFromIndexZero)
{
    const ValueLinesCase &c = GetParam();
    // The outgoing table reads its own lines from index 0 again.
    const QString path = write(chrFile("Test", padded(c.incoming), padded({"0A,0B,"})));

    Charset set;
    QString error;
    // On failure the error text is printed, so a broken load shows its reason.
    ASSERT_TRUE(set.loadFromFile(path, Comma, &error)) << error.toStdString();
    // A successful load must also leave the error text empty.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(set.Name, QStringLiteral("Test"));
    EXPECT_TABLE(set.IncomingTable, tableOf(c.expected));
    EXPECT_TABLE(set.OutgoingTable, tableOf({0x0A, 0x0B}));
}

// The cases show that a value counts only when a separator follows it. Text after the last comma
// is therefore dropped, and a line with no comma gives nothing. Values keep their lowest 8 bits,
// e.g. 1FF gives FF and 2A5 gives A5. Empty lines add no values, and the index carries on across
// lines.
INSTANTIATE_TEST_SUITE_P(Cases, ChrValueLines, ::testing::Values(
    ValueLinesCase{"final comma", {"C0,C1,C2,"}, {0xC0, 0xC1, 0xC2}},
    ValueLinesCase{"no final comma", {"C0,C1,C2"}, {0xC0, 0xC1}},
    ValueLinesCase{"text after the last comma", {"C0,C1,tail text"}, {0xC0, 0xC1}},
    ValueLinesCase{"line without comma", {"C0 C1 C2", "D0,"}, {0xD0}},
    ValueLinesCase{"empty line continues", {"C0,", "", "C1,C2,", "", "", "C3,"}, {0xC0, 0xC1, 0xC2, 0xC3}},
    ValueLinesCase{"lower case digits", {"c0,aB,f,"}, {0xC0, 0xAB, 0x0F}},
    ValueLinesCase{"lowest 8 bits", {"1FF,100,2A5,"}, {0xFF, 0x00, 0xA5}},
    ValueLinesCase{"long number", {"123456789ABCDEF01,"}, {0x01}},
    ValueLinesCase{"zero keeps the index", {"00,C1,"}, {0x00, 0xC1}},
    ValueLinesCase{"uneven lines", {"01,02,03,04,05,", "06,", "07,08,"}, {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto &info) {
        // GoogleTest names allow only letters, digits and underscores, so the blanks in a label
        // become underscores, e.g. "final comma" becomes final_comma.
        QString name = QString::fromLatin1(info.param.label);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// --- Whole files -------------------------------------------------------------

TEST_F(CharSetFileTest, FullTablesFillEveryEntry)
{
    TranslationTable incoming{};
    TranslationTable outgoing{};
    // Reversed and XOR-ed values give each index its own value, so an entry read into the wrong
    // place shows up in the dump.
    for (int i = 0; i < 256; ++i) {
        incoming[i] = static_cast<quint8>(255 - i);
        outgoing[i] = static_cast<quint8>(i ^ 0x5A);
    }
    // The same tables must load alike whether lines end in CR LF or in LF alone.
    for (const char *lineEnd : {"\r\n", "\n"}) {
        const QString path = write(chrFile("Full", tableLines(incoming), tableLines(outgoing), lineEnd));
        Charset set;
        ASSERT_TRUE(set.loadFromFile(path, Comma));
        EXPECT_EQ(set.Name, QStringLiteral("Full"));
        EXPECT_TABLE(set.IncomingTable, incoming);
        EXPECT_TABLE(set.OutgoingTable, outgoing);
    }
}

TEST_F(CharSetFileTest, ValuesBeyondTheTableAreIgnored)
{
    // 300 incoming values on 11 lines: the 44 after the 256th are dropped and
    // the outgoing table is read from its own lines as usual.
    QList<QByteArray> incoming = padded({});
    for (int i = 0; i < 300; ++i)
        incoming[i % 11] += QByteArray::number((i * 7) & 0xFF, 16) + ',';
    TranslationTable expected{};
    // Line n holds the values i with i % 11 == n, in that order.
    std::size_t index = 0;
    for (int line = 0; line < 11; ++line) {
        for (int i = line; i < 300; i += 11) {
            // Only the first 256 values, in line order, are expected. index keeps counting past
            // them, just as the 44 extra values are read and dropped.
            if (index < 256)
                expected[index] = static_cast<quint8>((i * 7) & 0xFF);
            ++index;
        }
    }
    // The outgoing lines follow the 11 incoming lines, so 41 is the first outgoing value.
    const QString path = write(chrFile("Long", incoming, padded({"41,"})));

    Charset set;
    QString error;
    ASSERT_TRUE(set.loadFromFile(path, Comma, &error)) << error.toStdString();
    EXPECT_TABLE(set.IncomingTable, expected);
    EXPECT_TABLE(set.OutgoingTable, tableOf({0x41}));
}

TEST_F(CharSetFileTest, MissingLinesGiveNoValues)
{
    Charset set;
    // Name and three incoming lines, no line end after the last.
    ASSERT_TRUE(set.loadFromFile(write("Short\r\nC0,\r\n\r\nC1,"), Comma));
    EXPECT_EQ(set.Name, QStringLiteral("Short"));
    EXPECT_TABLE(set.IncomingTable, tableOf({0xC0, 0xC1}));
    // With no outgoing lines at all, that table stays zero.
    EXPECT_TABLE(set.OutgoingTable, TranslationTable{});

    // This file holds only a name line, with no line end after it.
    ASSERT_TRUE(set.loadFromFile(write("Only a name"), Comma));
    EXPECT_EQ(set.Name, QStringLiteral("Only a name"));
    EXPECT_TABLE(set.IncomingTable, TranslationTable{});

    // An empty file still loads, and its name is empty.
    ASSERT_TRUE(set.loadFromFile(write(QByteArray()), Comma));
    EXPECT_TRUE(set.Name.isEmpty());
}

TEST_F(CharSetFileTest, LinesAfterTheOutgoingTableAreIgnored)
{
    QList<QByteArray> outgoing = padded({"B0,"});
    outgoing.append("B1,B2,"); // line 24
    Charset set;
    ASSERT_TRUE(set.loadFromFile(write(chrFile("Extra", padded({}), outgoing)), Comma));
    EXPECT_TABLE(set.OutgoingTable, tableOf({0xB0}));
}

TEST_F(CharSetFileTest, NameIsReadInTheCodePage)
{
    // toLocal8 gives the name's bytes in the code page; they must read back as the same text.
    const QByteArray name = Codec::toLocal8(u"Кириллица 1251");
    Charset set;
    ASSERT_TRUE(set.loadFromFile(write(name + "\r\n"), Comma));
    EXPECT_EQ(set.Name, QStringLiteral("Кириллица 1251"));
    // A carriage return that does not end the line stays in the name.
    ASSERT_TRUE(set.loadFromFile(write("a\rb\r\r\n"), Comma));
    // Only a CR directly before LF is removed; the others stay.
    EXPECT_EQ(set.Name, QStringLiteral("a\rb\r"));
}

TEST_F(CharSetFileTest, MixedFixture)
{
    // LF and CR LF line ends, blanks after the last comma, empty lines, upper
    // and lower case, a three-digit value, and only 14 lines in all.
    Charset set;
    QString error;
    // The expected values below are what this fixture's lines yield under the rules shown in
    // ChrValueLines.
    ASSERT_TRUE(set.loadFromFile(QStringLiteral(BQ_TEST_FIXTURES "/charset_mixed.chr"), Comma, &error))
        << error.toStdString();
    EXPECT_EQ(set.Name, QStringLiteral("Mixed sample"));
    EXPECT_TABLE(set.IncomingTable, tableOf({0xE1, 0xE2, 0xF7, 0xE7, 0x00, 0xC1, 0xC2}));
    EXPECT_TABLE(set.OutgoingTable, tableOf({0xFF, 0x10}));
}

TEST_F(CharSetFileTest, MissingOrUnreadableFileGivesNoTranslation)
{
    Charset set;
    // A first successful load fills the tables, so the later loads show whether a missing file
    // clears them or leaves them as they were.
    ASSERT_TRUE(set.loadFromFile(write(chrFile("Full", tableLines(tableOf({1, 2})), tableLines(tableOf({3})))), Comma));
    ASSERT_EQ(set.IncomingTable[1], 2);

    // A missing path and a path to a folder must both load with no error and leave the name and
    // both tables cleared.
    for (const QString &path : {m_dir.filePath(QStringLiteral("absent.chr")), m_dir.path()}) {
        QString error;
        EXPECT_TRUE(set.loadFromFile(path, Comma, &error)) << path.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(set.Name.isEmpty());
        EXPECT_TABLE(set.IncomingTable, TranslationTable{});
        EXPECT_TABLE(set.OutgoingTable, TranslationTable{});
    }
}

TEST_F(CharSetFileTest, ShorterSetAfterFullOneLeavesTheRestZero)
{
    TranslationTable full{};
    full.fill(0x33);
    TranslationTable half{};
    for (int i = 0; i < 128; ++i)
        half[i] = 0x44;
    Charset set;
    ASSERT_TRUE(set.loadFromFile(write(chrFile("Full", tableLines(full), tableLines(full))), Comma));
    // Only the first 6 outgoing lines are written, so that table gets 6 lines instead of 11.
    ASSERT_TRUE(set.loadFromFile(write(chrFile("Half", tableLines(full), tableLines(half).mid(0, 6))), Comma));
    // Six lines of 24 give 144 values: 128 of 0x44, then 16 zeros.
    EXPECT_TABLE(set.OutgoingTable, half);
    // 7F falls in the first 128 entries and maps to 44. 80 falls among the 16 zeros and FF was
    // never written, so both pass unchanged, which shows that the earlier 33 values did not
    // survive.
    EXPECT_EQ(TranslateText(QByteArrayView("\x7F\x80\xFF"), set.OutgoingTable), QByteArray("\x44\x80\xFF"));
}

TEST(CharSet, ClearSwitchesTheTranslationOff)
{
    Charset set;
    set.Name = QStringLiteral("KOI8-R");
    set.IncomingTable.fill(1);
    set.OutgoingTable.fill(2);
    set.clear();
    EXPECT_TRUE(set.Name.isEmpty());
    EXPECT_TABLE(set.IncomingTable, TranslationTable{});
    EXPECT_TABLE(set.OutgoingTable, TranslationTable{});
    // With every entry zero, text passes unchanged, so clear amounts to switching the translation
    // off.
    EXPECT_EQ(TranslateText(QStringLiteral("Привет"), set.OutgoingTable), QStringLiteral("Привет"));
}

// --- Values that are not numbers -------------------------------------------

struct BadValueCase
{
    const char *label;
    QByteArray badValue; // written between two commas
    const char *error;
};

class ChrBadValue : public CharSetFileTest, public ::testing::WithParamInterface<BadValueCase>
{
};

TEST_P(ChrBadValue, StopsTheLoadInTheIncomingTable)
{
    const BadValueCase &c = GetParam();
    // The bad value stands on the second incoming line after C1, so C0 and C1 are stored before
    // the load stops.
    const QString path = write(chrFile("Bad", padded({"C0,", "C1," + c.badValue + ",C2,"}), padded({"0A,"})));
    Charset set;
    QString error;
    EXPECT_FALSE(set.loadFromFile(path, Comma, &error));
    EXPECT_EQ(error.toStdString(), c.error);
    EXPECT_EQ(set.Name, QStringLiteral("Bad"));
    EXPECT_TABLE(set.IncomingTable, tableOf({0xC0, 0xC1}));
    // The outgoing table stays zero because the load stopped before reaching it.
    EXPECT_TABLE(set.OutgoingTable, TranslationTable{});
}

TEST_P(ChrBadValue, StopsTheLoadInTheOutgoingTable)
{
    const BadValueCase &c = GetParam();
    // Here the incoming table loads fully, and the bad value stands after 0A on the second
    // outgoing line.
    const QString path = write(chrFile("Bad", padded({"C0,C1,"}), padded({"", "0A," + c.badValue + ",0B,"})));
    Charset set;
    QString error;
    EXPECT_FALSE(set.loadFromFile(path, Comma, &error));
    EXPECT_EQ(error.toStdString(), c.error);
    EXPECT_TABLE(set.IncomingTable, tableOf({0xC0, 0xC1}));
    EXPECT_TABLE(set.OutgoingTable, tableOf({0x0A}));
}

// Only bare hex digits are accepted. Blanks, an empty value, 0x or $ prefixes, a sign and a CR
// that is not at the line end all fail. The message puts '$' before the value exactly as it was
// read, blanks and CR included.
INSTANTIATE_TEST_SUITE_P(Cases, ChrBadValue, ::testing::Values(
    BadValueCase{"blank inside", "C 1", "'$C 1' is not a valid integer value"},
    BadValueCase{"leading blank", " C1", "'$ C1' is not a valid integer value"},
    BadValueCase{"empty", "", "'$' is not a valid integer value"},
    BadValueCase{"hex prefix", "0x1F", "'$0x1F' is not a valid integer value"},
    BadValueCase{"dollar prefix", "$1F", "'$$1F' is not a valid integer value"},
    BadValueCase{"sign", "-1", "'$-1' is not a valid integer value"},
    BadValueCase{"not a digit", "G1", "'$G1' is not a valid integer value"},
    BadValueCase{"carriage return", "C1\r", "'$C1\r' is not a valid integer value"}),
    [](const auto &info) {
        // The label becomes the test name the same way as in ChrValueLines.
        QString name = QString::fromLatin1(info.param.label);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST_F(CharSetFileTest, BadValueBeyondTheTableStillStopsTheLoad)
{
    // Values past the 256th are not stored, but they are still read as
    // numbers: a broken file is reported wherever the fault stands.
    QList<QByteArray> incoming = tableLines(tableOf({9}));
    // tableLines writes all 256 values, so the appended ZZ is the 257th value on the last incoming
    // line.
    incoming[10] += "ZZ,";
    Charset set;
    QString error;
    EXPECT_FALSE(set.loadFromFile(write(chrFile("Bad", incoming, padded({"0A,"}))), Comma, &error));
    EXPECT_EQ(error, QStringLiteral("'$ZZ' is not a valid integer value"));
    // The 256 entries already stored stay as they are, and the outgoing table is never reached.
    EXPECT_TABLE(set.IncomingTable, tableOf({9}));
    EXPECT_TABLE(set.OutgoingTable, TranslationTable{});
}

TEST_F(CharSetFileTest, OtherSeparator)
{
    Charset set;
    // With ';' as the separator, "C2,C3" is one value with no separator after it, so it is dropped
    // like tail text rather than reported.
    ASSERT_TRUE(set.loadFromFile(write(chrFile("Semi", padded({"C0;C1;C2,C3"}), padded({}))), QChar(u';')));
    EXPECT_TABLE(set.IncomingTable, tableOf({0xC0, 0xC1}));
}

// --- Translating text --------------------------------------------------------

TEST(TranslateText, MapsEveryByteThroughTheTable)
{
    TranslationTable table{};
    table['a'] = 'b';
    table[0xC0] = 0xE1;
    table[0x00] = '0';
    // Index 0 maps to '0', so the embedded zero byte is translated like any other. 'x' and FF have
    // zero entries and stay as they are.
    const QByteArray text("a\0xa\xC0\xFF", 6);
    EXPECT_EQ(TranslateText(QByteArrayView(text), table), QByteArray("b0xb\xE1\xFF", 6));
    // Empty input gives empty output.
    EXPECT_EQ(TranslateText(QByteArrayView(), table), QByteArray());

    // The text overload works on the Windows-1251 bytes of the text.
    TranslationTable cyr{};
    // byteOfChar gives a character's code-page byte, so this entry sends the byte of А to the byte
    // of Б.
    cyr[static_cast<quint8>(Codec::byteOfChar(u'А'))] = static_cast<quint8>(Codec::byteOfChar(u'Б'));
    EXPECT_EQ(TranslateText(QStringLiteral("ААх!"), cyr), QStringLiteral("ББх!"));
    // A character outside the code page has no byte, so no entry: it passes
    // unchanged, whatever the table says about "?".
    cyr['?'] = '!';
    EXPECT_EQ(TranslateText(QStringLiteral("aА中?\U0001F600"), cyr), QStringLiteral("aБ中!\U0001F600"));
}

// --- The list of available files --------------------------------------------

TEST(CharSetList, ListsChrFilesInNameOrder)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("b.chr")), "Bee\r\n00,\r\n");
    writeFile(dir.filePath(QStringLiteral("A.chr")), "Ay\n");
    writeFile(dir.filePath(QStringLiteral("a.chr")), Codec::toLocal8(u"Эй"));
    writeFile(dir.filePath(QStringLiteral("c.CHR")), "Sea\r\n");
    writeFile(dir.filePath(QStringLiteral(".hidden.chr")), "Hidden\r\n");
    writeFile(dir.filePath(QStringLiteral("empty.chr")), QByteArray());
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "Not a set\r\n");
    writeFile(dir.filePath(QStringLiteral("old.chr.bak")), "Not a set\r\n");
    // A folder whose name ends in .chr must not be listed.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.chr")));

    CharsetList list;
    list.loadList(dir.path());
    QStringList files;
    QStringList names;
    for (const CharsetFile *file : list) {
        files << file->FileName;
        names << file->DisplayName;
    }
    // Only files whose suffix is .chr, in any case, are listed, hidden ones included. The order is
    // case-sensitive, so upper case comes before lower and '.' comes first. Each display name is
    // the file's first line, which is empty for an empty file.
    EXPECT_EQ(files, (QStringList{".hidden.chr", "A.chr", "a.chr", "b.chr", "c.CHR", "empty.chr"}));
    EXPECT_EQ(names, (QStringList{"Hidden", "Ay", "Эй", "Bee", "Sea", ""}));

    // Lookup matches the exact, case-sensitive file name and gives its index in that order, or -1
    // when there is none.
    EXPECT_EQ(list.indexOfFileName(QStringLiteral("b.chr")), 3);
    EXPECT_EQ(list.indexOfFileName(QStringLiteral("a.chr")), 2);
    EXPECT_EQ(list.indexOfFileName(QStringLiteral("B.chr")), -1);
    EXPECT_EQ(list.indexOfFileName(QStringLiteral("b")), -1);
    EXPECT_EQ(list.indexOfFileName(QString()), -1);

    // Loading again refills the list; a missing folder leaves it empty.
    list.loadList(dir.path());
    // The count is still 6 after a second load, so loading replaces the entries rather than adding
    // to them.
    EXPECT_EQ(list.count(), 6);
    list.loadList(dir.filePath(QStringLiteral("absent")));
    EXPECT_TRUE(list.isEmpty());
}

// --- The translations shipped with the program -------------------------------

TEST(ShippedCharSets, ListedWithTheirNames)
{
    CharsetList list;
    list.loadList(shippedCharsetsDir());
    // On failure the folder searched is printed, since a wrong count usually means a wrong path.
    ASSERT_EQ(list.count(), 3) << shippedCharsetsDir().toStdString();
    EXPECT_EQ(list[0]->FileName, QStringLiteral("cp866.chr"));
    EXPECT_EQ(list[0]->DisplayName, QStringLiteral("DOS 866"));
    EXPECT_EQ(list[1]->FileName, QStringLiteral("iso-8859-5.chr"));
    EXPECT_EQ(list[1]->DisplayName, QStringLiteral("ISO-8859-5"));
    EXPECT_EQ(list[2]->FileName, QStringLiteral("koi8-r.chr"));
    EXPECT_EQ(list[2]->DisplayName, QStringLiteral("KOI8-R"));
}

TEST(ShippedCharSets, Koi8rTranslatesARussianWordBothWays)
{
    Charset set;
    QString error;
    ASSERT_TRUE(set.loadFromFile(shippedCharsetsDir() + QStringLiteral("/koi8-r.chr"), Comma, &error))
        << error.toStdString();
    EXPECT_EQ(set.Name, QStringLiteral("KOI8-R"));

    // "Привет, Ёлка!" as a KOI8-R browser sends it, and in Windows-1251.
    const QByteArray koi8("\xF0\xD2\xC9\xD7\xC5\xD4, \xB3\xCC\xCB\xC1!");
    const QByteArray cp1251("\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xEB\xEA\xE0!");
    // Incoming turns the received bytes into the code page, and outgoing must give back the exact
    // bytes.
    EXPECT_EQ(TranslateText(QByteArrayView(koi8), set.IncomingTable), cp1251);
    EXPECT_EQ(TranslateText(QByteArrayView(cp1251), set.OutgoingTable), koi8);

    // The same through text: KOI8-R bytes read as Windows-1251 look garbled
    // until the incoming table puts them right.
    EXPECT_EQ(TranslateText(Codec::fromLocal8(koi8), set.IncomingTable), QStringLiteral("Привет, Ёлка!"));
}

class ShippedCharSetFile : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ShippedCharSetFile, CyrillicLettersMakeTheRoundTrip)
{
    Charset set;
    QString error;
    ASSERT_TRUE(set.loadFromFile(shippedCharsetsDir() + QLatin1Char('/') + QLatin1String(GetParam()), Comma, &error))
        << error.toStdString();
    QByteArray letters;
    letters += char(168); // Ё
    letters += char(184); // ё
    // Every byte from 192 to 255 is added after the two above; together they are the bytes checked
    // for the round trip.
    for (int b = 192; b < 256; ++b)
        letters += char(b);
    const QByteArray sent = TranslateText(QByteArrayView(letters), set.OutgoingTable);
    // Outgoing must change the bytes, so an all-zero table, which passes everything unchanged,
    // cannot pass this check.
    EXPECT_NE(sent, letters);
    // Incoming must undo outgoing exactly for every one of these bytes.
    EXPECT_EQ(TranslateText(QByteArrayView(sent), set.IncomingTable), letters);

    // The ASCII half is the same in every one of these code pages.
    for (int b = 0; b < 128; ++b) {
        // Zero entries mean these bytes pass unchanged in both directions.
        EXPECT_EQ(set.IncomingTable[b], 0) << b;
        EXPECT_EQ(set.OutgoingTable[b], 0) << b;
    }
}

// The same checks run on each of the three shipped files.
INSTANTIATE_TEST_SUITE_P(Files, ShippedCharSetFile,
                         ::testing::Values("koi8-r.chr", "iso-8859-5.chr", "cp866.chr"));
