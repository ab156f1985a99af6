// The chat's requests to the service: accepting a request, invitations and
// sending the operator's lines. Each runs off the GUI thread; its answer comes
// back here, where the session is looked up again by its id, since the poll
// may have removed it while the request was under way.
#include "operator_requests.h"

#include "reply_reader.h"

#include "md5.h"
#include "text_to_html.h"
#include "text_utils.h"

#include "platform/clock.h"
#include "platform/codec.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QString InvitationCaption = QStringLiteral("Chat request");

// A request to one of the operator scripts, with the settings every request
// shares and the operator's Basic authentication.
HttpRequest operatorScriptRequest(const LiveState &state, const char *script, FormFields fields)
{
    HttpRequest request;
    request.url = "http://" + Codec::toLocal8(state.settings.ServerName) + "/op/" + script;
    request.fields = std::move(fields);
    state.applyHttpSettings(request);
    const LiveState::Credentials credentials = state.readCredentials();
    request.basicAuthUser = Codec::toLocal8(credentials.userId);
    request.basicAuthPassword = credentialText(credentials.password).toLower().toLatin1();
    return request;
}

// The operator's author id in chat lines: the number after the first "-" of
// the operator id, or the whole id when it has none. Nothing when that part
// is not a decimal number.
std::optional<int> operatorAuthorId(const QString &operatorId)
{
    const qsizetype dash = operatorId.indexOf(QLatin1Char('-'));
    const QString digits = dash >= 0 ? operatorId.mid(dash + 1) : operatorId;
    bool ok = false;
    const int id = digits.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return id;
}

// The client reads the reply as 7-bit text: the high bit of every byte is
// cleared.
QString asciiText(QByteArray bytes)
{
    for (char &c : bytes)
        c = char(uchar(c) & 0x7F);
    return QString::fromLatin1(bytes);
}

// The reply to a line sent: its last 14 characters are the timestamp the
// service gave the line (a shorter reply is taken whole).
constexpr qsizetype TimestampLength = 14;
// Far more than a timestamp reply needs; a larger one is a failure.
constexpr qsizetype MaxSayPhraseReply = 64 * 1024;

} // namespace

OperatorRequests::OperatorRequests(LiveState &state, ConsoleView &view, const Clock &clock, ReplyReader &reader)
    : m_state(state)
    , m_view(view)
    , m_clock(clock)
    , m_reader(reader)
    , m_sessions(state.sessions)
    , m_inviteList(state.inviteList)
    , m_charSet(state.charSet)
    , m_serviceSessionId(state.serviceSessionId)
    , m_hourOffset(state.hourOffset)
    , m_closing(state.closing)
{
}

void OperatorRequests::postOperatorScript(HttpRequest request, std::function<void(const HttpResponse &)> done)
{
    // The program's cookies go along only while no service session is held,
    // as with the poll: once held, the session id travels in the poll's
    // address alone.
    if (m_serviceSessionId.isEmpty())
        request.cookies = m_state.cookies.liveCookies(m_clock.monotonicMSecs());
    m_serviceRequests.post(std::move(request), [this, done = std::move(done)](const HttpResponse &response) {
        // The program has one cookie store, shared by every request. While
        // a service session is held its id travels in the poll's address
        // alone, and these requests do not carry it: a session cookie their
        // reply sets names another session, and must not replace the one
        // held.
        QList<SetCookie> received = response.setCookies;
        if (!m_serviceSessionId.isEmpty())
            received.removeIf([](const SetCookie &cookie) { return cookie.name == "PHPSESSID"; });
        m_state.cookies.store(received, m_clock.monotonicMSecs());
        if (done)
            done(response);
    });
}

void OperatorRequests::acceptChatRequest(const QString &sessionId)
{
    // The visitor may have left while the operator made up their mind.
    if (m_closing || sessionId.isEmpty() || !m_sessions.findSession(sessionId))
        return;
    // The chat that follows arrives with a later poll; the reply says nothing
    // and a failure is not reported. The request holds only the id, so a
    // session removed meanwhile is never touched.
    postOperatorScript(operatorScriptRequest(m_state, "accept.php", {{"session", Codec::toLocal8(sessionId)}}), {});
}

