/*
 * Exercises StatisticsStore, which loads traffic, chat and online-time counters from the
 * "Statistic" section of an IniFile, keeps session, today and total figures, and writes them back
 * on saveStatistics. Each test builds an IniFile on a temporary path and hands it, with a
 * ManualClock, to a store; loadStatistics is called before any add or save call. The clock decides
 * which day is today. A stored LastDayUpdated that differs from it, or cannot be parsed, zeroes
 * the today counters and is rewritten at once, while totals carry over. Days are stored as locale
 * short-format text, so the fixture pins the default locale.
 */
#include "core/statistics.h"

#include "common/test_files.h"

#include "platform/clock.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Reads a fixture from the directory named by the BQ_TEST_FIXTURES macro, joined to the file name
// with a slash.
QByteArray fixture(const char *name)
{
    return readFile(QStringLiteral(BQ_TEST_FIXTURES "/") + QLatin1String(name));
}

// Builds a DateTime on the given day, at noon unless a time is given.
DateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return DateTime::fromDateAndTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Every test runs under the English (United States) locale, whose short date
// format "M/d/yy" is the one in the fixtures; the test restores the default.
class StatisticsTest : public ::testing::Test
{
protected:
    // Saves the default locale before replacing it so that TearDown can restore it. ASSERT_TRUE
    // stops the test if the temporary directory could not be made, before any path inside it is
    // used.
    void SetUp() override
    {
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(m_dir.isValid());
        // Only a path; nothing in SetUp creates the file.
        m_path = m_dir.filePath(QStringLiteral("stats.ini"));
    }
    void TearDown() override { QLocale::setDefault(m_savedLocale); }

    // The :: reaches the free writeFile helper; without it the call would name this member again.
    void writeFile(const QByteArray &bytes) { ::writeFile(m_path, bytes); }
    QByteArray fileBytes() const { return readFile(m_path); }

    QLocale m_savedLocale;
    QTemporaryDir m_dir;
    QString m_path;
    // Every test starts at noon on 2024-01-15, the day the day fixtures store; tests move it with
    // set or advanceMSecs.
    ManualClock m_clock{at(2024, 1, 15)};
};

// With no file, loading zeroes every counter and writes only the section header and
// LastDayUpdated, with CRLF line ends.
TEST_F(StatisticsTest, FirstStartGivesZerosAndWritesOnlyTheDay)
{
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();

    const Statistics &s = store.statistic();
    for (qint64 value : {s.SessionTraffic, s.TodayTraffic, s.TotalTraffic, s.SessionChats,
                         s.TodayChats, s.TotalChats, s.SessionTime, s.TodayTime, s.TotalTime})
        EXPECT_EQ(value, 0);
    EXPECT_EQ(store.day(), QDate(2024, 1, 15));
    EXPECT_EQ(fileBytes(), QByteArray("[Statistic]\r\nLastDayUpdated=1/15/24\r\n"));
}

TEST_F(StatisticsTest, SameDayContinuesAndLeavesTheFileAlone)
{
    writeFile(fixture("stats_day.ini"));
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();

    const Statistics &s = store.statistic();
    EXPECT_EQ(s.TodayTraffic, 1000);
    EXPECT_EQ(s.TodayChats, 2);
    EXPECT_EQ(s.TodayTime, 3);
    // 5000000000 is beyond 32 bits, so the total must be read as a 64-bit value.
    EXPECT_EQ(s.TotalTraffic, 5000000000LL);
    EXPECT_EQ(s.TotalChats, 20);
    EXPECT_EQ(s.TotalTime, 30);
    EXPECT_EQ(s.SessionTraffic, 0);
    EXPECT_EQ(s.SessionChats, 0);
    EXPECT_EQ(s.SessionTime, 0);
    // A run that makes no request leaves the file as it found it.
    EXPECT_EQ(fileBytes(), fixture("stats_day.ini"));
}

// Runs the reset test once for each day offset listed in INSTANTIATE_TEST_SUITE_P.
class StatisticsOtherDayTest : public StatisticsTest,
                               public ::testing::WithParamInterface<int>
{
};

