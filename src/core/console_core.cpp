#include "console_core.h"

#include "md5.h"
#include "password_cipher.h"
#include "poll_worker.h"
#include "service_requests.h"
#include "sound_player.h"
#include "text_utils.h"

#include "platform/account_store.h"
#include "platform/clock.h"
#include "platform/codec.h"

#include <QFileInfo>

namespace {

const QString StatusCommand = QStringLiteral("SetOperatorStatus=");

// The poll timer's interval for a refresh interval: seconds below 1000,
// milliseconds from there on.
int refreshIntervalMs(int refreshInterval)
{
    return refreshInterval < 1000 ? refreshInterval * 1000 : refreshInterval;
}

// The status bar's text for a failed request.
QString failureText(const QString &errorText)
{
    if (errorText.contains(QStringLiteral("refused")))
        return QStringLiteral("Connection refused");
    if (errorText.contains(QStringLiteral("404")))
        return QStringLiteral("Brightquill not found (404)");
    return errorText;
}

// A cookie the reply deletes is dropped: its value ("deleted" for a session
// cookie) must never be sent back or taken for the service session id.
void mergeCookies(Cookies &store, const Cookies &received, const QList<QByteArray> &expired)
{
    store.removeIf([&](const auto &held) { return expired.contains(held.first); });
    for (const auto &cookie : received) {
        auto it = std::find_if(store.begin(), store.end(),
                               [&](const auto &held) { return held.first == cookie.first; });
        if (it != store.end())
            it->second = cookie.second;
        else
            store.append(cookie);
    }
}

} // namespace

void ConsoleCore::storeCookies(const Cookies &received, const QList<QByteArray> &expired)
{
    mergeCookies(m_cookies, received, expired);
}

