#pragma once

#include <QByteArray>

#include <chrono>

namespace httplib {
struct Request;
struct Response;
}

namespace simservice {

class FaultInjector;
class OperatorScripts;
class ServiceLogin;
struct SimState;

// Takes each request the HTTP server hands over, on the server's threads:
// records it, tells the observers, applies the injected faults (holds, error
// statuses, trickles) and the reply cookies, and has the script answer.
class RequestDispatcher {
public:
    RequestDispatcher(SimState &state, FaultInjector &faults, ServiceLogin &login, OperatorScripts &scripts);

    // Takes the state lock itself.
    void handle(const httplib::Request &request, httplib::Response &response, const QByteArray &body);

private:
    // Answers the request; gives the trickle of its reply, 0 for none.
    std::chrono::milliseconds respond(const httplib::Request &request, httplib::Response &response,
                                      const QByteArray &body);

    SimState &m_state;
    FaultInjector &m_faults;
    ServiceLogin &m_login;
    OperatorScripts &m_scripts;
};

} // namespace simservice