TEST_P(StatisticsOtherDayTest, ResetsTheDayCountersButNotTheTotals)
{
    writeFile(fixture("stats_day.ini"));
    // Moves the clock by whole days: for -1 it reads noon on 2024-01-14, the day before the stored
    // one.
    m_clock.set(at(2024, 1, 15).addHours(24 * GetParam()));
    const QDate today = m_clock.today();
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();

    const Statistics &s = store.statistic();
    EXPECT_EQ(s.TodayTraffic, 0);
    EXPECT_EQ(s.TodayChats, 0);
    EXPECT_EQ(s.TodayTime, 0);
    EXPECT_EQ(s.TotalTraffic, 5000000000LL);
    EXPECT_EQ(s.TotalChats, 20);
    EXPECT_EQ(s.TotalTime, 30);

    // The new day is written at once, with the old day's counters zeroed, so
    // a run that ends before its first save does not credit them to today.
    IniFile reread(m_path);
    // The stored day must equal the en-US short format of the clock's day, for example 1/16/24 for
    // an offset of 1.
    EXPECT_EQ(reread.readString(u"Statistic", u"LastDayUpdated"),
              QLocale().toString(today, QLocale::ShortFormat));
    // A default of -1 tells a missing key apart from a stored zero.
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TodayTraffic", -1), 0);
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TodayChats", -1), 0);
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TodayTime", -1), 0);
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TotalTraffic", -1), 5000000000LL);

    // A second store over the rewritten file also sees zero traffic for today.
    StatisticsStore again(reread, m_clock);
    again.loadStatistics();
    EXPECT_EQ(again.statistic().TodayTraffic, 0);
}

// Days relative to the stored day: earlier and later, near and far.
INSTANTIATE_TEST_SUITE_P(Days, StatisticsOtherDayTest, ::testing::Values(-1, 1, -400, 365 * 3));

TEST_F(StatisticsTest, SaveAfterFirstStartWritesTheKeysInOrder)
{
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    // Adds 4096 bytes, one chat and two single online seconds. The whole saved file is then
    // compared with a fixture, so key order and formatting both count.
    store.addTraffic(4096);
    store.addChat();
    store.addOnlineSeconds(1);
    store.addOnlineSeconds(1);
    ASSERT_TRUE(store.saveStatistics());
    EXPECT_EQ(fileBytes(), fixture("stats_first_saved.ini"));
}

TEST_F(StatisticsTest, SaveUpdatesKeysInPlaceAndKeepsOtherLines)
{
    writeFile(fixture("stats_reordered.ini"));
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    // The fixture's keys are in another order, yet the values still load: TodayTime 3 and
    // TotalTime 30.
    EXPECT_EQ(store.statistic().TodayTime, 3);
    EXPECT_EQ(store.statistic().TotalTime, 30);

    store.addTraffic(4096);
    store.addChat();
    store.addOnlineSeconds(1);
    store.addOnlineSeconds(1);
    ASSERT_TRUE(store.saveStatistics());
    EXPECT_EQ(fileBytes(), fixture("stats_reordered_saved.ini"));
}

// At 23:59:58, one second, 700 bytes and a chat go to the 15th and are saved. The clock then reads
// 23:59:59 for the second second and 00:00:01 on the 16th for the third. That add sees the new day
// and zeroes today's counters before counting one second; the 300 bytes follow. Totals and session
// figures span both days: 700+300=1000 bytes and 3 seconds.
TEST_F(StatisticsTest, RunAcrossMidnightCreditsEachDayItsOwnCounts)
{
    m_clock.set(at(2024, 1, 15, 23, 59, 58));
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    store.addTraffic(700);
    store.addChat();
    store.addOnlineSeconds(1);
    ASSERT_TRUE(store.saveStatistics());

    m_clock.advanceMSecs(1000);
    store.addOnlineSeconds(1); // 23:59:59, still the 15th
    m_clock.advanceMSecs(2000);
    store.addOnlineSeconds(1); // 00:00:01 on the 16th
    store.addTraffic(300);

    const Statistics &s = store.statistic();
    EXPECT_EQ(store.day(), QDate(2024, 1, 16));
    EXPECT_EQ(s.TodayTraffic, 300);
    EXPECT_EQ(s.TodayChats, 0);
    EXPECT_EQ(s.TodayTime, 1);
    EXPECT_EQ(s.TotalTraffic, 1000);
    EXPECT_EQ(s.TotalChats, 1);
    EXPECT_EQ(s.TotalTime, 3);
    EXPECT_EQ(s.SessionTraffic, 1000);
    EXPECT_EQ(s.SessionTime, 3);

    // This save stores day 1/16/24 with only the 16th's counts, so a reload on the same clock
    // reads 300 bytes and 1 second for today.
    ASSERT_TRUE(store.saveStatistics());
    IniFile reread(m_path);
    EXPECT_EQ(reread.readString(u"Statistic", u"LastDayUpdated"), QStringLiteral("1/16/24"));
    StatisticsStore next(reread, m_clock);
    next.loadStatistics();
    EXPECT_EQ(next.statistic().TodayTraffic, 300);
    EXPECT_EQ(next.statistic().TodayTime, 1);
    EXPECT_EQ(next.statistic().TotalTime, 3);
}

