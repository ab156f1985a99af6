/*
 * Tests a date-time value kept as a signed count of milliseconds from midnight at the start of
 * 1899-12-30, the zero date, which also counts as null. Dates before it give negative counts.
 * Splitting a count into a date and a time rounds down to the earlier day, so the time of day is
 * never negative. Values are built with fromDate, fromDateAndTime, fromMSecs and fromQDateTime,
 * and the arithmetic and the ordering all work on that one count.
 */
#include "platform/date_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a value from calendar fields; the hour, minute, second and millisecond default to
// midnight.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return DateTime::fromDateAndTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

} // namespace

TEST(DateTime, ZeroValueIsTheZeroDateAtMidnight)
{
    // A default-constructed value is the count 0. It reads as null and also splits into the zero
    // date at midnight, so a real instant at exactly that moment cannot be told apart from null.
    const DateTime zero;
    EXPECT_TRUE(zero.isNull());
    EXPECT_EQ(zero.msecs(), 0);
    EXPECT_EQ(zero.date(), QDate(1899, 12, 30));
    EXPECT_EQ(zero.time(), QTime(0, 0));
    EXPECT_EQ(DateTime::fromDate(QDate(1899, 12, 30)), zero);

    // Invalid inputs also give null, while any non-zero count, on either side of zero, does not.
    EXPECT_TRUE(DateTime::fromDate(QDate()).isNull());
    EXPECT_TRUE(DateTime::fromQDateTime(QDateTime()).isNull());
    EXPECT_FALSE(DateTime::fromMSecs(1).isNull());
    EXPECT_FALSE(DateTime::fromMSecs(-1).isNull());
}

TEST(DateTime, CountsDaysFromTheZeroDate)
{
    // Each day adds MSecsPerDay, so 1900-01-01, two days after the zero date, is twice that.
    EXPECT_EQ(DateTime::fromDate(QDate(1899, 12, 31)).msecs(), DateTime::MSecsPerDay);
    EXPECT_EQ(DateTime::fromDate(QDate(1900, 1, 1)).msecs(), 2 * DateTime::MSecsPerDay);
    EXPECT_EQ(DateTime::fromDate(QDate(1899, 12, 29)).msecs(), -DateTime::MSecsPerDay);
    // The time of day adds straight onto the day count: 6 hours is 21,600,000 ms.
    EXPECT_EQ(at(1899, 12, 30, 6).msecs(), 6 * 3600 * 1000);
}

TEST(DateTime, SplitsIntoDateAndTimeOnBothSidesOfTheZeroDate)
{
    struct Case { qint64 msecs; QDate date; QTime time; };
    const qint64 day = DateTime::MSecsPerDay;
    // Worked case -day/4: rounding -0.25 day down gives day -1, and the remainder of 0.75 day is
    // 18:00, so the result is 1899-12-29 18:00.
    const Case cases[] = {
        {0, QDate(1899, 12, 30), QTime(0, 0)},
        {1, QDate(1899, 12, 30), QTime(0, 0, 0, 1)},
        {day - 1, QDate(1899, 12, 30), QTime(23, 59, 59, 999)},
        {day, QDate(1899, 12, 31), QTime(0, 0)},
        // Negative values count back linearly: the date is the day the instant
        // falls on and the time of day is never negative.
        {-1, QDate(1899, 12, 29), QTime(23, 59, 59, 999)},
        {-day / 4, QDate(1899, 12, 29), QTime(18, 0)},
        {-day, QDate(1899, 12, 29), QTime(0, 0)},
        {-day - 1, QDate(1899, 12, 28), QTime(23, 59, 59, 999)},
        {-3 * day / 2, QDate(1899, 12, 28), QTime(12, 0)},
    };
    for (const Case &c : cases) {
        const DateTime value = DateTime::fromMSecs(c.msecs);
        EXPECT_EQ(value.date(), c.date) << c.msecs;
        EXPECT_EQ(value.time(), c.time) << c.msecs;
        // Rebuilding from the split date and time must give back the same count, so splitting and
        // joining undo each other on both sides of zero.
        EXPECT_EQ(DateTime::fromDateAndTime(c.date, c.time), value) << c.msecs;
    }
}

TEST(DateTime, DatesRoundTripAcrossTheCalendar)
{
    // The dates run from year 1 to 9999 and include the leap days of 1600 and 2000 and the turn of
    // February in 1900, which has no February 29.
    const QDate dates[] = {
        QDate(1, 1, 1),     QDate(100, 3, 1),   QDate(1600, 2, 29), QDate(1752, 9, 14),
        QDate(1899, 12, 29), QDate(1900, 2, 28), QDate(1900, 3, 1),  QDate(1970, 1, 1),
        QDate(2000, 2, 29), QDate(2024, 3, 5),  QDate(9999, 12, 31),
    };
    for (const QDate &date : dates) {
        // A time with 999 ms catches any rounding or truncation of the part below one second.
        const DateTime value = at(date.year(), date.month(), date.day(), 7, 8, 9, 999);
        EXPECT_EQ(value.date(), date) << date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(value.time(), QTime(7, 8, 9, 999)) << date.toString(Qt::ISODate).toStdString();
    }
}

