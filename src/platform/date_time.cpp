/*
 * Converts between Qt dates and times and the millisecond count, through Julian day numbers: the
 * day is the count floor-divided by MSecsPerDay, the time of day its non-negative remainder, so -1
 * reads as 29 December 1899 23:59:59.999.
 */
#include "date_time.h"

namespace {

// Julian day number of 30 December 1899, the zero date.
constexpr qint64 EpochJulianDay = 2415019;

// Division rounded towards minus infinity: floorDiv(-1, 86400000) is -1 where plain division gives
// 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

DateTime DateTime::fromDate(QDate date)
{
    if (!date.isValid())
        return {};
    return DateTime((date.toJulianDay() - EpochJulianDay) * MSecsPerDay);
}

qint64 DateTime::timeOfDayMSecs(QTime time)
{
    return time.isValid() ? time.msecsSinceStartOfDay() : 0;
}

DateTime DateTime::fromDateAndTime(QDate date, QTime time)
{
    // Without a valid date the time of day is counted from the zero date.
    if (!date.isValid())
        return DateTime(timeOfDayMSecs(time));
    return DateTime((date.toJulianDay() - EpochJulianDay) * MSecsPerDay + timeOfDayMSecs(time));
}

DateTime DateTime::fromQDateTime(const QDateTime &value)
{
    if (!value.isValid())
        return {};
    return fromDateAndTime(value.date(), value.time());
}

QDate DateTime::date() const
{
    return QDate::fromJulianDay(EpochJulianDay + floorDiv(m_msecs, MSecsPerDay));
}

QTime DateTime::time() const
{
    // The remainder, not value - day * MSecsPerDay: the product overflows for
    // values near the bottom of the range.
    qint64 ms = m_msecs % MSecsPerDay;
    if (ms < 0)
        ms += MSecsPerDay;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime DateTime::toLocalQDateTime() const
{
    return QDateTime(date(), time(), Qt::LocalTime);
}
