/*
 * Gives the service time: a base time moved on by the elapsed steady time, or, after setTime or
 * advance, a manual time that stands still.
 */
#include "service_clock.h"

namespace simservice {

QDateTime wallClock(const QDateTime &time)
{
    // Keeps the date and time fields unchanged and only labels them UTC, so 10:00 local stays
    // 10:00.
    return QDateTime(time.date(), time.time(), Qt::UTC);
}

ServiceClock::ServiceClock(const QDateTime &baseTime, bool manual)
    : m_baseTime(wallClock(baseTime.isValid() ? baseTime : QDateTime::currentDateTime())),
      m_manual(manual),
      m_manualTime(m_baseTime)
{
}

QDateTime ServiceClock::now() const
{
    if (m_manual)
        return m_manualTime;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_startedAt);
    return m_baseTime.addMSecs(elapsed.count());
}

void ServiceClock::setTime(const QDateTime &time)
{
    m_manual = true;
    m_manualTime = wallClock(time);
}

void ServiceClock::advance(std::chrono::seconds by)
{
    // now() is read before the switch, so a running clock freezes at its current reading plus by.
    m_manualTime = now().addSecs(by.count());
    m_manual = true;
}

} // namespace simservice
