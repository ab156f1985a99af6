/*
 * Implements the system clock: local wall-clock time, and steady_clock milliseconds for the
 * monotonic reading.
 */
#include "clock.h"

#include <chrono>

DateTime SystemClock::now() const
{
    return DateTime::fromQDateTime(QDateTime::currentDateTime());
}

qint64 SystemClock::monotonicMSecs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
