/*
 * Answers the operator's requests to the simulated service. scriptFor maps a POST path under the
 * configured folder to a script. answerPoll checks the login, records what the program reported in
 * the poll's fields, and advances the busy site before building the poll document.
 * answerOperatorRequest handles accept, initiate and phrase requests, and refuses with 401 and a
 * Basic challenge when the request is not authorised. Changes go to the roster and reports in
 * SimState, and are passed to AutomaticVisitors so that invented visitors can react.
 */
#include "operator_scripts.h"

#include "simservice/automatic_visitors.h"
#include "simservice/busy_site.h"
#include "simservice/fault_injector.h"
#include "simservice/reply_builder.h"
#include "simservice/service_login.h"
#include "simservice/service_text.h"
#include "simservice/sim_state.h"

#include <httplib.h>

namespace simservice {

namespace {

std::optional<int> toInt(const QByteArray &text)
{
    // Surrounding whitespace is ignored, and empty or non-numeric text gives nullopt rather than
    // 0, so callers can skip bad fields.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

OperatorScripts::OperatorScripts(SimState &state, ServiceLogin &login, ReplyBuilder &replies,
                                 AutomaticVisitors &automatic, BusySite &busySite)
    : m_state(state), m_login(login), m_replies(replies), m_automatic(automatic), m_busySite(busySite)
{
}

QString OperatorScripts::folderPath() const
{
    // Normalises the folder, so " site/ " and "/site//" both give "/site", while an empty or
    // all-slash folder gives "" and puts the scripts directly under "/op/".
    QString f = m_state.options.folder.trimmed();
    while (f.endsWith(QLatin1Char('/')))
        f.chop(1);
    if (!f.isEmpty() && !f.startsWith(QLatin1Char('/')))
        f.prepend(QLatin1Char('/'));
    return f;
}

SimScript OperatorScripts::scriptFor(const QByteArray &method, const QByteArray &path) const
{
    // Non-POST requests map to Other, and takeFaults never applies a fault to Other.
    if (method != "POST")
        return SimScript::Other;
    const QByteArray base = folderPath().toUtf8() + "/op/";
    if (path == base + "b.php")
        return SimScript::Poll;
    if (path == base + "accept.php")
        return SimScript::Accept;
    if (path == base + "initiate.php")
        return SimScript::Initiate;
    if (path == base + "sayphrase.php")
        return SimScript::SayPhrase;
    return SimScript::Other;
}

QByteArray OperatorScripts::answerPoll(const SimRequest &request, const ReplyFaults &faults,
                                       httplib::Response &response)
{
    const auto reply = [&](const QByteArray &xml) {
        ReplyBuilder::setPollBody(response, xml, faults);
        return xml;
    };
    // An injected error reply comes before the login check, so it is returned even to a poll whose
    // login would be refused.
    if (faults.errorText)
        return reply(ReplyBuilder::errorDocument(*faults.errorText));
    const ServiceLogin::PollLogin login = m_login.checkPoll(request);
    if (login.refusal)
        return reply(ReplyBuilder::errorDocument(*login.refusal));
    if (!login.setCookie.empty())
        response.set_header("Set-Cookie", login.setCookie);
    // Fields are applied and the busy site advanced before the document is built, so the reply
    // reflects the state this poll leaves.
    applyPollFields(request);
    m_busySite.advance();
    return reply(m_replies.pollDocument(faults));
}

void OperatorScripts::applyPollFields(const SimRequest &r)
{
    ProgramReports &reports = m_state.reports;
    // The typing list is rebuilt on every poll, so a chat counts as typing only while each poll
    // keeps naming it; CTypeVars is excluded from the CType match.
    reports.typingChatIds.clear();
    for (const auto &[name, value] : r.fields) {
        if (name.startsWith("CType") && name != "CTypeVars") {
            if (const auto id = toInt(value))
                reports.typingChatIds.append(*id);
        } else if (name.startsWith("SUUrl")) {
            // Each SUUrl field pairs with the SUSid field of the same suffix, so SUUrl3 pairs with
            // SUSid3. The push is recorded even for an unknown session id, but only a known
            // visitor is passed to onPagePushed.
            const QByteArray sid = r.field("SUSid" + name.mid(5));
            reports.pushes.push_back({fromCodePage(value), fromCodePage(sid)});
            if (VisitorEntry *e = m_state.roster.find(fromCodePage(sid)))
                m_automatic.onPagePushed(*e, fromCodePage(value));
        } else if (name == "SetOperatorStatus") {
            if (const auto status = toInt(value))
                reports.operatorStatus = *status;
        } else if (name == "ts") {
            reports.lastClientTimestamp = value;
        }
    }
}

void OperatorScripts::answerOperatorRequest(const SimRequest &request, httplib::Response &response)
{
    if (!m_login.authorised(request)) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"operator\"");
        response.set_content("Unauthorized", "text/plain");
        return;
    }
    if (request.script == SimScript::Accept) {
        accept(request);
        response.set_content("OK", "text/html");
    } else if (request.script == SimScript::Initiate) {
        initiate(request);
        response.set_content("OK", "text/html");
    } else if (const auto at = sayPhrase(request)) {
        response.set_content(("OK " + SimService::timestamp(*at)).toStdString(), "text/html");
    } else {
        response.status = 400;
        response.set_content("Unknown chat", "text/plain");
    }
}

void OperatorScripts::accept(const SimRequest &r)
{
    VisitorEntry *e = m_state.roster.find(fromCodePage(r.field("session")));
    // A chat is opened only for a visitor who asked for one and is not already chatting; repeated
    // or unknown accepts change nothing, yet the caller still answers OK.
    if (e && e->visitor.requestId != 0 && !e->visitor.chatting)
        m_state.roster.openChat(*e);
}

void OperatorScripts::initiate(const SimRequest &r)
{
    QList<QByteArray> ids;
    // Takes "session" and "session" followed by a number, such as session2; a name like sessionX
    // is skipped because toInt fails on its suffix.
    for (const auto &[name, value] : r.fields) {
        if (name == "session")
            ids.append(value);
        else if (name.startsWith("session") && toInt(name.mid(7)))
            ids.append(value);
    }
    for (const QByteArray &id : ids) {
        VisitorEntry *e = m_state.roster.find(fromCodePage(id));
        // Unknown session ids are skipped without any error.
        if (!e)
            continue;
        e->visitor.invited = true;
        m_automatic.onInvited(*e);
    }
}

std::optional<QDateTime> OperatorScripts::sayPhrase(const SimRequest &r)
{
    const auto chatId = toInt(r.field("chatid"));
    VisitorEntry *e = chatId ? m_state.roster.findChat(*chatId) : nullptr;
    if (!e)
        return std::nullopt;
    const QDateTime at =
        m_state.roster.addPhrase(*e, m_state.roster.operatorAuthorId(), fromCodePage(r.field("phrase")));
    // The operator's line refreshes the visitor's chat activity time before the automatic visitor
    // reacts to it.
    e->plan.lastChatActivity = std::chrono::steady_clock::now();
    m_automatic.onOperatorLine(*e);
    return at;
}

} // namespace simservice