void OperatorRequests::inviteSelectedVisitor()
{
    const Session *selected = m_state.selected;
    if (!selected) {
        m_view.showInformation(QStringLiteral("Can not initiate a chat, because\n\rthere is nobody at your website!"));
        return;
    }
    if (m_closing)
        return;
    const QString sessionId = selected->SessionId;
    postOperatorScript(
        operatorScriptRequest(m_state, "initiate.php", {{"session", Codec::toLocal8(sessionId)}}),
        [this, sessionId](const HttpResponse &response) {
            if (!response.ok)
                return; // silent: nothing changes, the operator may try again
            Session *session = m_sessions.findSession(sessionId);
            if (!session)
                return; // the visitor left while the request was under way
            session->Invited = true;
            m_reader.ensureChat(*session);
            Chat &chat = *session->Chat;
            chat.ChatId = 0;
            auto line = std::make_unique<Phrase>();
            line->Timestamp = DateTimeToTimestamp(m_clock.now(), m_hourOffset);
            line->Author = -1;
            chat.Authors.append(QStringLiteral("-1=System Event"));
            line->Text = QStringLiteral(">>> Operator send a chat request to visitor");
            chat.Phrases.Add(std::move(line));
            // An open window is left alone: it shows the line at its next
            // refresh.
            if (chat.Window)
                return;
            ChatView *window = m_reader.makeChatWindow(*session, -1, InvitationCaption);
            if (!window)
                return;
            window->showMinimizedWindow();
            window->refreshChat();
            // Nothing to say until the visitor accepts; the first lines of
            // the chat enable the box again.
            window->setTextBoxEnabled(false);
            // The refresh captions the window with the visitor's name, which
            // is not known yet.
            window->setCaption(InvitationCaption);
        });
}

void OperatorRequests::inviteQueuedVisitors()
{
    // The list is emptied before the request, whatever its outcome: the
    // sessions keep their invited flag and are not queued again.
    const QStringList ids = std::exchange(m_inviteList, {});
    if (ids.isEmpty() || m_closing)
        return;
    FormFields fields;
    for (qsizetype i = 0; i < ids.size(); ++i)
        fields.append({"session" + QByteArray::number(i), Codec::toLocal8(ids[i])});
    fields.append({"SessionCount", QByteArray::number(ids.size())});
    postOperatorScript(operatorScriptRequest(m_state, "initiate.php", std::move(fields)), {});
}

void OperatorRequests::sendPhrase(const QString &sessionId, int chatId, const QStringList &lines,
                             std::function<void(SendOutcome)> done)
{
    const auto report = [done = std::move(done)](SendOutcome::Result result) {
        if (done)
            done(SendOutcome{result});
    };
    // Until the visitor's chat is in the last reply there is nobody to talk
    // to: nothing is sent and the operator keeps the text.
    if (!m_state.replyTree.statusOfSession(sessionId).hasChat) {
        report(SendOutcome::Refused);
        return;
    }
    if (m_closing) {
        report(SendOutcome::Failed);
        return;
    }

    // Every line goes through the translation in force, then becomes HTML;
    // an empty box is one empty line.
    const QStringList sentLines = lines.isEmpty() ? QStringList{QString()} : lines;
    QStringList html;
    html.reserve(sentLines.size());
    TextToHtml converter;
    for (const QString &line : sentLines) {
        converter.TextToEncode = TranslateText(line, m_charSet.OutgoingTable);
        converter.Convert();
        html.append(converter.HTMLCode());
    }
    const QString phrase = html.join(QStringLiteral("<br />"));
    // The service stores this HTML and the poll brings it back as its plain
    // text (with typographic dashes, the lines broken where the box wrapped
    // them): the local line is that text, so that the poll finds it shown.
    const QString shownText = GetTextFromHTMLEntities(phrase);
    FormFields fields{{"chatid", QByteArray::number(chatId)}, {"phrase", Codec::toLocal8(phrase)}};
    HttpRequest request = operatorScriptRequest(m_state, "sayphrase.php", std::move(fields));
    request.maxBodyBytes = MaxSayPhraseReply;
    // The operator id as it stands now names the line's author; a bad one
    // fails the send, though only after the service has the line.
    const std::optional<int> author = operatorAuthorId(m_state.readCredentials().userId);

    postOperatorScript(std::move(request), [this, sessionId, shownText, author, report](const HttpResponse &response) {
        if (!response.ok || !author) {
            report(SendOutcome::Failed);
            return;
        }
        const QString reply = asciiText(response.body);
        Phrase line;
        line.Author = *author;
        line.Timestamp = reply.right(TimestampLength);
        line.Text = shownText;
        // The service has the line whatever happened here meanwhile: if the
        // visitor has left or the chat has gone, there is nothing to show it
        // in, and the send still counts as done.
        Session *session = m_sessions.findSession(sessionId);
        Chat *chat = session ? session->Chat.get() : nullptr;
        if (chat) {
            // A poll that ran meanwhile may have brought the line already.
            if (!chat->hasPhrase(line))
                chat->Phrases.Add(std::make_unique<Phrase>(line));
            if (chat->Window)
                chat->Window->refreshChat();
        }
        report(SendOutcome::Sent);
    });
}
