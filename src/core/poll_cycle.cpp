/*
 * Drives the console's poll loop: the timer fires pollNow, which stops the timer so that a stopped
 * timer marks a running cycle, builds one HTTP request from the live state on the GUI thread and
 * hands it to the PollWorker. When the worker's finished signal arrives, onRequestFinished settles
 * the request's effects (cookies, carried commands and pushes, error count, traffic), then applies
 * the parsed reply through the reply tree and the reply reader, and endCycle restarts the timer.
 * The members naming live-state fields are references into LiveState, so every change made here is
 * at once the console's state. chooseStatus and pushUrl fill queues that the next request carries.
 */
#include "poll_cycle.h"

#include "md5.h"
#include "poll_worker.h"
#include "reply_reader.h"
#include "sound_player.h"
#include "text_utils.h"

#include "platform/clock.h"
#include "platform/codec.h"

#include <QFileInfo>

namespace {

// The poll timer's interval for a refresh interval: seconds below 1000,
// milliseconds from there on.
int refreshIntervalMs(int refreshInterval)
{
    // The threshold picks the unit: 30 gives 30000 ms, 999 gives 999000 ms, and 1500 stays 1500
    // ms.
    return refreshInterval < 1000 ? refreshInterval * 1000 : refreshInterval;
}

// The status bar's text for a failed request.
QString failureText(const QString &errorText)
{
    // Matched by substring in this order; any other error text is shown unchanged.
    if (errorText.contains(QStringLiteral("refused")))
        return QStringLiteral("Connection refused");
    if (errorText.contains(QStringLiteral("404")))
        return QStringLiteral("Brightquill not found (404)");
    return errorText;
}

} // namespace

