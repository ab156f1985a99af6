#pragma once

#include "simservice/sim_service.h"

namespace simservice {

struct SimState;
struct VisitorEntry;

// The busy site (see SimBusyOptions): its visitors move on by one step at
// every poll reply. Called with the state lock held.
class BusySite {
public:
    explicit BusySite(SimState &state);

    void start(const SimBusyOptions &options); // seeds the visitors at once
    void stop();                               // its visitors stay as they are
    void advance();                            // one step, while started

private:
    void addVisitor();
    void addLine(VisitorEntry &entry);

    SimState &m_state;
    bool m_running = false;
    SimBusyOptions m_options;
    quint32 m_visitorsMade = 0;
    quint64 m_linesMade = 0;
};

} // namespace simservice