TEST(DateTime, ExtremeCountsStillSplit)
{
    // Values no calendar produces must still give a time of day, not overflow.
    for (const qint64 msecs : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}) {
        // Splitting the extreme counts into whole days must not overflow, and the time of day must
        // still be valid.
        const QTime time = DateTime::fromMSecs(msecs).time();
        EXPECT_TRUE(time.isValid()) << msecs;
    }
}

TEST(DateTime, InvalidPartsCountAsZero)
{
    // An invalid date leaves only the time of day; an invalid time adds nothing.
    EXPECT_EQ(DateTime::fromDateAndTime(QDate(), QTime(7, 8, 9)).msecs(), (7 * 3600 + 8 * 60 + 9) * 1000);
    EXPECT_EQ(DateTime::fromDateAndTime(QDate(2024, 3, 5), QTime()), DateTime::fromDate(QDate(2024, 3, 5)));
    EXPECT_EQ(DateTime::timeOfDayMSecs(QTime()), 0);
    // 1 second and 5 ms give 1005.
    EXPECT_EQ(DateTime::timeOfDayMSecs(QTime(0, 0, 1, 5)), 1005);
}

TEST(DateTime, AddHoursCrossesDaysAndYears)
{
    struct Case { DateTime from; qint64 hours; DateTime to; };
    // The cases cross midnight, a year end and a leap day, go back past the zero date, and include
    // adding zero hours.
    const Case cases[] = {
        {at(2024, 3, 5, 23, 30), 1, at(2024, 3, 6, 0, 30)},
        {at(2024, 3, 6, 0, 30), -1, at(2024, 3, 5, 23, 30)},
        {at(2023, 12, 31, 23, 30), 1, at(2024, 1, 1, 0, 30)},
        {at(2024, 1, 1, 0, 30, 15, 250), -1, at(2023, 12, 31, 23, 30, 15, 250)},
        {at(2024, 2, 28, 23), 1, at(2024, 2, 29, 0)},
        {at(2023, 2, 28, 23), 1, at(2023, 3, 1, 0)},
        {at(1899, 12, 30, 1), -2, at(1899, 12, 29, 23)},
        {at(2024, 3, 5, 12), 14, at(2024, 3, 6, 2)},
        {at(2024, 3, 5, 12), -12, at(2024, 3, 5, 0)},
        {at(2024, 3, 5, 12), 0, at(2024, 3, 5, 12)},
    };
    for (const Case &c : cases) {
        const DateTime result = c.from.addHours(c.hours);
        EXPECT_EQ(result, c.to) << c.from.msecs() << " + " << c.hours << "h";
        // msecsTo is the plain difference of the counts, so it equals the hours added times
        // 3,600,000.
        EXPECT_EQ(c.from.msecsTo(result), c.hours * 3600 * 1000);
    }
    EXPECT_EQ(at(2024, 3, 5, 23, 59, 59).addSecs(1), at(2024, 3, 6));
    EXPECT_EQ(at(2024, 3, 6).addMSecs(-1), at(2024, 3, 5, 23, 59, 59, 999));
}

TEST(DateTime, OrdersByInstant)
{
    // This value lies before the zero date, so its count is negative and it orders below the null
    // value.
    const DateTime earlier = at(1899, 12, 29, 23, 59);
    const DateTime zero;
    const DateTime later = at(2024, 3, 5, 7, 8, 9, 1);
    const DateTime latest = at(2024, 3, 5, 7, 8, 9, 2);
    EXPECT_LT(earlier, zero);
    EXPECT_LT(zero, later);
    EXPECT_LT(later, latest);
    EXPECT_GT(latest, earlier);
    EXPECT_EQ(later, at(2024, 3, 5, 7, 8, 9, 1));
    EXPECT_NE(later, latest);
    EXPECT_LE(later, later);
    EXPECT_EQ(later.msecsTo(latest), 1);
    EXPECT_EQ(latest.msecsTo(later), -1);
}

TEST(DateTime, ConvertsWallClockFieldsOfQDateTime)
{
    const QDate date(2024, 3, 5);
    const QTime time(7, 8, 9, 10);
    // Whatever the zone of the QDateTime, its own date and time are taken.
    EXPECT_EQ(DateTime::fromQDateTime(QDateTime(date, time, Qt::UTC)), at(2024, 3, 5, 7, 8, 9, 10));
    EXPECT_EQ(DateTime::fromQDateTime(QDateTime(date, time, QTimeZone(5 * 3600))), at(2024, 3, 5, 7, 8, 9, 10));

    // Converting back out gives a local-time QDateTime with the same fields, not shifted by any
    // offset.
    const QDateTime local = at(2024, 3, 5, 7, 8, 9, 10).toLocalQDateTime();
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local.date(), date);
    EXPECT_EQ(local.time(), time);
}
