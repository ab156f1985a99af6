#pragma once

#include "simservice/sim_service.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simservice {

class RandomSource;

// The operator's login and the cookies: the poll logs in with the operator id
// and the MD5 of the password and gets a service session in the "PHPSESSID"
// cookie; the other three scripts take HTTP Basic authentication; and tests
// may have further cookies set with every reply of a script. Not thread-safe:
// called with the service's state lock held.
class ServiceLogin {
public:
    ServiceLogin(const SimServiceOptions &options, RandomSource &random);

    QByteArray credential() const { return m_credential; } // lower-case hex MD5 of the password

    struct PollLogin {
        std::optional<QString> refusal; // the text of the "error" reply
        std::string setCookie;          // a new service session's cookie, else empty
    };
    // A poll with a "PHPSESSID" in its query must name a live service session;
    // one without it logs in with its "user" and "pass" fields.
    PollLogin checkPoll(const SimRequest &request);
    bool authorised(const SimRequest &request) const; // Basic authentication

    QStringList sessions() const { return m_sessions; }
    void expireSessions() { m_sessions.clear(); }

    QList<QByteArray> replyCookies(SimScript script) const; // the "Set-Cookie" values
    void setReplyCookies(SimScript script, const QList<QByteArray> &setCookieValues);

private:
    const QByteArray m_operatorId; // in the code page
    const QByteArray m_credential;
    RandomSource &m_random;
    QStringList m_sessions;
    std::vector<std::pair<SimScript, QList<QByteArray>>> m_replyCookies;
};

} // namespace simservice
