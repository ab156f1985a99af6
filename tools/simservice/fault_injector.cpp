/*
 * Keeps a list of injected faults under the state lock and turns them, reply by reply, into a
 * ReplyFaults that the answering code acts on. takeFaults walks the list once per reply, merges
 * every entry that applies to that script, and erases the Once entries it used. holdReply and
 * trickle then delay the reply. Both wake when m_releaseGeneration changes or m_stopping is set,
 * which releaseHeldReplies, clear and releaseForStop cause through the shared condition variable.
 * decompressionBomb builds its zlib stream on first use and keeps it.
 */
#include "fault_injector.h"

#include "simservice/sim_state.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

namespace simservice {

namespace {

// Faults in the reply's content apply to the poll alone; the others to any script.
bool contentFault(SimFault fault)
{
    // NotFound and ServerError are the only faults not counted as content faults, so they may
    // apply to any script that takeFaults accepts, not just the poll.
    return fault != SimFault::NotFound && fault != SimFault::ServerError;
}

} // namespace

FaultInjector::FaultInjector(SimState &state) : m_state(state)
{
}

void FaultInjector::addFault(SimFault fault, FaultMode mode, SimScript script)
{
    InjectedFault f;
    f.fault = fault;
    f.mode = mode;
    f.script = script;
    // takeFaults reads the text only when the fault is ErrorReply, where it becomes the reply's
    // error text; every other fault ignores it.
    f.text = QStringLiteral("Service unavailable");
    m_faults.push_back(f);
}

void FaultInjector::addErrorReply(const QString &text, FaultMode mode)
{
    InjectedFault f;
    f.fault = SimFault::ErrorReply;
    f.mode = mode;
    f.text = text;
    m_faults.push_back(f);
}

void FaultInjector::addHold(std::chrono::milliseconds holdFor, bool untilReleased, FaultMode mode, SimScript script)
{
    // The fault kind stays at its ErrorReply default, but takeFaults tests hold before looking at
    // the kind, so a hold entry is never applied as an error reply.
    InjectedFault f;
    f.mode = mode;
    f.script = script;
    f.hold = true;
    f.holdUntilReleased = untilReleased;
    f.holdFor = holdFor;
    m_faults.push_back(f);
}

void FaultInjector::addTrickle(std::chrono::milliseconds perByte, FaultMode mode, SimScript script)
{
    InjectedFault f;
    f.mode = mode;
    f.script = script;
    // Clamped to at least 1 ms so that a zero or negative delay still marks the entry as a
    // trickle, since takeFaults tells trickles apart by tricklePerByte > 0.
    f.tricklePerByte = std::max(perByte, std::chrono::milliseconds(1));
    m_faults.push_back(f);
}

void FaultInjector::clear()
{
    m_faults.clear();
    releaseHeldReplies();
}

ReplyFaults FaultInjector::takeFaults(SimScript script)
{
    ReplyFaults r;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        // An entry applies when its script matches (Any matches every script), the request is a
        // known script, and it is a timing entry, NotFound or ServerError, or the reply is a poll.
        // For example, a Once DamagedStream for Any stays through Accept replies and is used by
        // the next poll.
        const bool scriptMatches = it->script == SimScript::Any || it->script == script;
        const bool timing = it->hold || it->tricklePerByte.count() > 0;
        const bool applies = scriptMatches && script != SimScript::Other
                             && (timing || !contentFault(it->fault) || script == SimScript::Poll);
        if (!applies) {
            ++it;
            continue;
        }
        if (it->tricklePerByte.count() > 0) {
            // Trickles do not combine: the last matching trickle in list order sets the delay.
            r.tricklePerByte = it->tricklePerByte;
        } else if (it->hold) {
            r.hold = true;
            // Holds combine: any until-released entry makes the whole hold wait for a release, and
            // the longest duration wins, so 200 ms and 500 ms holds give 500 ms.
            r.holdUntilReleased = r.holdUntilReleased || it->holdUntilReleased;
            r.holdFor = std::max(r.holdFor, it->holdFor);
        } else {
            switch (it->fault) {
            case SimFault::ErrorReply: r.errorText = it->text; break;
            case SimFault::NotFound: r.notFound = true; break;
            case SimFault::DamagedStream: r.damaged = true; break;
            case SimFault::TruncatedStream: r.truncated = true; break;
            case SimFault::SessionWithoutIp: r.withoutIp = true; break;
            case SimFault::SessionWithoutSid: r.withoutSid = true; break;
            case SimFault::NonNumericVisits: r.badVisits = true; break;
            case SimFault::NonNumericStatus: r.badStatus = true; break;
            case SimFault::MalformedXml: r.malformed = true; break;
            case SimFault::ServerError: r.serverError = true; break;
            case SimFault::DecompressionBomb: r.bomb = true; break;
            case SimFault::DroppedConnection: r.dropped = true; break;
            }
        }
        // Only entries that applied are used up here; Once entries go after their first reply, and
        // the others stay until clear().
        if (it->mode == FaultMode::Once)
            it = m_faults.erase(it);
        else
            ++it;
    }
    return r;
}

