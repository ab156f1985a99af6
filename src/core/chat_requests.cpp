// The chat's requests to the service: accepting a request, invitations and
// sending the operator's lines.
#include "console_core.h"

#include "service_requests.h"

void ConsoleCore::AcceptChatRequest(const QString &) {}
void ConsoleCore::actInviteForChatExecute() {}
void ConsoleCore::actInviteForChatListExecute() {}
void ConsoleCore::sendPhrase(const QString &, int, const QStringList &, const QString &,
                             std::function<void(SendOutcome)> done)
{
    if (done)
        done(SendOutcome{});
}
int ConsoleCore::serviceRequestsRunning() const
{
    return m_serviceRequests ? m_serviceRequests->running() : 0;
}
