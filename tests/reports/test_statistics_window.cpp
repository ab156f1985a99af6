/*
 * Tests the statistics window and its text helpers. FormatDuration turns seconds into months of 60
 * days, days, hours and minutes, leaving out zero parts except minutes, and statisticCellText
 * shows traffic as whole kilobytes. StatisticsWindow holds three StatisticGrid widgets, one per
 * period, each with three caption and value rows. The window reads its counters from a Statistics
 * object or from a getter each time it paints, with no timer, and both its Close button and close
 * box only hide it.
 */
#include "reports/statistics_window.h"

#include "core/statistics.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <limits>

namespace {

struct DurationCase
{
    // Unsigned 64-bit, so the table can go past what 32 bits hold.
    quint64 seconds;
    const char *text;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase>
{
};

// Each case formats its seconds and compares the result with the expected text, trailing space
// included.
TEST_P(FormatDurationTest, WritesMonthsDaysHoursAndMinutes)
{
    EXPECT_EQ(FormatDuration(GetParam().seconds), QString::fromLatin1(GetParam().text));
}

// 90061 is 86400 + 3600 + 61: one day, one hour, one minute, with the last second dropped. For
// 4294967296, 828 months use 4292352000, leaving 2615296; 30 days take 2592000, leaving 23296; 6
// hours leave 1696; 28 minutes leave 16 seconds, which are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDurationTest,
    ::testing::Values(DurationCase{0, "0 Min "}, DurationCase{59, "0 Min "}, DurationCase{60, "1 Min "},
                      DurationCase{3600, "1 Hours 0 Min "}, DurationCase{90061, "1 Days 1 Hours 1 Min "},
                      // A month is 60 days; 30 days are still days.
                      DurationCase{5184000, "1 Months 0 Min "}, DurationCase{2592000, "30 Days 0 Min "},
                      DurationCase{5184000 + 3661, "1 Months 1 Hours 1 Min "},
                      DurationCase{5184000 + 86400 + 59, "1 Months 1 Days 0 Min "},
                      // Past what 32 bits hold: no wrap to a small duration.
                      DurationCase{4294967296ULL, "828 Months 30 Days 6 Hours 28 Min "},
                      DurationCase{std::numeric_limits<quint64>::max(),
                                   "3558399705576 Months 41 Days 7 Hours 0 Min "}));

struct TrafficCase
{
    qint64 bytes;
    const char *text;
};

class TrafficCellTest : public ::testing::TestWithParam<TrafficCase>
{
};

// Traffic is divided by 1024 and truncated, the same way for session, today and total; the
// arguments 1 and 0 pick the value column of the traffic row, in cellText's column-then-row order.
TEST_P(TrafficCellTest, WholeKilobytesForEveryPeriod)
{
    Statistics statistic;
    statistic.SessionTraffic = statistic.TodayTraffic = statistic.TotalTraffic = GetParam().bytes;
    const QString expected = QString::fromLatin1(GetParam().text);
    for (StatisticPeriod period : {StatisticPeriod::Session, StatisticPeriod::Today, StatisticPeriod::Total})
        EXPECT_EQ(statisticCellText(statistic, period, 1, 0), expected);
}

// 2147483648 is the first value past a signed 32-bit int and gives 2097152; the qint64 maximum
// divided by 1024 truncates to 9007199254740991.
INSTANTIATE_TEST_SUITE_P(Table, TrafficCellTest,
                         ::testing::Values(TrafficCase{0, "0 Kb"}, TrafficCase{1023, "0 Kb"},
                                           TrafficCase{1024, "1 Kb"}, TrafficCase{2047, "1 Kb"},
                                           TrafficCase{2147483647, "2097151 Kb"},
                                           TrafficCase{2147483648LL, "2097152 Kb"},
                                           TrafficCase{4294967296LL + 1024, "4194305 Kb"},
                                           TrafficCase{std::numeric_limits<qint64>::max(),
                                                       "9007199254740991 Kb"}));

// Gives each counter a different value, so a grid showing another period's number would be caught;
// traffic comes in whole kilobytes and time in whole minutes.
Statistics distinctCounters()
{
    Statistics statistic;
    statistic.SessionTraffic = 1 * 1024;
    statistic.TodayTraffic = 2 * 1024;
    statistic.TotalTraffic = 3 * 1024;
    statistic.SessionChats = 4;
    statistic.TodayChats = 5;
    statistic.TotalChats = 6;
    statistic.SessionTime = 7 * 60;
    statistic.TodayTime = 8 * 60;
    statistic.TotalTime = 9 * 60;
    return statistic;
}

// Finds a grid by its object name, giving null when there is none.
StatisticGrid *gridNamed(StatisticsWindow &form, const char *name)
{
    return form.findChild<StatisticGrid *>(QString::fromLatin1(name));
}

// Reads the grid row by row, so the list alternates caption and value.
QStringList cellsOf(const StatisticGrid &grid)
{
    QStringList cells;
    for (int row = 0; row < StatisticGrid::RowCount; ++row) {
        for (int column = 0; column < StatisticGrid::ColumnCount; ++column)
            cells << grid.cellText(column, row);
    }
    return cells;
}

// Each named grid is the one grid() returns for its period, and it shows that period's three
// counters under the captions Traffic, Chats and Online time.
TEST(StatisticFormTest, EachGridShowsItsOwnPeriodsCounters)
{
    const Statistics statistic = distinctCounters();
    StatisticsWindow form(statistic);

    const struct {
        const char *name;
        StatisticPeriod period;
        QStringList cells;
    } expected[] = {
        {"ValueListEditor1", StatisticPeriod::Session,
         {"Traffic:", "1 Kb", "Chats:", "4", "Online time:", "7 Min "}},
        {"ValueListEditor2", StatisticPeriod::Today,
         {"Traffic:", "2 Kb", "Chats:", "5", "Online time:", "8 Min "}},
        {"ValueListEditor3", StatisticPeriod::Total,
         {"Traffic:", "3 Kb", "Chats:", "6", "Online time:", "9 Min "}},
    };
    for (const auto &grid : expected) {
        SCOPED_TRACE(grid.name);
        StatisticGrid *widget = gridNamed(form, grid.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget, form.grid(grid.period));
        EXPECT_EQ(cellsOf(*widget), grid.cells);
    }
    // Outside the three rows and two columns there is nothing to draw.
    EXPECT_TRUE(form.grid(StatisticPeriod::Total)->cellText(2, 0).isEmpty());
    EXPECT_TRUE(form.grid(StatisticPeriod::Total)->cellText(0, 3).isEmpty());
    EXPECT_TRUE(form.grid(StatisticPeriod::Total)->cellRect(-1, 0).isNull());
}

// The caption column is fixed at 119 pixels and the value column takes the rest, but never less
// than 120: at a width of 239 it gets 120, at 200 still 120, at 300 it gets 181. Rows follow each
// other without gaps.
TEST(StatisticFormTest, ValueColumnTakesTheWidthBeyond119Pixels)
{
    Statistics statistic;
    StatisticsWindow form(statistic);
    StatisticGrid *grid = form.grid(StatisticPeriod::Session);
    grid->resize(239, grid->height());
    EXPECT_EQ(grid->cellRect(0, 0), QRect(0, 0, 119, grid->cellRect(0, 0).height()));
    EXPECT_EQ(grid->cellRect(1, 0).width(), 120);
    EXPECT_EQ(grid->cellRect(1, 2).left(), 119);
    EXPECT_EQ(grid->cellRect(0, 1).top(), grid->cellRect(0, 0).bottom() + 1);
    grid->resize(200, grid->height());
    EXPECT_EQ(grid->cellRect(1, 0).width(), 120);
    grid->resize(300, grid->height());
    EXPECT_EQ(grid->cellRect(0, 0).width(), 119);
    EXPECT_EQ(grid->cellRect(1, 0).width(), 181);
}

// A time of 2^32 seconds gives a text too long for its 120-pixel cell, so a help event over it
// shows the whole text as a tooltip, while a short value shows none.
TEST(StatisticFormTest, ValueTooWideForItsCellShowsWholeInToolTip)
{
    Statistics statistic;
    statistic.TotalTime = 4294967296LL;
    StatisticsWindow form(statistic);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    StatisticGrid *grid = form.grid(StatisticPeriod::Total);
    grid->resize(239, grid->height());

    // A value that fits needs none.
    const QPoint chats = grid->cellRect(1, 1).center();
    QHelpEvent none(QEvent::ToolTip, chats, grid->mapToGlobal(chats));
    QApplication::sendEvent(grid, &none);
    EXPECT_FALSE(QToolTip::isVisible());

    const QPoint inside = grid->cellRect(1, 2).center();
    QHelpEvent help(QEvent::ToolTip, inside, grid->mapToGlobal(inside));
    QApplication::sendEvent(grid, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("828 Months 30 Days 6 Hours 28 Min "));
}

// The window holds on to the live Statistics and formats its counters at each paint, so later
// changes show without any notification.
TEST(StatisticFormTest, EveryPaintReadsTheCountersAnew)
{
    Statistics live;
    StatisticsWindow form(live);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QImage before = form.grab().toImage();
    live.TotalTraffic = 5 * 1024 * 1024;
    live.SessionChats = 12;
    live.TodayTime = 90061;
    // Nothing is told about the change: the next paint shows it.
    const QImage after = form.grab().toImage();
    EXPECT_NE(before, after);

    // The same picture as a window made with those counters from the start.
    StatisticsWindow fresh(live);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    EXPECT_EQ(after, fresh.grab().toImage());

    // Back to the first counters, hidden and shown again as the statistics
    // command does: the first picture again.
    live = Statistics();
    form.hide();
    form.show();
    EXPECT_EQ(form.grid(StatisticPeriod::Total)->cellText(1, 0), QStringLiteral("0 Kb"));
    EXPECT_EQ(form.grab().toImage(), before);

    // Nothing refreshes on a timer.
    EXPECT_TRUE(form.findChildren<QTimer *>().isEmpty());
}

// The constructor also takes a getter; the grid calls it each time it needs a text, so moving the
// pointer changes both the text and the picture.
TEST(StatisticFormTest, FollowsTheStatisticTheSourceHandsOut)
{
    // The core may hand out another statistic object over its life.
    Statistics first;
    first.SessionChats = 1;
    Statistics second;
    second.SessionChats = 2;
    const Statistics *current = &first;
    StatisticsWindow form([&current]() -> const Statistics & { return *current; });

    StatisticGrid *grid = form.grid(StatisticPeriod::Session);
    EXPECT_EQ(grid->cellText(1, 1), QStringLiteral("1"));
    const QImage firstPicture = grid->grab().toImage();
    current = &second;
    EXPECT_EQ(grid->cellText(1, 1), QStringLiteral("2"));
    EXPECT_NE(grid->grab().toImage(), firstPicture);
}

// The window has a fixed size with equal minimum and maximum, is not modal and has bold 16-pixel
// headings; the Close button and the close box both only hide it, so it can be shown again.
TEST(StatisticFormTest, FixedWindowWithHeadingsAndCloseThatHides)
{
    Statistics statistic;
    StatisticsWindow form(statistic);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brightquill"));
    EXPECT_EQ(form.size(), QSize(353, 374));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.isModal());

    QStringList headings;
    for (QLabel *label : form.findChildren<QLabel *>()) {
        headings << label->text();
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pixelSize(), 16);
    }
    EXPECT_EQ(headings, (QStringList{"Session", "Today", "Total"}));

    form.show();
    ASSERT_TRUE(form.isVisible());
    auto *close = form.findChild<QPushButton *>(QStringLiteral("CloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());

    // The close box hides it too; it can be shown again.
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    form.show();
    EXPECT_TRUE(form.isVisible());
}

} // namespace
