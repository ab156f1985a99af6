#pragma once

#include "date_time.h"

// The one source of "now" for the program, so that tests can set the time.
class Clock
{
public:
    virtual ~Clock() = default;
    // The local wall-clock time.
    virtual DateTime now() const = 0;
    QDate today() const { return now().date(); }
    // Milliseconds on a clock that only runs forward, at the pace of real
    // time while the machine runs: unlike now(), it never jumps when the wall
    // clock is set. Only the difference of two readings means anything.
    virtual qint64 monotonicMSecs() const = 0;
};

class SystemClock final : public Clock
{
public:
    DateTime now() const override;
    qint64 monotonicMSecs() const override;
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(DateTime start = {}) : m_now(start) {}
    DateTime now() const override { return m_now; }
    qint64 monotonicMSecs() const override { return m_monotonic; }
    // Sets the wall clock only, as a change of the system time would.
    void set(DateTime value) { m_now = value; }
    // Time passes: both clocks move on.
    void advanceMSecs(qint64 msecs)
    {
        m_now = m_now.addMSecs(msecs);
        m_monotonic += msecs;
    }

private:
    DateTime m_now;
    qint64 m_monotonic = 0;
};
