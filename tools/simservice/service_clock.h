#pragma once

#include <QDateTime>

#include <chrono>

namespace simservice {

// Service times carry no zone: they are kept as plain wall-clock fields.
QDateTime wallClock(const QDateTime &time);

// The service's clock: a base time plus the real time elapsed since the clock
// was made, or, once switched to manual, a time that stands still until it is
// set or moved. Not thread-safe: the service's state lock guards it.
class ServiceClock {
public:
    // An invalid base time means the local time now.
    ServiceClock(const QDateTime &baseTime, bool manual);

    QDateTime now() const;
    void setTime(const QDateTime &time);   // switches to the manual clock
    void advance(std::chrono::seconds by); // switches to the manual clock

private:
    QDateTime m_baseTime;
    std::chrono::steady_clock::time_point m_startedAt = std::chrono::steady_clock::now();
    bool m_manual = false;
    QDateTime m_manualTime;
};

} // namespace simservice
