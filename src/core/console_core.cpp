/*
 * Builds one LiveState and hands it by reference to the reply reader, the operator requests and
 * the poll cycle, then binds reference members to that state's fields, so the core's own methods
 * read and write the same data those parts do. initialize creates the config, stats file and
 * statistics store, so the filter, push URL and statistics methods depend on it having run;
 * shutdown runs once, whether called by the window or by the destructor. Changes to expansion
 * flags, the chosen filter entry or the filter list end in a visitor-tree rebuild reported through
 * ConsoleView. Two timers drive the clocks: a 500 ms tick advances the service clock and queues
 * automatic invitations on every second tick, and a 1 s tick adds the whole seconds that passed to
 * the online time.
 */
#include "console_core.h"

#include "sound_player.h"
#include "text_utils.h"

#include "platform/account_store.h"
#include "platform/clock.h"

#include <QScopeGuard>


// Members are built in declaration order, so m_state exists before the parts and the reference
// members bind to it, and m_reader exists before m_requests and m_cycle take it.
ConsoleCore::ConsoleCore(AppPaths paths, AccountStore &account, const Clock &clock, ConsoleView &view,
                         SoundPlayer &sounds, QObject *parent)
    : QObject(parent)
    , m_state(std::move(paths), account)
    , m_clock(clock)
    , m_view(view)
    , m_reader(m_state, view, clock)
    , m_requests(m_state, view, clock, m_reader)
    , m_cycle(m_state, view, clock, sounds, m_reader, *this)
    , m_paths(m_state.paths)
    , m_account(m_state.account)
    , m_database(m_state.database)
    , m_charSets(m_state.charSets)
    , m_config(m_state.config)
    , m_statsFile(m_state.statsFile)
    , m_statistics(m_state.statistics)
    , m_settings(m_state.settings)
    , m_sessions(m_state.sessions)
    , m_inviteList(m_state.inviteList)
    , m_pendingCommands(m_state.pendingCommands)
    , m_filters(m_state.filters)
    , m_pushUrls(m_state.pushUrls)
    , m_masks(m_state.masks)
    , m_serviceClock(m_state.serviceClock)
    , m_errorCount(m_state.errorCount)
    , m_operatorStatus(m_state.operatorStatus)
    , m_blinkPhase(m_state.blinkPhase)
    , m_closing(m_state.closing)
    , m_selected(m_state.selected)
    , m_currentFilter(m_state.currentFilter)
    , m_filterEntry(m_state.filterEntry)
{
    connect(&m_cycle, &PollCycle::requestApplied, this, &ConsoleCore::requestApplied);
    connect(&m_cycle, &PollCycle::pollCycleFinished, this, &ConsoleCore::pollCycleFinished);
    // The timers are only set up here; initialize starts them once loading has succeeded.
    m_clockTimer.setInterval(500);
    connect(&m_clockTimer, &QTimer::timeout, this, &ConsoleCore::onClockTick);
    m_onlineTimer.setInterval(1000);
    connect(&m_onlineTimer, &QTimer::timeout, this, &ConsoleCore::countOnlineTime);
}

ConsoleCore::~ConsoleCore()
{
    shutdown();
}

