/*
 * Turns each HTTP request from the server into a SimRequest, records it and answers it. respond
 * parses the request, takes the state lock to record it and draw its faults, may hold the reply,
 * sets the test cookies, and then sends a 404, a 500, a poll reply or an operator script's reply.
 * handle adds any trickle afterwards, once respond's lock is gone.
 */
#include "request_dispatcher.h"

#include "simservice/fault_injector.h"
#include "simservice/operator_scripts.h"
#include "simservice/service_login.h"
#include "simservice/sim_state.h"

#include <httplib.h>

namespace simservice {

RequestDispatcher::RequestDispatcher(SimState &state, FaultInjector &faults, ServiceLogin &login,
                                     OperatorScripts &scripts)
    : m_state(state), m_faults(faults), m_login(login), m_scripts(scripts)
{
}

void RequestDispatcher::handle(const httplib::Request &req, httplib::Response &res, const QByteArray &body)
{
    const std::chrono::milliseconds perByte = respond(req, res, body);
    if (perByte.count() > 0 && !res.body.empty())
        m_faults.trickle(res, perByte);
}

std::chrono::milliseconds RequestDispatcher::respond(const httplib::Request &req, httplib::Response &res,
                                                     const QByteArray &body)
{
    SimRequest r;
    r.method = QByteArray::fromStdString(req.method);
    r.path = QByteArray::fromStdString(req.path);
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype q = target.indexOf('?');
    // Only the part after the first '?' in the raw target counts as the query; the form fields
    // come from the body alone.
    if (q >= 0)
        r.query = target.mid(q + 1);
    for (const auto &[name, value] : req.headers)
        r.headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    r.body = body;
    r.fields = parseFormFields(body);
    r.script = m_scripts.scriptFor(r.method, r.path);
    ++m_state.requestsInProgress;
    // The guard lowers the counter on every way out of respond, the early error replies included.
    struct Done {
        std::atomic<int> &count;
        ~Done() { --count; }
    } done{m_state.requestsInProgress};

    // The reply bodies must reach the program exactly as built: the service
    // never lets the HTTP library compress them on its own.
    const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");

    std::unique_lock lock(m_state.mutex);
    r.time = m_state.clock.now();
    m_state.requests.push_back(r);
    m_state.changed.notify_all();
    const ReplyFaults f = m_faults.takeFaults(r.script);
    // The observer runs without the lock, so it can call back into the service, whose methods take
    // the same non-recursive mutex.
    if (m_state.options.requestObserver) {
        lock.unlock();
        m_state.options.requestObserver(r);
        lock.lock();
    }
    m_faults.holdReply(lock, f);
    // Cookies go on before the status is chosen, so the 404 and 500 replies carry them too.
    for (const QByteArray &value : m_login.replyCookies(r.script))
        res.set_header("Set-Cookie", value.toStdString());
    if (f.notFound || r.script == SimScript::Other) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return f.tricklePerByte;
    }
    if (f.serverError) {
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain");
        return f.tricklePerByte;
    }
    if (r.script == SimScript::Poll) {
        const QByteArray xml = m_scripts.answerPoll(r, f, res);
        if (m_state.options.replyObserver) {
            // The lock stays released: unique_lock will not unlock it again on return.
            lock.unlock();
            m_state.options.replyObserver(r, xml);
        }
        return f.tricklePerByte;
    }
    m_scripts.answerOperatorRequest(r, res);
    return f.tricklePerByte;
}

} // namespace simservice