TEST_F(StatisticsTest, SaveAloneNoticesANewDay)
{
    writeFile(fixture("stats_day.ini"));
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    // No add call follows the move past midnight, so the save itself must notice the new day, zero
    // today's counters and keep the totals.
    m_clock.set(at(2024, 1, 16, 0, 0, 5));
    ASSERT_TRUE(store.saveStatistics());

    IniFile reread(m_path);
    EXPECT_EQ(reread.readString(u"Statistic", u"LastDayUpdated"), QStringLiteral("1/16/24"));
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TodayTraffic", -1), 0);
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TodayTime", -1), 0);
    EXPECT_EQ(reread.readInt64(u"Statistic", u"TotalTraffic", -1), 5000000000LL);
}

TEST_F(StatisticsTest, GarbageValuesReadAsZero)
{
    writeFile(fixture("stats_garbage.ini"));
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    const Statistics &s = store.statistic();
    EXPECT_EQ(s.TodayTraffic, 0);
    EXPECT_EQ(s.TodayChats, 0);
    EXPECT_EQ(s.TodayTime, 0);
    EXPECT_EQ(s.TotalTraffic, 0); // beyond 64 bits
    EXPECT_EQ(s.TotalChats, 0);   // a count is never negative
    EXPECT_EQ(s.TotalTime, 0);
}

TEST_F(StatisticsTest, UnreadableDayCountsAsAnotherDay)
{
    // "yesterday" fails to parse, so TodayChats 4 is dropped, TotalChats 9 is kept, and the day is
    // rewritten as the clock's 1/15/24.
    writeFile("[Statistic]\r\nLastDayUpdated=yesterday\r\nTodayChats=4\r\nTotalChats=9\r\n");
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    EXPECT_EQ(store.statistic().TodayChats, 0);
    EXPECT_EQ(store.statistic().TotalChats, 9);
    EXPECT_EQ(IniFile(m_path).readString(u"Statistic", u"LastDayUpdated"),
              QStringLiteral("1/15/24"));
}

TEST_F(StatisticsTest, CountersAbove32BitsRoundTrip)
{
    // Today: 3000000000 + 3000000000 = 6000000000. Total: 9000000000 + 3000000000 = 12000000000.
    // Both must survive the save and the reload.
    writeFile("[Statistic]\r\nLastDayUpdated=1/15/24\r\nTodayTraffic=3000000000\r\n"
              "TotalTraffic=9000000000\r\n");
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    store.addTraffic(3000000000LL);
    ASSERT_TRUE(store.saveStatistics());

    IniFile reread(m_path);
    StatisticsStore next(reread, m_clock);
    next.loadStatistics();
    EXPECT_EQ(next.statistic().TodayTraffic, 6000000000LL);
    EXPECT_EQ(next.statistic().TotalTraffic, 12000000000LL);
}