// Each reference binds to the matching LiveState field, so the state must outlive the cycle; the
// worker is a QObject child of the cycle.
PollCycle::PollCycle(LiveState &state, ConsoleView &view, const Clock &clock, SoundPlayer &sounds,
                     ReplyReader &reader, Console &console, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_view(view)
    , m_clock(clock)
    , m_sounds(sounds)
    , m_reader(reader)
    , m_console(console)
    , m_database(state.database)
    , m_statistics(state.statistics)
    , m_settings(state.settings)
    , m_sessions(state.sessions)
    , m_pushQueue(state.pushQueue)
    , m_pendingCommands(state.pendingCommands)
    , m_replyTree(state.replyTree)
    , m_replyNumber(state.replyNumber)
    , m_replyAnswersLogin(state.replyAnswersLogin)
    , m_recordedInReply(state.recordedInReply)
    , m_cookies(state.cookies)
    , m_serviceSessionId(state.serviceSessionId)
    , m_lastServiceTime(state.lastServiceTime)
    , m_serviceClock(state.serviceClock)
    , m_hourOffset(state.hourOffset)
    , m_errorCount(state.errorCount)
    , m_operatorStatus(state.operatorStatus)
    , m_repeatPoll(state.repeatPoll)
    , m_closing(state.closing)
    , m_selected(state.selected)
    , m_currentFilter(state.currentFilter)
    , m_worker(new PollWorker(this))
{
    // The interval until the first applied reply or applyRefreshInterval sets another.
    m_pollTimer.setInterval(15000);
    connect(&m_pollTimer, &QTimer::timeout, this, &PollCycle::pollNow);
    connect(m_worker, &PollWorker::finished, this, &PollCycle::onRequestFinished);
}

PollCycle::~PollCycle() = default;

void PollCycle::start()
{
    // While closing the timer stays stopped, so pollNow also returns at its first check.
    if (m_closing)
        return;
    m_pollTimer.start();
    // pollNow runs only with the timer active, which is why the timer is started first.
    pollNow();
}

void PollCycle::stop()
{
    // The timer stops first so that no timeout begins a new cycle while the worker is awaited.
    m_pollTimer.stop();
    m_worker->abortAndWait();
}

bool PollCycle::requestRunning() const
{
    return m_worker->isRunning();
}

void PollCycle::pollNow()
{
    // An inactive timer means a cycle is already running (or the poll is stopped), so a second
    // call is ignored.
    if (!m_pollTimer.isActive())
        return;
    m_pollTimer.stop();
    // Offline sends nothing: the cycle ends at once and the restarted timer keeps checking, until
    // chooseStatus sets another status.
    if (m_operatorStatus == StatusOffline) {
        endCycle();
        return;
    }
    startRequest();
}

void PollCycle::endCycle()
{
    // Restarting also restarts the count with the interval now set.
    if (!m_closing)
        m_pollTimer.start();
    // Emitted on every end, also while closing, when the timer stays stopped.
    emit pollCycleFinished();
}

void PollCycle::startRequest()
{
    if (m_closing) {
        endCycle();
        return;
    }
    // Cleared before the request is built, so only a status chosen after this point asks for
    // another request.
    m_repeatPoll = false;
    HttpRequest request = buildPollRequest();
    if (!m_worker->start(std::move(request))) {
        endCycle(); // cannot happen while the timer guards the cycle; never stall it
        return;
    }
}

// Fields go in this order: typing marks, URL pushes, queued command lines, login, then the last
// service time.
HttpRequest PollCycle::buildPollRequest()
{
    HttpRequest request;
    FormFields &fields = request.fields;

    // Typing marks: chats whose window holds text not yet sent, last session first.
    int typing = 0;
    // Example: with three sessions where sessions 2 and 0 hold unsent text, the fields are CType0
    // = chat id of session 2, CType1 = chat id of session 0, and CTypeVars = 2.
    for (int i = m_sessions.count() - 1; i >= 0; --i) {
        const Chat *chat = m_sessions.at(i)->Chat.get();
        if (chat && chat->Window && chat->Window->hasUnsentText()) {
            fields.append({"CType" + QByteArray::number(typing), QByteArray::number(chat->ChatId)});
            ++typing;
        }
    }
    if (typing > 0)
        fields.append({"CTypeVars", QByteArray::number(typing)});

    // The count carried is fixed here; pushes queued while the request runs lie beyond it and stay
    // for the next request.
    m_carriedPushes = m_pushQueue.count();
    for (int i = 0; i < m_pushQueue.count(); ++i) {
        const SendUrl *push = m_pushQueue.at(i);
        fields.append({"SUUrl" + QByteArray::number(i), Codec::toLocal8(push->Url)});
        fields.append({"SUSid" + QByteArray::number(i), Codec::toLocal8(push->SessionId)});
    }
    if (m_carriedPushes > 0)
        fields.append({"SUCountVars", QByteArray::number(m_carriedPushes)});

    m_carriedCommands = m_pendingCommands.size();
    for (const QString &line : std::as_const(m_pendingCommands)) {
        const QByteArray bytes = Codec::toLocal8(line);
        // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c"; a line without "="
        // goes as a name with an empty value.
        const qsizetype eq = bytes.indexOf('=');
        if (eq < 0)
            fields.append({bytes, QByteArray()});
        else
            fields.append({bytes.left(eq), bytes.mid(eq + 1)});
    }

    // With no service session id the request logs in; clearing the time keeps the "ts" field out
    // of a login.
    m_requestLogsIn = m_serviceSessionId.isEmpty();
    if (m_requestLogsIn) {
        const LiveState::Credentials credentials = m_state.readCredentials();
        fields.append({"user", Codec::toLocal8(credentials.userId)});
        fields.append({"pass", credentialText(credentials.password).toLower().toLatin1()});
        m_lastServiceTime = DateTime();
    }
    // "ts" is sent only once a reply has supplied a service time.
    if (!m_lastServiceTime.isNull())
        fields.append({"ts", DateTimeToTimestamp(m_lastServiceTime, 0).toLatin1()});

    request.url = "http://" + Codec::toLocal8(m_settings.ServerName) + "/op/b.php?";
    m_state.applyHttpSettings(request);

    // The service session id arrives as a cookie of the first reply after a
    // login; from then on it travels only in the address.
    Cookies cookies = m_cookies.liveCookies(m_clock.monotonicMSecs());
    // Once the id is found the cookie store and this request's cookies are emptied, so the request
    // carries the id only in the address.
    for (const auto &cookie : std::as_const(cookies)) {
        if (cookie.first == "PHPSESSID") {
            m_serviceSessionId = QString::fromLatin1(cookie.second);
            m_cookies.clear();
            cookies.clear();
            break;
        }
    }
    if (!m_serviceSessionId.isEmpty())
        request.url += "PHPSESSID=" + formEncode(m_serviceSessionId.toLatin1());
    request.cookies = cookies;
    request.headerLines = {"Accept: text/html, */*", "Accept-Encoding: deflate, gzip, x-gzip, identity"};
    return request;
}

void PollCycle::onRequestFinished(const PollOutcome &outcome)
{
    // Effects apply before the closing and repeat checks, so carried commands and pushes are
    // settled even for a reply that is thrown away.
    applyRequestEffects(outcome);
    if (m_closing) {
        endCycle();
        return;
    }
    if (m_repeatPoll) {
        // A status was chosen while the request ran: its reply is stale.
        emit requestApplied();
        // startRequest clears the repeat flag and the timer stays stopped, so this is the same
        // cycle going on.
        startRequest();
        return;
    }
    // True only while this reply is processed, for readers that must know the reply answers a
    // login.
    m_replyAnswersLogin = m_requestLogsIn;
    // A failed request was already counted by applyRequestEffects, so nothing is parsed for it.
    const bool goOn = outcome.ok && processParsedReply(outcome.document, outcome.parseError, outcome.parseTooLarge);
    m_replyAnswersLogin = false;
    emit requestApplied();
    // A repeat asked for while the reply was applied runs at once in the same cycle.
    if (goOn && m_repeatPoll && !m_closing) {
        startRequest();
        return;
    }
    endCycle();
}

// Parses on the calling thread with the ReplyDocument::MaxElements limit; the failure text and
// size flag go on to processParsedReply.
bool PollCycle::processReply(QByteArrayView xml)
{
    ReplyDocument::ParseError failure;
    std::optional<ReplyDocument> document =
        ReplyDocument::parse(xml.toByteArray(), ReplyDocument::MaxElements, &failure);
    return processParsedReply(document ? std::make_shared<const ReplyDocument>(std::move(*document)) : nullptr,
                              failure.text, failure.tooLarge);
}

bool PollCycle::processParsedReply(std::shared_ptr<const ReplyDocument> document, const QString &parseError,
                                   bool tooLarge)
{
    // Called first on every path, failed replies included.
    m_reader.startReply();
    if (!document) {
        applyFailure(tooLarge ? QStringLiteral("The service sent a reply too large to read (%1)").arg(parseError)
                              : QStringLiteral("The service sent a reply that is not valid XML (%1)").arg(parseError));
        return false;
    }
    if (document->name(ReplyDocument::RootIndex).isEmpty()) {
        // An empty body is no reply: applied, it would remove every visitor.
        applyFailure(QStringLiteral("The service sent an empty reply"));
        return false;
    }
    // Outside the settings dialog an "error" root drops the service session, shows the root's text
    // and ends the cycle.
    if (document->name(ReplyDocument::RootIndex) == QLatin1String("error")) {
        if (!m_view.settingsDialogVisible()) {
            m_state.dropServiceSession();
            m_view.showInformation(document->text(ReplyDocument::RootIndex));
            return false;
        }
        // While the settings dialog is open the operator is not interrupted:
        // the reply's time and status apply, and nobody is removed.
        applyNodes(*document);
        return true;
    }
    // The document moves into the reply tree; applyReply reads it from there and releases it.
    m_replyTree.build(std::move(document));
    return applyReply();
}

void PollCycle::applyRequestEffects(const PollOutcome &outcome)
{
    if (outcome.connected)
        m_view.setConnectionText(QString());
    // Cookies are stored even from a failed request.
    m_cookies.store(outcome.setCookies, m_clock.monotonicMSecs());
    // Only the carried lines go; min guards a list that shrank meanwhile. Example: 3 carried of 5
    // queued leaves the 2 added while the request ran. Commands are dropped whether or not the
    // request succeeded.
    m_pendingCommands.remove(0, std::min(m_carriedCommands, m_pendingCommands.size()));
    m_carriedCommands = 0;
    if (outcome.ok) {
        // Pushes are removed only on success; after a failure the next request carries them again.
        for (qsizetype i = 0; i < m_carriedPushes && !m_pushQueue.isEmpty(); ++i)
            m_pushQueue.remove(0);
        m_errorCount = 0;
    } else {
        applyFailure(outcome.errorText);
    }
    m_carriedPushes = 0;
    if (m_statistics) {
        // 32 bytes are added for each request on top of its body and headers.
        m_statistics->addTraffic(outcome.bodyBytes + outcome.headerBytes + 32);
        saveStatistics();
    }
}

void PollCycle::saveStatistics()
{
    if (m_statistics->saveStatistics()) {
        m_statisticsFailureShown = false;
        return;
    }
    // The counters stay in memory and the next save writes them; the
    // operator hears of it once until a save succeeds again.
    const QString text = StatisticsStore::notSavedText(m_state.statsFile->lastError());
    m_view.setConnectionText(text);
    if (!m_statisticsFailureShown) {
        m_statisticsFailureShown = true;
        m_view.showError(text);
    }
}

void PollCycle::applyFailure(const QString &errorText)
{
    // Offline halts requests (pollNow ends each cycle at once). The count is reset on success, so
    // a fourth failure in a row (count 4 > 3) drops the service session.
    setOperatorStatus(StatusOffline);
    m_view.setConnectionText(failureText(errorText));
    ++m_errorCount;
    if (m_errorCount > 3)
        m_state.dropServiceSession();
}

void PollCycle::setOperatorStatus(int status)
{
    // The view hears only of a real change.
    if (m_operatorStatus == status)
        return;
    m_operatorStatus = status;
    m_view.operatorStatusChanged(status);
}

void PollCycle::applyNodes(const ReplyDocument &doc)
{
    const bool errorRoot = doc.isNamed(ReplyDocument::RootIndex, ReplyName::Error);
    // One transaction for the reply's history writes; a failing write
    // undoes only its own statement, so it loses only itself.
    std::optional<HistoryDatabase::Transaction> group;
    // Cleared first so the list holds only sessions recorded during this reply.
    m_recordedInReply.clear();
    try {
        // With no open database there is no transaction, and committed below starts true.
        if (m_database.isOpen())
            group.emplace(m_database);
    } catch (const DatabaseError &e) {
        m_reader.reportDatabaseError(e);
    }

    // The level-1 elements and the sessions under "ss", in document order:
    // nothing deeper is read from here.
    const bool sessionsRead = !errorRoot && doc.isNamed(ReplyDocument::RootIndex, ReplyName::Bql);
    for (const int node : doc.children(ReplyDocument::RootIndex)) {
        const ReplyName name = doc.knownName(node);
        if (name == ReplyName::Ts) {
            // The hour offset compares the local clock with the service time just read.
            m_lastServiceTime = TimestampToDateTime(doc.text(node), 0);
            m_serviceClock = m_lastServiceTime;
            m_hourOffset = ServerHourOffset(m_clock.now(), m_lastServiceTime);
        } else if (name == ReplyName::SetStatus) {
            bool ok = false;
            // A setStatus text that is not a number is ignored.
            const int status = doc.text(node).toInt(&ok);
            if (ok)
                setOperatorStatus(status);
        } else if (sessionsRead && name == ReplyName::Ss) {
            m_sessions.reserve(std::max(m_sessions.count(), int(doc.children(node).size())));
            for (const int session : doc.children(node)) {
                // stopRequested ends the session loop; applyStopped below ends the element loop.
                if (m_reader.stopRequested())
                    break;
                if (doc.isNamed(session, ReplyName::Sn))
                    m_reader.readSession(session);
            }
        }
        if (m_reader.applyStopped())
            break;
    }

    // Without a commit (it failed, or SQLite ended the transaction itself)
    // the reply's session rows are gone: those sessions are recorded again
    // with the next reply. A reply stopped for the end of the session is not
    // committed: the history gets all of a reply or none of it.
    bool committed = !group;
    try {
        if (m_reader.applyStopped()) {
            if (group)
                group->rollback();
        } else if (group && group->isOpen()) {
            group->commit();
            committed = true;
        }
    } catch (const DatabaseError &e) {
        m_reader.reportDatabaseError(e);
    }
    // Unmarked sessions are recorded again from a later reply.
    if (!committed) {
        for (Session *session : std::as_const(m_recordedInReply))
            session->HistoryRecorded = false;
    }
    m_recordedInReply.clear();
}

bool PollCycle::applyReply()
{
    // A session whose replyMark equals this number was named in this reply.
    ++m_replyNumber;
    applyNodes(m_replyTree.document());
    if (m_reader.applyStopped()) {
        // The desktop session is ending: the rest of the reply is not
        // applied, and the event loop takes up the end at once.
        m_replyTree.releaseDocument();
        return false;
    }
    bool someChat = false;
    leavePass(someChat);
    // 4 s while any session has a chat, otherwise the refresh interval of the settings.
    m_pollTimer.setInterval(someChat ? 4000 : refreshIntervalMs(m_settings.RefreshInterval));
    m_console.rebuildVisitorTree();
    playOneSound();
    m_console.updateFilters();
    // Only the status index is kept until the next reply.
    m_replyTree.releaseDocument();
    return true;
}

void PollCycle::leavePass(bool &someChat)
{
    // Walks backward because removeDepartedSession removes at the index; lower indexes stay valid.
    for (int i = m_sessions.count() - 1; i >= 0; --i) {
        Session *session = m_sessions.at(i);
        // A session the reply named in an element of its own was told its
        // status while it was read; the others are looked up by id.
        const SessionStatus status = session->replyMark == m_replyNumber
                                         ? session->statusInReply
                                         : m_replyTree.statusOfSession(session->SessionId);
        if (status.hasChat)
            someChat = true;
        // A request the reply no longer lists keeps its object but gets id 0.
        if (!status.hasRequest && session->Request)
            session->Request->Id = 0;
        Chat *chat = session->Chat.get();
        // Runs once per ended chat: ChatId goes to 0, and an open window gets a system phrase with
        // author -1 and stops taking input.
        if (!status.hasChat && chat && chat->ChatId != 0) {
            if (chat->Window) {
                chat->Window->setInputEnabled(false);
                auto phrase = std::make_unique<Phrase>();
                phrase->Author = -1;
                phrase->Timestamp = DateTimeToTimestamp(m_clock.now(), m_hourOffset);
                phrase->Text = QStringLiteral(">>> User has finished a chat");
                chat->Authors.append(QStringLiteral("-1=System Event"));
                chat->Phrases.Add(std::move(phrase));
                chat->Window->refreshChat();
            }
            chat->ChatId = 0;
        }
        // A session missing from the reply is removed as departed.
        if (!status.present)
            removeDepartedSession(i);
    }
}

void PollCycle::removeDepartedSession(int index)
{
    Session *session = m_sessions.at(index);
    if (session->Chat && session->Chat->Window)
        session->Chat->Window->setCaption(session->Chat->VisitorName + QStringLiteral("(Offline)"));
    // The selection is cleared before the session is released, so the view holds no pointer to it.
    if (m_selected == session) {
        m_selected = nullptr;
        m_view.fillSessionFields(-1);
    }
    // The popup shows only for a session the current filter shows and with both popup settings on.
    if (m_state.sessionPassesMask(*session, m_currentFilter) && m_settings.ShowPopups && m_settings.UserLeftPopup) {
        PopupRequest popup;
        popup.kind = PopupRequest::UserLeft;
        popup.name = session->Ip;
        popup.header = QStringLiteral("User has left");
        popup.line2 = QStringLiteral("Duration: ") + session->OnSiteTime;
        popup.line3 = QStringLiteral("Number of visit: %1; Pages viewed: %2")
                          .arg(session->Visits)
                          .arg(session->Pages->count());
        popup.iconSelector = -1;
        popup.sessionId = session->SessionId;
        m_view.raisePopup(popup);
    }
    if (session->Chat && session->Chat->Window) {
        // The chat's window pointer is cleared before the window closes, so the chat no longer
        // points to it.
        ChatView *window = session->Chat->Window;
        session->Chat->Window = nullptr;
        window->closeForGood();
    }
    // Owned parts are released before the list entry is removed.
    session->releaseOwned();
    m_sessions.remove(index);
}

void PollCycle::playOneSound()
{
    const Settings &s = m_settings;
    if (!s.SoundsOn)
        return;
    // At most one sound per reply, the chat request first; the other two are played only if their
    // file exists.
    if (s.ChatRequestPlay && m_reader.chatRequestSoundDue())
        m_sounds.play(SoundPlayer::OnChatRequest, s.ChatRequestSound);
    else if (s.UserLeftPlay && m_reader.newMessageSoundDue() && QFileInfo::exists(s.NewMessageSound))
        m_sounds.play(SoundPlayer::OnNewMessage, s.NewMessageSound);
    else if (s.NewUserPlay && m_reader.newUserSoundDue() && QFileInfo::exists(s.NewUserSound))
        m_sounds.play(SoundPlayer::OnNewSession, s.NewUserSound);
}

void PollCycle::chooseStatus(int status)
{
    // The command is always queued and carried by the next request.
    m_pendingCommands.append(StatusCommand + QString::number(status));
    // From Offline the status is set here at once, or pollNow would keep skipping requests; the
    // cookies are cleared as well.
    if (m_operatorStatus == StatusOffline) {
        m_cookies.clear();
        setOperatorStatus(status);
    }
    // The timer off and no request running means a reply is being applied or the poll is stopped;
    // the command then waits for the next cycle.
    if (m_pollTimer.isActive())
        pollNow();
    else if (requestRunning())
        m_repeatPoll = true;
}

void PollCycle::pushUrl(const QString &url, const QString &sessionId)
{
    if (url.isEmpty() || sessionId.isEmpty())
        return;
    auto push = std::make_unique<SendUrl>();
    push->Url = url;
    push->SessionId = sessionId;
    m_pushQueue.Add(std::move(push));
    // With a cycle running the push waits, since a request in flight counted its pushes when it
    // was built.
    if (m_pollTimer.isActive())
        pollNow();
}

void PollCycle::applyRefreshInterval()
{
    // Takes effect from the timer's next start, as endCycle restarts it.
    m_pollTimer.setInterval(refreshIntervalMs(m_settings.RefreshInterval));
}
