#pragma once

// The benchmarks' application, timing its own event loop: the longest time
// one event kept the GUI thread from its loop (wall and CPU time), the CPU
// time at which a poll's outcome arrived, and how many events were
// delivered.

#include "measure.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>

class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    void startWatching()
    {
        m_longestEventMs = 0;
        m_longestEventCpuMs = 0;
        m_outcomeCpuMs = -1;
        m_outcomeEndCpuMs = -1;
        m_watching = true;
    }
    void stopWatching() { m_watching = false; }
    double longestEventMs() const { return m_longestEventMs; }
    double longestEventCpuMs() const { return m_longestEventCpuMs; }
    double outcomeCpuMs() const { return m_outcomeCpuMs; }
    // When the event that brought the outcome had been handled.
    double outcomeEndCpuMs() const { return m_outcomeEndCpuMs; }
    quint64 eventsDelivered() const { return m_events; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0) {
            ++m_depth;
            const bool result = QApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        ++m_events;
        // The worker hands its outcome to the GUI thread as a queued call.
        const bool outcome = m_watching && m_outcomeCpuMs < 0 && event->type() == QEvent::MetaCall
                          && receiver->inherits("PollWorker");
        if (outcome)
            m_outcomeCpuMs = threadCpuMs();
        const double start = wallMs();
        const double startCpu = threadCpuMs();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        if (m_watching) {
            const double endCpu = threadCpuMs();
            m_longestEventMs = std::max(m_longestEventMs, wallMs() - start);
            m_longestEventCpuMs = std::max(m_longestEventCpuMs, endCpu - startCpu);
            if (outcome)
                m_outcomeEndCpuMs = endCpu;
        }
        return result;
    }

private:
    int m_depth = 0;
    bool m_watching = false;
    double m_longestEventMs = 0;
    double m_longestEventCpuMs = 0;
    double m_outcomeCpuMs = -1;
    double m_outcomeEndCpuMs = -1;
    quint64 m_events = 0;
};
