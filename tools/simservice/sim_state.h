#pragma once

#include "simservice/random_source.h"
#include "simservice/service_clock.h"
#include "simservice/sim_service.h"
#include "simservice/visitor_roster.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace simservice {

// What the operator's program told the service with its polls.
struct ProgramReports {
    int operatorStatus = 1;           // last "SetOperatorStatus"
    std::vector<SimPush> pushes;      // every "SUUrl"/"SUSid" pair
    QList<int> typingChatIds;         // "CType" marks of the last poll
    QByteArray lastClientTimestamp;   // "ts" of the last poll that had one
};

// The live state that the service's parts share. The server answers on its
// own threads and the automatic mode runs on another, so every member but the
// options (fixed at construction) and the in-progress count is guarded by
// `mutex`. Each part's own private state (logins, faults, the scenarios' plans)
// is guarded by the same lock. `changed` wakes whoever waits for a recorded
// request, a held reply or a release.
struct SimState {
    explicit SimState(SimServiceOptions serviceOptions);

    const SimServiceOptions options;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    ServiceClock clock;
    RandomSource random;
    VisitorRoster roster;
    ProgramReports reports;
    std::vector<SimRequest> requests; // every request, as it arrived

    std::atomic<int> requestsInProgress{0}; // handling begun and not yet ended
};

} // namespace simservice
