/*
 * Ties the service's parts together behind SimService's public methods. Each test call takes the
 * state mutex before it reads or changes the shared state: the clock, the roster, the reports, the
 * recorded requests, the faults and the login. The listener's threads enter through the
 * dispatcher, which takes the same mutex. Starting and stopping go through Impl::listen and
 * Impl::stopListening. These handle holds on the replies and make sure no server thread is still
 * working when the server stops.
 */
#include "simservice/sim_service.h"

#include "simservice/automatic_visitors.h"
#include "simservice/busy_site.h"
#include "simservice/fault_injector.h"
#include "simservice/http_listener.h"
#include "simservice/operator_scripts.h"
#include "simservice/reply_builder.h"
#include "simservice/request_dispatcher.h"
#include "simservice/service_login.h"
#include "simservice/sim_state.h"

namespace simservice {

// The service's parts, each with its own job, sharing the live state through
// `state` (and its lock). Built in order of need, torn down the other way:
// the listener first, so that no request reaches a part that is gone.
struct SimService::Impl {
    // Members are built in the order they are declared, and this list follows it, so login and the
    // other parts get a state that already exists.
    explicit Impl(SimServiceOptions options)
        : state(std::move(options)),
          login(state.options, state.random),
          faults(state),
          replies(state),
          automatic(state),
          busySite(state),
          scripts(state, login, replies, automatic, busySite),
          dispatcher(state, faults, login, scripts),
          listener([this](const httplib::Request &request, httplib::Response &response, const QByteArray &body) {
              // The lambda captures this, which stays valid because the listener is the last
              // member built and the first one destroyed.
              dispatcher.handle(request, response, body);
          })
    {
    }

    bool listen(int port)
    {
        // A failed bind returns before holding resumes, so nothing changes when the port is taken.
        if (!listener.bind(port))
            return false;
        {
            std::lock_guard lock(state.mutex);
            // Resuming comes before run, so a stop that let held replies go does not keep later
            // replies from being held.
            faults.resumeHolding();
        }
        return listener.run();
    }

    void stopListening()
    {
        {
            // A held reply keeps a server thread busy; the server joins its threads
            // on the way out, so let held replies go first.
            std::lock_guard lock(state.mutex);
            faults.releaseForStop();
        }
        listener.stop();
    }

    SimState state;
    ServiceLogin login;
    FaultInjector faults;
    ReplyBuilder replies;
    AutomaticVisitors automatic;
    BusySite busySite;
    OperatorScripts scripts;
    RequestDispatcher dispatcher;
    HttpListener listener;
};

SimService::SimService(SimServiceOptions options) : d(std::make_unique<Impl>(std::move(options)))
{
}

SimService::~SimService()
{
    // Stopping here makes the server threads finish before any member they use is destroyed.
    stop();
}

bool SimService::start(int port)
{
    // Stopping first lets start be called again, for example on a new port.
    stop();
    return d->listen(port);
}

void SimService::stop()
{
    stopAutomatic();
    d->stopListening();
}

int SimService::port() const
{
    return d->listener.port();
}

QString SimService::scriptAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port()) + d->scripts.folderPath();
}

QString SimService::operatorId() const
{
    return d->state.options.operatorId;
}

QString SimService::password() const
{
    return d->state.options.password;
}

QString SimService::credentialText() const
{
    // The credential is hex digits, so Latin-1 is exact.
    return QString::fromLatin1(d->login.credential());
}

void SimService::refuseConnections()
{
    d->stopListening();
}

bool SimService::acceptConnections()
{
    // Listening again on the last port keeps the script address the program was given.
    if (d->listener.isListening())
        return true;
    return d->listen(d->listener.port());
}

QDateTime SimService::serviceTime() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.clock.now();
}

QString SimService::timestamp(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime t = time.time();
    // Fourteen digits with no separators: the year padded to four digits, then month, day, hour,
    // minute and second, two digits each. The time zone is ignored, so 9:05:03 ends in "090503".
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d%.2d", date.year(), date.month(), date.day(), t.hour(),
                             t.minute(), t.second());
}

void SimService::setServiceTime(const QDateTime &time)
{
    std::lock_guard lock(d->state.mutex);
    d->state.clock.setTime(time);
}

void SimService::advanceServiceTime(std::chrono::seconds by)
{
    std::lock_guard lock(d->state.mutex);
    d->state.clock.advance(by);
}

QString SimService::addVisitor(SimVisitor visitor)
{
    std::lock_guard lock(d->state.mutex);
    return d->state.roster.add(std::move(visitor));
}

bool SimService::addPage(const QString &sessionId, const QString &url, const QDateTime &time, const QString &timeOn)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    if (e)
        d->state.roster.addPage(*e, url, time, timeOn);
    // False means no visitor has that session id; nothing changes then.
    return e != nullptr;
}

bool SimService::removeVisitor(const QString &sessionId)
{
    std::lock_guard lock(d->state.mutex);
    return d->state.roster.remove(sessionId);
}

int SimService::raiseChatRequest(const QString &sessionId, const QString &name, const QString &email,
                                 const QString &question)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    // An unknown session gives 0, the same value that means no request in the reply.
    return e ? d->state.roster.raiseChatRequest(*e, name, email, question) : 0;
}

int SimService::startChat(const QString &sessionId, std::optional<int> chatId)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    if (!e)
        return 0;
    d->state.roster.openChat(*e, chatId);
    // Returns the id the visitor holds after openChat, which is not necessarily the one passed in.
    return e->visitor.chatId;
}