TEST_F(StatisticsTest, CountersStopAtTheLargestValue)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // TotalTraffic already holds the qint64 maximum, so adding 10 leaves it there while today's
    // traffic rises to 10. TotalTime is one below the maximum, so the second added second stops at
    // it, and the session still counts 2.
    writeFile("[Statistic]\r\nLastDayUpdated=1/15/24\r\nTotalTraffic=9223372036854775807\r\n"
              "TotalTime=9223372036854775806\r\n");
    IniFile ini(m_path);
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    store.addTraffic(10);
    store.addOnlineSeconds(1);
    store.addOnlineSeconds(1);
    store.addTraffic(-50); // a negative amount counts nothing
    EXPECT_EQ(store.statistic().TotalTraffic, max);
    EXPECT_EQ(store.statistic().TotalTime, max);
    EXPECT_EQ(store.statistic().TodayTraffic, 10);
    EXPECT_EQ(store.statistic().SessionTime, 2);
}

TEST_F(StatisticsTest, SaveReportsAFileThatCannotBeWritten)
{
    // The parent folder does not exist, so the save returns false; the chat added in memory is
    // kept.
    IniFile ini(m_dir.filePath(QStringLiteral("missing-folder/stats.ini")));
    StatisticsStore store(ini, m_clock);
    store.loadStatistics();
    store.addChat();
    EXPECT_FALSE(store.saveStatistics());
    EXPECT_EQ(store.statistic().TotalChats, 1);
}

// One row: a locale, the stored day text, the day that picks the century of a two-digit year, and
// the day expected.
struct DayCase
{
    QLocale::Language language;
    QLocale::Territory territory;
    const char *text;
    QDate reference;
    QDate expected;
};

class StatisticsDayTextTest : public ::testing::TestWithParam<DayCase>
{
};

// "LastDayUpdated" reads back in the short format it was written in; two-digit
// years land in the century nearest the reference day, not in the 1900s.
TEST_P(StatisticsDayTextTest, ParsesTheShortFormat)
{
    const DayCase &c = GetParam();
    const QLocale locale(c.language, c.territory);
    EXPECT_EQ(StatisticsStore::parseDay(QString::fromLatin1(c.text), c.reference, locale),
              c.expected);
    // Rows that cannot be parsed expect 1899-12-30. Only rows whose expected day is not zeroDate()
    // also check that formatDay's text parses back to the same day.
    if (c.expected != StatisticsStore::zeroDate()) {
        EXPECT_EQ(StatisticsStore::parseDay(StatisticsStore::formatDay(c.expected, locale),
                                            c.reference, locale),
                  c.expected);
    }
}

// Century choice: 12/31/99 read near 2000-01-01 gives 1999, and 1/1/00 read near 1999-12-31 gives
// 2000. The last three rows give en-US an empty text, an impossible month and day, and the Russian
// row's format, all of which fail.
INSTANTIATE_TEST_SUITE_P(
    Locales, StatisticsDayTextTest,
    ::testing::Values(
        DayCase{QLocale::English, QLocale::UnitedStates, "1/15/24", QDate(2024, 1, 15), QDate(2024, 1, 15)},
        DayCase{QLocale::English, QLocale::UnitedStates, "12/31/99", QDate(2000, 1, 1), QDate(1999, 12, 31)},
        DayCase{QLocale::English, QLocale::UnitedStates, "1/1/00", QDate(1999, 12, 31), QDate(2000, 1, 1)},
        DayCase{QLocale::English, QLocale::UnitedStates, "2/29/24", QDate(2024, 3, 1), QDate(2024, 2, 29)},
        DayCase{QLocale::German, QLocale::Germany, "15.01.24", QDate(2024, 1, 15), QDate(2024, 1, 15)},
        DayCase{QLocale::Russian, QLocale::Russia, "15.01.2024", QDate(2024, 1, 15), QDate(2024, 1, 15)},
        DayCase{QLocale::C, QLocale::AnyTerritory, "15 Jan 2024", QDate(2024, 1, 15), QDate(2024, 1, 15)},
        DayCase{QLocale::English, QLocale::UnitedStates, "", QDate(2024, 1, 15), QDate(1899, 12, 30)},
        DayCase{QLocale::English, QLocale::UnitedStates, "13/45/24", QDate(2024, 1, 15), QDate(1899, 12, 30)},
        DayCase{QLocale::English, QLocale::UnitedStates, "15.01.2024", QDate(2024, 1, 15), QDate(1899, 12, 30)}));

} // namespace
