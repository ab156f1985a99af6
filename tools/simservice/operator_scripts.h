#pragma once

#include "simservice/sim_service.h"

#include <optional>

namespace httplib {
struct Response;
}

namespace simservice {

class AutomaticVisitors;
class BusySite;
class ReplyBuilder;
class ServiceLogin;
struct ReplyFaults;
struct SimState;

// The service's four operator scripts under the folder's "/op/": the poll
// "b.php" (log in, take what the program reports, answer with the visitors),
// and "accept.php", "initiate.php" and "sayphrase.php" behind Basic
// authentication. Answers are called with the state lock held.
class OperatorScripts {
public:
    OperatorScripts(SimState &state, ServiceLogin &login, ReplyBuilder &replies, AutomaticVisitors &automatic,
                    BusySite &busySite);

    QString folderPath() const; // "/site" style: one leading slash, none at the end
    SimScript scriptFor(const QByteArray &method, const QByteArray &path) const;

    // Gives the XML document of the reply.
    QByteArray answerPoll(const SimRequest &request, const ReplyFaults &faults, httplib::Response &response);
    // Accept, initiate or sayphrase.
    void answerOperatorRequest(const SimRequest &request, httplib::Response &response);

private:
    void applyPollFields(const SimRequest &request);
    void accept(const SimRequest &request);
    void initiate(const SimRequest &request);
    std::optional<QDateTime> sayPhrase(const SimRequest &request); // the line's time; none: unknown chat

    SimState &m_state;
    ServiceLogin &m_login;
    ReplyBuilder &m_replies;
    AutomaticVisitors &m_automatic;
    BusySite &m_busySite;
};

} // namespace simservice