ConsoleCore::ConsoleCore(AppPaths paths, AccountStore &account, const Clock &clock, ConsoleView &view,
                         SoundPlayer &sounds, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_account(account)
    , m_clock(clock)
    , m_view(view)
    , m_sounds(sounds)
    , m_serviceRequests(new ServiceRequests(this))
    , m_worker(new PollWorker(this))
{
    m_pollTimer.setInterval(15000);
    connect(&m_pollTimer, &QTimer::timeout, this, &ConsoleCore::pollNow);
    m_clockTimer.setInterval(500);
    connect(&m_clockTimer, &QTimer::timeout, this, &ConsoleCore::onClockTick);
    m_onlineTimer.setInterval(1000);
    connect(&m_onlineTimer, &QTimer::timeout, this, &ConsoleCore::countOnlineTime);
    connect(m_worker, &PollWorker::finished, this, &ConsoleCore::onRequestFinished);
}

ConsoleCore::~ConsoleCore()
{
    shutdown();
}

bool ConsoleCore::initialize(QString *error)
{
    try {
        m_database.open(m_paths.databaseFile());
    } catch (const DatabaseError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    if (m_database.indexError())
        reportDatabaseError(*m_database.indexError());
    m_config = std::make_unique<IniFile>(m_paths.configIni());
    m_currentFilter = QStringLiteral("*");
    m_statsFile = std::make_unique<IniFile>(m_paths.statsIni());
    loadFilters();
    updateFilters();
    loadPushUrls();
    BQLLoadSettings(m_settings, *m_config, m_account);
    m_operatorStatus = m_settings.StatusOnStartup;
    m_pendingCommands.append(StatusCommand + QString::number(m_settings.StatusOnStartup));
    m_pollTimer.setInterval(refreshIntervalMs(m_settings.RefreshInterval));
    m_charSets.loadList(m_paths.charsetsDir());
    m_statistics = std::make_unique<StatisticsStore>(*m_statsFile, m_clock);
    m_statistics->loadStatistics();
    if (!m_closing) { // a shutdown may have come while a message box was up
        m_clockTimer.start();
        m_onlineTimeCountedTo = m_clock.monotonicMSecs();
        m_onlineTimer.start();
    }
    return true;
}

void ConsoleCore::startPolling()
{
    if (m_closing)
        return;
    m_pollTimer.start();
    pollNow();
}

void ConsoleCore::shutdown()
{
    if (m_shutDown)
        return; // the window, then the core's own destructor, both come here
    m_shutDown = true;
    m_closing = true;
    m_pollTimer.stop();
    m_clockTimer.stop();
    if (m_onlineTimer.isActive())
        countOnlineTime(); // the seconds since the last tick
    m_onlineTimer.stop();
    m_worker->abortAndWait();
    m_serviceRequests->abortAllAndWait();
    if (m_statistics)
        m_statistics->saveStatistics();
    m_database.close();
}

void ConsoleCore::setTickIntervals(int clockMs, int onlineTimeMs)
{
    m_clockTimer.setInterval(clockMs);
    m_onlineTimer.setInterval(onlineTimeMs);
}

const Statistics &ConsoleCore::statistic() const
{
    static const Statistics none;
    return m_statistics ? m_statistics->statistic() : none;
}

bool ConsoleCore::requestRunning() const
{
    return m_worker->isRunning();
}

// ---------------------------------------------------------------- the cycle

void ConsoleCore::pollNow()
{
    if (!m_pollTimer.isActive())
        return;
    m_pollTimer.stop();
    if (m_operatorStatus == StatusOffline) {
        endCycle();
        return;
    }
    startRequest();
}

void ConsoleCore::endCycle()
{
    // Restarting also restarts the count with the interval now set.
    if (!m_closing)
        m_pollTimer.start();
    emit pollCycleFinished();
}

void ConsoleCore::startRequest()
{
    if (m_closing) {
        endCycle();
        return;
    }
    m_repeatPoll = false;
    HttpRequest request = buildPollRequest();
    if (!m_worker->start(std::move(request))) {
        endCycle(); // cannot happen while the timer guards the cycle; never stall it
        return;
    }
}

HttpRequest ConsoleCore::buildPollRequest()
{
    HttpRequest request;
    FormFields &fields = request.fields;

    // Typing marks: chats whose window holds text not yet sent, last session first.
    int typing = 0;
    for (int i = m_sessions.count() - 1; i >= 0; --i) {
        const Chat *chat = m_sessions.at(i)->Chat.get();
        if (chat && chat->Window && chat->Window->hasUnsentText()) {
            fields.append({"CType" + QByteArray::number(typing), QByteArray::number(chat->ChatId)});
            ++typing;
        }
    }
    if (typing > 0)
        fields.append({"CTypeVars", QByteArray::number(typing)});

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
        const qsizetype eq = bytes.indexOf('=');
        if (eq < 0)
            fields.append({bytes, QByteArray()});
        else
            fields.append({bytes.left(eq), bytes.mid(eq + 1)});
    }

    m_requestLogsIn = m_serviceSessionId.isEmpty();
    if (m_requestLogsIn) {
        const Credentials credentials = readCredentials();
        fields.append({"user", Codec::toLocal8(credentials.userId)});
        fields.append({"pass", credentialText(credentials.password).toLower().toLatin1()});
        m_lastServiceTime = DateTime();
    }
    if (!m_lastServiceTime.isNull())
        fields.append({"ts", DateTimeToTimestamp(m_lastServiceTime, 0).toLatin1()});

    request.url = "http://" + Codec::toLocal8(m_settings.ServerName) + "/op/b.php?";
    applyHttpSettings(request);

    // The service session id arrives as a cookie of the first reply after a
    // login; from then on it travels only in the address.
    for (const auto &cookie : std::as_const(m_cookies)) {
        if (cookie.first == "PHPSESSID") {
            m_serviceSessionId = QString::fromLatin1(cookie.second);
            m_cookies.clear();
            break;
        }
    }
    if (!m_serviceSessionId.isEmpty())
        request.url += "PHPSESSID=" + formEncode(m_serviceSessionId.toLatin1());
    request.cookies = m_cookies;
    request.headerLines = {"Accept: text/html, */*", "Accept-Encoding: deflate, gzip, x-gzip, identity"};
    return request;
}

void ConsoleCore::applyHttpSettings(HttpRequest &request) const
{
    if (!m_settings.ProxyServer.isEmpty()) {
        request.proxyHost = Codec::toLocal8(m_settings.ProxyServer);
        request.proxyPort = Settings::proxyPortNumber(m_settings.ProxyPort).value_or(8080);
        request.proxyUser = Codec::toLocal8(m_settings.ProxyUserName);
        request.proxyPassword = Codec::toLocal8(m_settings.ProxyPassword);
    }
    request.readTimeoutSecs = m_readTimeoutSecs;
    request.totalTimeoutSecs = m_requestTimeLimitSecs;
    request.userAgent = "B";
}

ConsoleCore::Credentials ConsoleCore::readCredentials() const
{
    Credentials credentials;
    credentials.userId = m_account.value(AccountStore::UserIdValue);
    credentials.password = decipherPassword(m_account.value(AccountStore::PasswordValue)).value_or(QString());
    return credentials;
}

void ConsoleCore::onRequestFinished(const PollOutcome &outcome)
{
    applyRequestEffects(outcome);
    if (m_closing) {
        endCycle();
        return;
    }
    if (m_repeatPoll) {
        // A status was chosen while the request ran: its reply is stale.
        emit requestApplied();
        startRequest();
        return;
    }
    m_replyAnswersLogin = m_requestLogsIn;
    const bool goOn = outcome.ok && processParsedReply(outcome.document, outcome.parseError);
    m_replyAnswersLogin = false;
    emit requestApplied();
    if (goOn && m_repeatPoll && !m_closing) {
        startRequest();
        return;
    }
    endCycle();
}

bool ConsoleCore::processReply(QByteArrayView xml)
{
    QString parseError;
    std::optional<ReplyDocument> document = ReplyDocument::parse(xml, &parseError);
    return processParsedReply(document ? std::make_shared<const ReplyDocument>(std::move(*document)) : nullptr,
                              parseError);
}

bool ConsoleCore::processParsedReply(std::shared_ptr<const ReplyDocument> document, const QString &parseError)
{
    m_chatRequestSoundDue = false;
    m_newUserSoundDue = false;
    m_newMessageSoundDue = false;
    if (!document) {
        applyFailure(QStringLiteral("The service sent a reply that is not valid XML (%1)").arg(parseError));
        return false;
    }
    if (document->name(ReplyDocument::RootIndex).isEmpty()) {
        // An empty body is no reply: applied, it would remove every visitor.
        applyFailure(QStringLiteral("The service sent an empty reply"));
        return false;
    }
    if (document->name(ReplyDocument::RootIndex) == QLatin1String("error")) {
        if (!m_view.settingsDialogVisible()) {
            dropServiceSession();
            m_view.showInformation(document->text(ReplyDocument::RootIndex));
            return false;
        }
        // While the settings dialog is open the operator is not interrupted:
        // the reply's time and status apply, and nobody is removed.
        applyNodes(*document);
        return true;
    }
    m_replyTree.build(std::move(document));
    applyReply();
    return true;
}

void ConsoleCore::applyRequestEffects(const PollOutcome &outcome)
{
    if (outcome.connected)
        m_view.setConnectionText(QString());
    mergeCookies(m_cookies, outcome.setCookies, outcome.expiredCookies);
    m_pendingCommands.remove(0, std::min(m_carriedCommands, m_pendingCommands.size()));
    m_carriedCommands = 0;
    if (outcome.ok) {
        for (qsizetype i = 0; i < m_carriedPushes && !m_pushQueue.isEmpty(); ++i)
            m_pushQueue.remove(0);
        m_errorCount = 0;
    } else {
        applyFailure(outcome.errorText);
    }
    m_carriedPushes = 0;
    if (m_statistics) {
        m_statistics->addTraffic(outcome.bodyBytes + outcome.headerBytes + 32);
        m_statistics->saveStatistics();
    }
}

void ConsoleCore::applyFailure(const QString &errorText)
{
    setOperatorStatus(StatusOffline);
    m_view.setConnectionText(failureText(errorText));
    ++m_errorCount;
    if (m_errorCount > 3)
        dropServiceSession();
}

void ConsoleCore::dropServiceSession()
{
    m_lastServiceTime = DateTime();
    m_serviceSessionId.clear();
    m_cookies.clear();
}

void ConsoleCore::setOperatorStatus(int status)
{
    if (m_operatorStatus == status)
        return;
    m_operatorStatus = status;
    m_view.operatorStatusChanged(status);
}

void ConsoleCore::applyNodes(const ReplyDocument &doc)
{
    const bool errorRoot = doc.name(ReplyDocument::RootIndex) == QLatin1String("error");
    // One transaction for the reply's history writes; each write is a
    // savepoint inside it, so a failing one loses only itself.
    std::optional<HistoryDatabase::Transaction> group;
    m_recordedInReply.clear();
    try {
        if (m_database.isOpen())
            group.emplace(m_database);
    } catch (const DatabaseError &e) {
        reportDatabaseError(e);
    }

    // The level-1 elements and the sessions under "ss", in document order:
    // nothing deeper is read from here.
    const bool sessionsRead = !errorRoot && doc.name(ReplyDocument::RootIndex) == QLatin1String("bql");
    for (const int node : doc.children(ReplyDocument::RootIndex)) {
        const QString &name = doc.name(node);
        if (name == QLatin1String("ts")) {
            m_lastServiceTime = TimestampToDateTime(doc.text(node), 0);
            m_serviceClock = m_lastServiceTime;
            m_hourOffset = ServerHourOffset(m_clock.now(), m_lastServiceTime);
        } else if (name == QLatin1String("setstatus")) {
            bool ok = false;
            const int status = doc.text(node).toInt(&ok);
            if (ok)
                setOperatorStatus(status);
        } else if (sessionsRead && name == QLatin1String("ss")) {
            for (const int session : doc.children(node)) {
                if (doc.name(session) == QLatin1String("sn"))
                    readSession(session);
            }
        }
    }

    // Without a commit (it failed, or SQLite ended the transaction itself)
    // the reply's session rows are gone: those sessions are recorded again
    // with the next reply.
    bool committed = !group;
    try {
        if (group && group->isOpen()) {
            group->commit();
            committed = true;
        }
    } catch (const DatabaseError &e) {
        reportDatabaseError(e);
    }
    if (!committed) {
        for (Session *session : std::as_const(m_recordedInReply))
            session->HistoryRecorded = false;
    }
    m_recordedInReply.clear();
}

void ConsoleCore::applyReply()
{
    ++m_replyNumber;
    applyNodes(m_replyTree.document());
    bool someChat = false;
    leavePass(someChat);
    m_pollTimer.setInterval(someChat ? 4000 : refreshIntervalMs(m_settings.RefreshInterval));
    rebuildVisitorTree();
    playOneSound();
    updateFilters();
    // Only the status index is kept until the next reply.
    m_replyTree.releaseDocument();
}

void ConsoleCore::leavePass(bool &someChat)
{
    for (int i = m_sessions.count() - 1; i >= 0; --i) {
        Session *session = m_sessions.at(i);
        // A session the reply named in an element of its own was told its
        // status while it was read; the others are looked up by id.
        const SessionStatus status = session->replyMark == m_replyNumber
                                         ? session->statusInReply
                                         : m_replyTree.statusOfSession(session->SessionId);
        if (status.hasChat)
            someChat = true;
        if (!status.hasRequest && session->Request)
            session->Request->Id = 0;
        Chat *chat = session->Chat.get();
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
        if (!status.present)
            removeDepartedSession(i);
    }
}

void ConsoleCore::removeDepartedSession(int index)
{
    Session *session = m_sessions.at(index);
    if (session->Chat && session->Chat->Window)
        session->Chat->Window->setCaption(session->Chat->VisitorName + QStringLiteral("(Offline)"));
    if (m_selected == session) {
        m_selected = nullptr;
        m_view.fillSessionFields(-1);
    }
    if (sessionPassesMask(*session, m_currentFilter) && m_settings.ShowPopups && m_settings.UserLeftPopup) {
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
        ChatView *window = session->Chat->Window;
        session->Chat->Window = nullptr;
        window->closeForGood();
    }
    session->releaseOwned();
    m_sessions.remove(index);
}

void ConsoleCore::playOneSound()
{
    const Settings &s = m_settings;
    if (!s.SoundsOn)
        return;
    if (s.ChatRequestPlay && m_chatRequestSoundDue)
        m_sounds.play(SoundPlayer::OnChatRequest, s.ChatRequestSound);
    else if (s.UserLeftPlay && m_newMessageSoundDue && QFileInfo::exists(s.NewMessageSound))
        m_sounds.play(SoundPlayer::OnNewMessage, s.NewMessageSound);
    else if (s.NewUserPlay && m_newUserSoundDue && QFileInfo::exists(s.NewUserSound))
        m_sounds.play(SoundPlayer::OnNewSession, s.NewUserSound);
}

// ------------------------------------------------------ status and pushes

void ConsoleCore::chooseStatus(int status)
{
    m_pendingCommands.append(StatusCommand + QString::number(status));
    if (m_operatorStatus == StatusOffline) {
        m_cookies.clear();
        setOperatorStatus(status);
    }
    if (m_pollTimer.isActive())
        pollNow();
    else if (requestRunning())
        m_repeatPoll = true;
}

void ConsoleCore::pushUrl(const QString &url, const QString &sessionId)
{
    if (url.isEmpty() || sessionId.isEmpty())
        return;
    auto push = std::make_unique<SendUrl>();
    push->Url = url;
    push->SessionId = sessionId;
    m_pushQueue.Add(std::move(push));
    if (m_pollTimer.isActive())
        pollNow();
}

// ---------------------------------------------------- selection and filter

int ConsoleCore::selectedIndex() const
{
    return m_selected ? m_sessions.indexOf(m_selected) : -1;
}

void ConsoleCore::selectSession(int index)
{
    m_selected = m_sessions.value(index);
    m_view.fillSessionFields(selectedIndex());
}

void ConsoleCore::chooseFilterEntry(int entry)
{
    if (entry < 0)
        return;
    if (entry == 0)
        m_currentFilter = QStringLiteral("*");
    else if (entry - 1 < m_filters.count())
        m_currentFilter = m_filters.at(entry - 1)->FilterString;
    else
        return;
    m_filterEntry = entry;
    rebuildVisitorTree();
}

bool ConsoleCore::sessionPassesMask(const Session &session, const QString &mask)
{
    return ::sessionPassesMask(*session.Pages, m_masks.mask(mask));
}

void ConsoleCore::rebuildVisitorTree()
{
    VisitorTreeState state;
    const UrlMask mask = m_masks.mask(m_currentFilter);
    for (int i = 0; i < m_sessions.count(); ++i) {
        if (::sessionPassesMask(*m_sessions.at(i)->Pages, mask))
            state.sessionIndexes.append(i);
    }
    state.totalCount = m_sessions.count();
    state.filteredCount = state.sessionIndexes.size();
    state.trayHint = QStringLiteral("\r\n  Total users: %1  \r\n  Filtered users: %2  \r\n")
                         .arg(state.totalCount)
                         .arg(state.filteredCount);
    if (m_errorCount >= 3) {
        // While the poll keeps failing, every rebuild asks the service again
        // for the start-up status.
        m_pendingCommands.append(StatusCommand + QString::number(m_settings.StatusOnStartup));
        state.updateTrayIcon = false;
    }
    m_view.visitorTreeRebuilt(state);
    reportNewMaskErrors();
}

void ConsoleCore::setAllExpanded(bool expanded)
{
    for (int i = m_sessions.count() - 1; i >= 0; --i)
        m_sessions.at(i)->Expanded = expanded;
    rebuildVisitorTree();
}

void ConsoleCore::setAllPagesExpanded(bool expanded)
{
    for (int i = m_sessions.count() - 1; i >= 0; --i)
        m_sessions.at(i)->PagesExpanded = expanded;
    rebuildVisitorTree();
}

void ConsoleCore::updateFilters()
{
    const FilterBoxContents contents = recountFilters(m_filters, m_sessions, m_masks, m_filterEntry);
    m_filterEntry = contents.currentIndex;
    m_view.filterBoxChanged(contents);
    reportNewMaskErrors();
}

void ConsoleCore::reportNewMaskErrors()
{
    for (const QString &error : m_masks.takeNewErrors())
        m_view.showError(error);
}

void ConsoleCore::loadFilters()
{
    readFilterList(m_filters, *m_config, m_sessions, m_masks);
}

void ConsoleCore::reloadFilters()
{
    const Filter *chosen = m_filterEntry > 0 ? m_filters.value(m_filterEntry - 1) : nullptr;
    const QString name = chosen ? chosen->Name : QString();
    const QString mask = chosen ? chosen->FilterString : QString();
    loadFilters();
    m_filterEntry = chosen ? filterEntryAfterEdit(m_filters, name, mask) : 0;
    m_currentFilter = m_filterEntry > 0 ? m_filters.at(m_filterEntry - 1)->FilterString : QStringLiteral("*");
    updateFilters();
    rebuildVisitorTree();
}

bool ConsoleCore::saveFilters(const FilterList &filters)
{
    return writeFilterList(*m_config, filters);
}

void ConsoleCore::loadPushUrls()
{
    readPushUrlList(m_pushUrls, *m_config);
    m_view.pushMenuChanged(pushMenuItems(m_pushUrls));
}

bool ConsoleCore::savePushUrls()
{
    return writePushUrlList(*m_config, m_pushUrls);
}

// ------------------------------------------------------------ the clocks

void ConsoleCore::onClockTick()
{
    m_blinkPhase = (m_blinkPhase + 1) % 2;
    if (m_blinkPhase == 0) {
        // The service's clock runs on between replies, 5 % fast, as the
        // service itself expects; without a time from the service it stays
        // at zero (run on from zero, it would soon look like a real time).
        if (!m_serviceClock.isNull())
            m_serviceClock = m_serviceClock.addMSecs(1050);
        for (int i = m_sessions.count() - 1; i >= 0; --i) {
            Session *session = m_sessions.at(i);
            const qint64 span = qAbs(session->StartTime.msecsTo(m_serviceClock) / 1000);
            session->OnSiteTime = formatTimeOnSite(span);
            // A visitor who has stayed longer than the set time is invited
            // once, unless the operator has invited them already.
            // Without the service's time or the visitor's start the span means
            // nothing: nobody is invited on it.
            if (!session->Invited && m_settings.AutoStartChat && span > m_settings.RequestChatIn
                && !m_serviceClock.isNull() && !session->StartTime.isNull()) {
                m_inviteList.append(session->SessionId);
                session->Invited = true;
            }
        }
        if (!m_inviteList.isEmpty())
            inviteQueuedVisitors();
    }
    m_view.visitorTreeTick();
}

void ConsoleCore::countOnlineTime()
{
    // The time that passed, not the ticks: a busy GUI thread delays and
    // merges ticks, and a suspended machine does not count.
    const qint64 now = m_clock.monotonicMSecs();
    const qint64 seconds = std::max<qint64>(now - m_onlineTimeCountedTo, 0) / 1000;
    if (seconds == 0)
        return;
    m_onlineTimeCountedTo += seconds * 1000;
    if (m_statistics)
        m_statistics->addOnlineSeconds(seconds);
}

void ConsoleCore::applyRefreshInterval()
{
    m_pollTimer.setInterval(refreshIntervalMs(m_settings.RefreshInterval));
}