void FaultInjector::holdReply(std::unique_lock<std::mutex> &lock, const ReplyFaults &faults)
{
    if (!faults.hold)
        return;
    // The generation is captured before waiting, so a release wakes exactly the replies held at
    // that moment, while replies held later wait afresh.
    const quint64 generation = m_releaseGeneration;
    ++m_held;
    // Wakes waitForHeldReply, which waits on the same condition variable, so it can see m_held
    // rise.
    m_state.changed.notify_all();
    // If a stop is already under way, the predicate is true at once and the reply is not held at
    // all.
    const auto released = [&] { return m_releaseGeneration != generation || m_stopping; };
    if (faults.holdUntilReleased)
        m_state.changed.wait(lock, released);
    else
        m_state.changed.wait_for(lock, faults.holdFor, released);
    --m_held;
    // Lets other waiters see m_held fall after this reply goes on.
    m_state.changed.notify_all();
}

bool FaultInjector::waitForHeldReply(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds timeout) const
{
    // True as soon as any reply is held, false if the timeout passes with none; `lock` must hold
    // the state mutex.
    return m_state.changed.wait_for(lock, timeout, [&] { return m_held > 0; });
}

void FaultInjector::releaseHeldReplies()
{
    ++m_releaseGeneration;
    m_state.changed.notify_all();
}

void FaultInjector::releaseForStop()
{
    m_stopping = true;
    releaseHeldReplies();
}

void FaultInjector::resumeHolding()
{
    m_stopping = false;
}

void FaultInjector::trickle(httplib::Response &response, std::chrono::milliseconds perByte)
{
    // The body moves into a shared string that the provider lambda keeps alive, because the
    // library calls the provider after this function returns.
    auto content = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    const auto type = response.get_header_value("Content-Type");
    quint64 generation;
    {
        std::lock_guard lock(m_state.mutex);
        // Read under the state lock because trickle runs without it; a release after this point
        // lets the rest of the body go at once.
        generation = m_releaseGeneration;
    }
    response.set_content_provider(
        content->size(), type,
        [this, content, perByte, generation](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            std::unique_lock lock(m_state.mutex);
            const bool released = m_state.changed.wait_for(lock, perByte, [&] {
                return m_releaseGeneration != generation || m_stopping;
            });
            lock.unlock();
            // Until released, each provider call waits perByte and then writes one byte. Once
            // released, the predicate is already true, so each call writes the whole remaining
            // length without waiting.
            const std::size_t chunk = released ? length : std::min<std::size_t>(length, 1);
            return sink.write(content->data() + offset, chunk);
        });
}

const QByteArray &decompressionBomb()
{
    // Built in a function-local static, so the initialiser runs once, on the first call.
    static const QByteArray bomb = [] {
        QByteArray out;
        z_stream z{};
        // If zlib cannot be set up, the empty array is kept and returned on every later call.
        if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
            return out;
        static const char zeros[1 << 16] = {};
        char buffer[1 << 16];
        const qint64 total = qint64(256) << 20;
        // The loop makes one extra pass after feeding the total: on that pass no input is given
        // and Z_FINISH ends the stream, then fed passes the total and the loop stops. With 64 KiB
        // chunks, that is 4096 feeding passes plus one finishing pass.
        for (qint64 fed = 0; fed <= total;) {
            const bool last = fed == total;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros));
            z.avail_in = last ? 0 : uInt(sizeof zeros);
            fed += last ? 1 : qint64(sizeof zeros);
            // deflate is called again while it fills the whole output buffer, because a full
            // buffer may mean more output is pending.
            do {
                z.next_out = reinterpret_cast<Bytef *>(buffer);
                z.avail_out = uInt(sizeof buffer);
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }();
    return bomb;
}

} // namespace simservice
