#pragma once

#include "console_view.h"
#include "live_state.h"
#include "service_requests.h"

#include <QString>
#include <QStringList>

#include <functional>

class Clock;
class ReplyReader;

// The chat's requests to the service's operator scripts besides the poll:
// accepting a chat request, invitations, and sending the operator's lines.
// Each runs off the GUI thread; its answer comes back on the GUI thread,
// where the session is looked up again by its id.
class OperatorRequests
{
public:
    OperatorRequests(LiveState &state, ConsoleView &view, const Clock &clock, ReplyReader &reader);

    // Tells the service that the operator accepts the session's chat request.
    // Failures are silent.
    void acceptChatRequest(const QString &sessionId);
    // Invites the selected visitor ("Initiate a chat"); with nobody selected
    // the operator is told so.
    void inviteSelectedVisitor();
    // Sends every queued automatic invitation in one request.
    void inviteQueuedVisitors();
    // Sends the operator's line to the chat of the session with this id:
    // `lines` as the input box divides the text. The local line reads as
    // the poll will bring it back: the HTML sent, read as the service's
    // text (its dashes, quotes and breaks at the wrap included), so that the
    // next poll finds it already shown. `done` reports Sent once the service
    // took the line (it is then in the chat, unless the visitor left
    // meanwhile), Refused at once when the last reply holds no chat for the
    // session (nothing is sent), Failed when the request failed. `done` may
    // run after the chat window has gone: callers hold their window through
    // a QPointer.
    struct SendOutcome
    {
        enum Result { Sent, Refused, Failed } result = Refused;
    };
    void sendPhrase(const QString &sessionId, int chatId, const QStringList &lines,
                    std::function<void(SendOutcome)> done);
    // Requests still running.
    int running() const { return m_serviceRequests.running(); }
    // Stops every request and waits for its thread; no answer follows.
    void abortAllAndWait() { m_serviceRequests.abortAllAndWait(); }

private:
    // Posts an accept, invite or send request; the cookies its reply sets
    // are kept like the poll's, then `done` (may be empty) runs.
    void postOperatorScript(HttpRequest request, std::function<void(const HttpResponse &)> done);

    LiveState &m_state;
    ConsoleView &m_view;
    const Clock &m_clock;
    ReplyReader &m_reader;

    SessionList &m_sessions;
    QStringList &m_inviteList;
    const Charset &m_charSet;
    const QString &m_serviceSessionId;
    const int &m_hourOffset;
    const bool &m_closing;

    ServiceRequests m_serviceRequests;
};
