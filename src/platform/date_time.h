#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtGlobal>

#include <compare>

// A wall-clock date and time to the millisecond, without a time zone, as the
// service and the history database write it. The value counts milliseconds
// from 30 December 1899 00:00:00.000; the count 0 is the distinct "no time at
// all" value (isNull), which also reads back as that zero date.
class DateTime
{
public:
    constexpr DateTime() = default;

    static constexpr DateTime fromMSecs(qint64 msecs) { return DateTime(msecs); }
    // The date at midnight; an invalid date gives the null value.
    static DateTime fromDate(QDate date);
    // Milliseconds since midnight; an invalid time gives 0 ms.
    static qint64 timeOfDayMSecs(QTime time);
    static DateTime fromDateAndTime(QDate date, QTime time);
    // The wall-clock fields of a QDateTime, whatever its time spec.
    static DateTime fromQDateTime(const QDateTime &value);

    constexpr bool isNull() const { return m_msecs == 0; }
    constexpr qint64 msecs() const { return m_msecs; }

    QDate date() const;
    QTime time() const;
    // A local-time QDateTime with the same wall-clock fields.
    QDateTime toLocalQDateTime() const;

    constexpr DateTime addMSecs(qint64 delta) const { return DateTime(m_msecs + delta); }
    constexpr DateTime addSecs(qint64 secs) const { return addMSecs(secs * 1000); }
    constexpr DateTime addHours(qint64 hours) const { return addMSecs(hours * 3600 * 1000); }
    constexpr qint64 msecsTo(DateTime other) const { return other.m_msecs - m_msecs; }

    constexpr auto operator<=>(const DateTime &) const = default;

    static constexpr qint64 MSecsPerDay = 24LL * 3600 * 1000;

private:
    constexpr explicit DateTime(qint64 msecs) : m_msecs(msecs) {}
    qint64 m_msecs = 0;
};