bool ConsoleCore::initialize(QString *error)
{
    // When open throws, the config, filters, settings and statistics are never loaded, and
    // m_config and m_statistics stay null.
    try {
        m_database.open(m_paths.databaseFile());
    } catch (const DatabaseError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    // A broken index is reported but does not stop start-up.
    if (m_database.indexError())
        m_reader.reportDatabaseError(*m_database.indexError());
    m_config = std::make_unique<IniFile>(m_paths.configIni());
    m_currentFilter = QStringLiteral("*");
    m_statsFile = std::make_unique<IniFile>(m_paths.statsIni());
    loadFilters();
    updateFilters();
    loadPushUrls();
    BQLLoadSettings(m_settings, *m_config, m_account);
    m_operatorStatus = m_settings.StatusOnStartup;
    // Only queued here; no request goes out until polling starts.
    m_pendingCommands.append(StatusCommand + QString::number(m_settings.StatusOnStartup));
    m_cycle.applyRefreshInterval();
    m_charSets.loadList(m_paths.charsetsDir());
    m_statistics = std::make_unique<StatisticsStore>(*m_statsFile, m_clock);
    m_statistics->loadStatistics();
    if (!m_closing) { // a shutdown may have come while a message box was up
        m_clockTimer.start();
        // This sets the baseline for countOnlineTime, so the first count measures from start-up
        // rather than from the start of the monotonic scale.
        m_onlineTimeCountedTo = m_clock.monotonicMSecs();
        m_onlineTimer.start();
    }
    return true;
}

void ConsoleCore::startPolling()
{
    m_cycle.start();
}

void ConsoleCore::shutdown()
{
    if (m_shutDown)
        return; // the window, then the core's own destructor, both come here
    m_shutDown = true;
    m_closing = true;
    m_clockTimer.stop();
    // This runs only when initialize started the timer; before that the baseline is still 0, and
    // the whole monotonic time would be counted.
    if (m_onlineTimer.isActive())
        countOnlineTime(); // the seconds since the last tick
    m_onlineTimer.stop();
    m_cycle.stop();
    // Once the cycle is stopped and the requests are aborted and joined, nothing is in flight
    // while the statistics are saved and the database is closed.
    m_requests.abortAllAndWait();
    if (m_statistics && !m_statistics->saveStatistics())
        m_notSavedAtExit.append(StatisticsStore::notSavedText(m_statsFile->lastError()));
    // Rows owed since a failure are written once more: the storage may have
    // recovered since the last reply, and closing would drop them.
    if (m_database.isOpen()) {
        QString reason;
        // For example, owed == 3 gives "3 rows of the history could not be stored:" followed by
        // the reason on the next line.
        if (const int owed = m_database.writeOwed(&reason); owed > 0) {
            m_notSavedAtExit.append(
                QStringLiteral("%1 of the history could not be stored:\n%2")
                    .arg(owed == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(owed), reason));
        }
    }
    m_database.close();
}

void ConsoleCore::setTickIntervals(int clockMs, int onlineTimeMs)
{
    m_clockTimer.setInterval(clockMs);
    m_onlineTimer.setInterval(onlineTimeMs);
}

const Statistics &ConsoleCore::statistic() const
{
    // Before initialize creates the store, callers get this empty default, so the returned
    // reference is never null.
    static const Statistics none;
    return m_statistics ? m_statistics->statistic() : none;
}

void ConsoleCore::clearHistory()
{
    // The rows written here belong to no reply.
    const auto forgetRows = qScopeGuard([this] { m_state.recordedInReply.clear(); });
    // commit is reached only when the clear and every re-record succeed without throwing; the
    // scope guard above clears recordedInReply on either path.
    HistoryDatabase::Transaction group(m_state.database);
    m_state.database.clearHistory();
    for (Session *session : m_state.sessions)
        m_reader.recordAgain(*session);
    group.commit();
}

void ConsoleCore::setCharsetIndex(QStringView sessionId, int index)
{
    if (Session *session = findSession(sessionId))
        session->CharSetIndex = index;
}

void ConsoleCore::forgetChatWindow(QStringView sessionId, const ChatView *window)
{
    // A window replaced by a newer one must not take the newer one with it.
    Session *session = findSession(sessionId);
    // The check compares pointers, so only the window the chat currently holds is dropped.
    if (session && session->Chat && session->Chat->Window == window)
        session->Chat->Window = nullptr;
}

void ConsoleCore::openChatWindow(Session &session)
{
    if (!session.Chat)
        return;
    Chat &chat = *session.Chat;
    if (chat.Window) {
        chat.Window->restoreAndBringToFront();
        return;
    }
    // makeChatWindow may return null, and then nothing is shown.
    ChatView *window = m_reader.makeChatWindow(session, session.CharSetIndex, chat.authorName(0));
    if (!window)
        return;
    window->showAndBringToFront();
    window->refreshChat();
}

// ---------------------------------------------------- selection and filter

int ConsoleCore::selectedIndex() const
{
    // Because the index is looked up from the stored pointer, it shifts when earlier sessions are
    // removed.
    return m_selected ? m_sessions.indexOf(m_selected) : -1;
}

void ConsoleCore::selectSession(int index)
{
    // QList::value gives null for an out-of-range index, which clears the selection, and the panel
    // then gets -1.
    m_selected = m_sessions.value(index);
    m_view.fillSessionFields(selectedIndex());
}

void ConsoleCore::chooseFilterEntry(int entry)
{
    if (entry < 0)
        return;
    // Entry 0 means all visitors ("*"); entry n maps to filter n-1. With 3 filters, entry 4 fails
    // the check (3 < 3) and leaves everything unchanged.
    if (entry == 0)
        m_currentFilter = QStringLiteral("*");
    else if (entry - 1 < m_filters.count())
        m_currentFilter = m_filters.at(entry - 1)->FilterString;
    else
        return;
    m_filterEntry = entry;
    rebuildVisitorTree();
}

void ConsoleCore::rebuildVisitorTree()
{
    VisitorTreeState state;
    // The mask is built once for the current filter and then tested against each session's pages.
    const UrlMask mask = m_masks.mask(m_currentFilter);
    for (int i = 0; i < m_sessions.count(); ++i) {
        if (::sessionPassesMask(*m_sessions.at(i)->Pages, mask))
            state.sessionIndexes.append(i);
    }
    state.totalCount = m_sessions.count();
    state.filteredCount = state.sessionIndexes.size();
    // For example, 5 sessions with 2 passing gives a hint reading "Total users: 5" and "Filtered
    // users: 2".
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
    // Building masks can record new invalid-mask errors, so they are reported after the tree is
    // shown.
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
    // recountFilters may move the current entry, and the result is written back so the box and
    // m_filterEntry agree.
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
    // The name and mask are copied before the list is reread; after loadFilters, chosen is only
    // tested for null.
    const Filter *chosen = m_filterEntry > 0 ? m_filters.value(m_filterEntry - 1) : nullptr;
    const QString name = chosen ? chosen->Name : QString();
    const QString mask = chosen ? chosen->FilterString : QString();
    loadFilters();
    m_filterEntry = chosen ? filterEntryAfterEdit(m_filters, name, mask) : 0;
    // The 0 from filterEntryAfterEdit, or no prior choice, falls back to showing all visitors.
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
    // The phase alternates 0, 1, 0, …, so the block below runs on every second 500 ms tick, about
    // once a second.
    m_blinkPhase = (m_blinkPhase + 1) % 2;
    if (m_blinkPhase == 0) {
        // The service's clock runs on between replies, 5 % fast, as the
        // service itself expects; without a time from the service it stays
        // at zero (run on from zero, it would soon look like a real time).
        if (!m_serviceClock.isNull())
            m_serviceClock = m_serviceClock.addMSecs(1050);
        for (int i = m_sessions.count() - 1; i >= 0; --i) {
            Session *session = m_sessions.at(i);
            // The span is in whole seconds, and the absolute value keeps it positive. For example,
            // a start of 12:00:00 against a clock of 12:01:30.5 gives 90.
            const qint64 span = qAbs(session->StartTime.msecsTo(m_serviceClock) / 1000);
            writeTimeOnSite(span, session->OnSiteTime);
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
        // The invitation requests are started only when this or an earlier tick queued someone.
        if (!m_inviteList.isEmpty())
            m_requests.inviteQueuedVisitors();
    }
    m_view.visitorTreeTick();
}

void ConsoleCore::countOnlineTime()
{
    // The time that passed, not the ticks: a busy GUI thread delays and
    // merges ticks, and a suspended machine does not count.
    const qint64 now = m_clock.monotonicMSecs();
    // For example, with the baseline at 10000 and now at 12700, seconds is 2 and the baseline
    // moves to 12000, keeping the 700 ms for the next count; max guards against a now that is
    // earlier than the baseline.
    const qint64 seconds = std::max<qint64>(now - m_onlineTimeCountedTo, 0) / 1000;
    if (seconds == 0)
        return;
    m_onlineTimeCountedTo += seconds * 1000;
    if (m_statistics)
        m_statistics->addOnlineSeconds(seconds);
}
