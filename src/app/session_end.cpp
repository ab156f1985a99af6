#include "session_end.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};
// Signals caught by the handler, and how many of them an event loop has
// taken up: taken up only after their bytes were read, so that a signal is
// never counted as taken up before its byte is gone. A lock-free atomic may
// be changed from a signal handler.
std::atomic<unsigned> signalsCaught{0};
std::atomic<unsigned> signalsTakenUp{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void onTerminationSignal(int)
{
    const int saved = errno;
    signalsCaught.fetch_add(1);
    const char byte = 1;
    // Non-blocking: a full socket already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(signalSockets[1], &byte, 1);
    errno = saved;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

bool SessionEndSignals::installHandlers()
{
    if (signalSockets[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
            signalSockets[0] = signalSockets[1] = -1;
            return false;
        }
        ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);
    }
    setHandler(SIGTERM, onTerminationSignal);
    setHandler(SIGINT, onTerminationSignal);
    return true;
}

void SessionEndSignals::removeHandlers()
{
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
}

bool SessionEndSignals::pending()
{
    return signalsCaught.load() != signalsTakenUp.load();
}

SessionEndSignals::SessionEndSignals(QObject *parent)
    : QObject(parent)
{
    if (signalSockets[0] < 0)
        return;
    m_notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Every byte waiting is one signal; the session ends once.
        char bytes[16];
        bool caught = false;
        while (::read(signalSockets[0], bytes, sizeof bytes) > 0)
            caught = true;
        if (caught) {
            signalsTakenUp.store(signalsCaught.load());
            emit sessionEnded();
        }
    });
}

SessionEndSignals::~SessionEndSignals() = default;