bool SimService::endChat(const QString &sessionId)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    if (e)
        d->state.roster.endChat(*e);
    return e != nullptr;
}

bool SimService::addVisitorPhrase(const QString &sessionId, const QString &text, const QDateTime &time)
{
    std::lock_guard lock(d->state.mutex);
    // Author 0 is the visitor, matching the author list written into each reply.
    return d->state.roster.addChatLine(sessionId, 0, text, time);
}

bool SimService::addOperatorPhrase(const QString &sessionId, const QString &text, const QDateTime &time)
{
    std::lock_guard lock(d->state.mutex);
    return d->state.roster.addChatLine(sessionId, d->state.roster.operatorAuthorId(), text, time);
}

bool SimService::setVisitorTyping(const QString &sessionId, bool typing)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    if (e)
        e->visitor.visitorTyping = typing;
    return e != nullptr;
}

bool SimService::setVisitorCharset(const QString &sessionId, const QString &charset)
{
    std::lock_guard lock(d->state.mutex);
    VisitorEntry *e = d->state.roster.find(sessionId);
    if (e)
        e->visitor.charset = charset;
    return e != nullptr;
}

std::vector<SimVisitor> SimService::visitors() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.roster.snapshot();
}

std::optional<SimVisitor> SimService::visitor(const QString &sessionId) const
{
    std::lock_guard lock(d->state.mutex);
    if (const VisitorEntry *e = d->state.roster.find(sessionId))
        return e->visitor;
    return std::nullopt;
}

void SimService::startAutomatic(int count)
{
    // Called without the state lock, unlike the other setters.
    d->automatic.start(count);
}

void SimService::stopAutomatic()
{
    d->automatic.stop();
}

void SimService::startBusyScenario(const SimBusyOptions &options)
{
    std::lock_guard lock(d->state.mutex);
    d->busySite.start(options);
}

void SimService::stopBusyScenario()
{
    std::lock_guard lock(d->state.mutex);
    d->busySite.stop();
}

int SimService::requestsInProgress() const
{
    // The counter is atomic and read without the lock, so it can be checked while a held reply
    // keeps the mutex in use.
    return d->state.requestsInProgress;
}

int SimService::operatorStatus() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.reports.operatorStatus;
}

void SimService::setOperatorStatus(int status)
{
    std::lock_guard lock(d->state.mutex);
    d->state.reports.operatorStatus = status;
}

std::vector<SimPush> SimService::pushes() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.reports.pushes;
}

QList<int> SimService::typingChatIds() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.reports.typingChatIds;
}

QByteArray SimService::lastClientTimestamp() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.reports.lastClientTimestamp;
}

QStringList SimService::serviceSessions() const
{
    std::lock_guard lock(d->state.mutex);
    return d->login.sessions();
}

void SimService::expireServiceSessions()
{
    std::lock_guard lock(d->state.mutex);
    d->login.expireSessions();
}

std::vector<SimRequest> SimService::requests() const
{
    std::lock_guard lock(d->state.mutex);
    return d->state.requests;
}

void SimService::clearRequests()
{
    std::lock_guard lock(d->state.mutex);
    d->state.requests.clear();
}

bool SimService::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->state.mutex);
    // respond notifies changed after each recorded request; the predicate guards against spurious
    // wakeups and gives false if fewer than n arrived before the timeout.
    return d->state.changed.wait_for(lock, timeout, [&] { return d->state.requests.size() >= n; });
}

void SimService::injectFault(SimFault fault, FaultMode mode, SimScript script)
{
    if (fault == SimFault::DecompressionBomb)
        decompressionBomb(); // made here, so that the reply itself goes out at once
    std::lock_guard lock(d->state.mutex);
    d->faults.addFault(fault, mode, script);
}

void SimService::injectErrorReply(const QString &text, FaultMode mode)
{
    std::lock_guard lock(d->state.mutex);
    d->faults.addErrorReply(text, mode);
}

void SimService::holdReplies(std::chrono::milliseconds holdFor, FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->state.mutex);
    d->faults.addHold(holdFor, false, mode, script);
}

void SimService::holdRepliesUntilReleased(FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->state.mutex);
    // A zero duration together with the true flag means holding until releaseHeldReplies is
    // called.
    d->faults.addHold(std::chrono::milliseconds(0), true, mode, script);
}

void SimService::trickleReplies(std::chrono::milliseconds perByte, FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->state.mutex);
    d->faults.addTrickle(perByte, mode, script);
}

int SimService::heldReplies() const
{
    std::lock_guard lock(d->state.mutex);
    return d->faults.heldReplies();
}

bool SimService::waitForHeldReply(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->state.mutex);
    // The lock is passed on so the wait can release it while other threads add held replies.
    return d->faults.waitForHeldReply(lock, timeout);
}

void SimService::releaseHeldReplies()
{
    std::lock_guard lock(d->state.mutex);
    d->faults.releaseHeldReplies();
}

void SimService::clearFaults()
{
    std::lock_guard lock(d->state.mutex);
    d->faults.clear();
}

void SimService::setReplyCookies(SimScript script, const QList<QByteArray> &setCookieValues)
{
    std::lock_guard lock(d->state.mutex);
    d->login.setReplyCookies(script, setCookieValues);
}

} // namespace simservice
