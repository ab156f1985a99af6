#pragma once

#include "simservice/sim_service.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace httplib {
struct Response;
}

namespace simservice {

struct SimState;

// The faults that apply to one reply, gathered from every injected fault that
// matches its script.
struct ReplyFaults {
    bool notFound = false;
    std::optional<QString> errorText;
    bool damaged = false, truncated = false, withoutIp = false, withoutSid = false;
    bool badVisits = false, badStatus = false, malformed = false;
    bool serverError = false, bomb = false, dropped = false;
    bool hold = false, holdUntilReleased = false;
    std::chrono::milliseconds holdFor{0};
    std::chrono::milliseconds tricklePerByte{0};
};

// Injected faults, held replies and trickling replies. A fault is used up by
// the next reply it applies to, or stays until cleared. Called with the state
// lock held, unless said otherwise.
class FaultInjector {
public:
    explicit FaultInjector(SimState &state);

    void addFault(SimFault fault, FaultMode mode, SimScript script);
    void addErrorReply(const QString &text, FaultMode mode);
    void addHold(std::chrono::milliseconds holdFor, bool untilReleased, FaultMode mode, SimScript script);
    void addTrickle(std::chrono::milliseconds perByte, FaultMode mode, SimScript script);
    void clear(); // also releases held replies

    // Takes the faults that apply to a reply of this script.
    ReplyFaults takeFaults(SimScript script);

    // Holds the reply as its faults say, waiting on `lock` (the state lock).
    void holdReply(std::unique_lock<std::mutex> &lock, const ReplyFaults &faults);
    int heldReplies() const { return m_held; }
    bool waitForHeldReply(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds timeout) const;
    void releaseHeldReplies();
    // While the server stops (and until it listens again) held replies go
    // at once and no reply is held: the server waits for its requests to end.
    void releaseForStop();
    void resumeHolding();

    // Without the lock: the body already set goes out one byte every
    // `perByte`, the rest at once when released, cleared or stopped.
    void trickle(httplib::Response &response, std::chrono::milliseconds perByte);

private:
    struct InjectedFault {
        SimFault fault = SimFault::ErrorReply;
        FaultMode mode = FaultMode::Once;
        SimScript script = SimScript::Poll;
        QString text;
        bool hold = false;
        bool holdUntilReleased = false;
        std::chrono::milliseconds holdFor{0};
        std::chrono::milliseconds tricklePerByte{0};
    };

    SimState &m_state;
    std::vector<InjectedFault> m_faults;
    int m_held = 0;
    quint64 m_releaseGeneration = 0;
    bool m_stopping = false;
};

// A zlib stream of 256 MiB of zeros, four times what any sane reply inflates
// to: about a megabyte on the wire. Made once, when first asked for.
const QByteArray &decompressionBomb();

} // namespace simservice
