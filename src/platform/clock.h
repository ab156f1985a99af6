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
};

class SystemClock final : public Clock
{
public:
    DateTime now() const override;
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(DateTime start = {}) : m_now(start) {}
    DateTime now() const override { return m_now; }
    void set(DateTime value) { m_now = value; }
    void advanceMSecs(qint64 msecs) { m_now = m_now.addMSecs(msecs); }

private:
    DateTime m_now;
};
