#pragma once

#include "console_view.h"
#include "live_state.h"
#include "operator_requests.h"
#include "poll_cycle.h"
#include "reply_reader.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class AccountStore;
class Clock;
class SoundPlayer;

// The console the windows talk to: owns the live state and the parts that
// work on it (the poll cycle, the reply reader, the requests to the operator
// scripts), and does the rest itself: start-up and shutdown, the selection
// and the URL filter of the visitor tree, the push URL list, the clocks. The
// main window owns one; everything it shows comes from here, and it reaches
// the screen only through its ConsoleView. Runs on the GUI thread; only the
// poll request and the operator requests run on worker threads, which touch
// none of this.
class ConsoleCore : public QObject, private PollCycle::Console
{
    Q_OBJECT

public:
    ConsoleCore(AppPaths paths, AccountStore &account, const Clock &clock, ConsoleView &view,
                SoundPlayer &sounds, QObject *parent = nullptr);
    ~ConsoleCore() override;

    // The start-up steps of the main window: opens the history database,
    // config.ini and stats.ini, loads the lists, the settings and the
    // statistics and queues the start-up status. Starts no thread and sends
    // nothing. False with *error set when a step failed; the steps after it
    // are not run.
    bool initialize(QString *error);
    // Enables the poll timer and runs one poll cycle at once.
    void startPolling();
    // The one way down: stops the timers, aborts a running request and waits
    // for its thread, saves the statistics, writes the history rows still
    // owed and closes the database.
    void shutdown();
    // What the way down could not save (the statistics, owed history rows),
    // one message each, for the operator.
    const QStringList &notSavedAtExit() const { return m_notSavedAtExit; }

    // ---- the poll cycle (PollCycle) ----
    void pollNow() { m_cycle.pollNow(); }
    bool pollTimerEnabled() const { return m_cycle.timerEnabled(); }
    int pollTimerInterval() const { return m_cycle.timerInterval(); }
    bool requestRunning() const { return m_cycle.requestRunning(); }
    bool processReply(QByteArrayView xml) { return m_cycle.processReply(xml); }
    bool processParsedReply(std::shared_ptr<const ReplyDocument> document, const QString &parseError = {},
                            bool tooLarge = false)
    {
        return m_cycle.processParsedReply(std::move(document), parseError, tooLarge);
    }
    void chooseStatus(int status) { m_cycle.chooseStatus(status); }
    // How the core learns that the desktop session is ending: a reply being
    // applied is then left unfinished, its history writes undone, so that
    // the event loop takes up the end at once.
    void setSessionEndCheck(std::function<bool()> pending) { m_state.sessionEndPending = std::move(pending); }
    void pushUrl(const QString &url, const QString &sessionId) { m_cycle.pushUrl(url, sessionId); }
    // The settings dialog's "Ok": the poll timer takes the refresh interval
    // of the settings.
    void applyRefreshInterval() { m_cycle.applyRefreshInterval(); }

    // ---- published routines ----
    Session *findSession(QStringView id) const { return m_state.sessions.findSession(id); }
    SessionStatus statusOfSession(QStringView id) const { return m_state.replyTree.statusOfSession(id); }
    using Credentials = LiveState::Credentials;
    Credentials readCredentials() const { return m_state.readCredentials(); }
    void applyHttpSettings(HttpRequest &request) const { m_state.applyHttpSettings(request); }

    // ---- chats ----
    void ensureChat(Session &session) { m_reader.ensureChat(session); }
    // Sets the character-set choice of the session with this id.
    void setCharsetIndex(QStringView sessionId, int index);
    // The chat window of the session with this id has gone: the chat forgets
    // it, when it is still that chat's window.
    void forgetChatWindow(QStringView sessionId, const ChatView *window);
    // Opens (or brings to the front) the chat window of a session with a chat
    // (the double-click on a chatting visitor).
    void openChatWindow(Session &session);
    // The translation in force and the available character-set files.
    Charset &charSet() { return m_state.charSet; }
    const CharsetList &charSets() const { return m_state.charSets; }

    // ---- requests to the service besides the poll (OperatorRequests) ----
    void acceptChatRequest(const QString &sessionId) { m_requests.acceptChatRequest(sessionId); }
    void inviteSelectedVisitor() { m_requests.inviteSelectedVisitor(); }
    void inviteQueuedVisitors() { m_requests.inviteQueuedVisitors(); }
    const QStringList &inviteList() const { return m_state.inviteList; }
    using SendOutcome = OperatorRequests::SendOutcome;
    void sendPhrase(const QString &sessionId, int chatId, const QStringList &lines,
                    std::function<void(SendOutcome)> done)
    {
        m_requests.sendPhrase(sessionId, chatId, lines, std::move(done));
    }
    int serviceRequestsRunning() const { return m_requests.running(); }

    // ---- selection and filter (the visitor tree's state) ----
    // The selected session's index in the session list; -1 for none. The
    // selection follows the visitor, not the row: when an earlier visitor
    // leaves, the index moves with the selected one.
    int selectedIndex() const;
    Session *selectedSession() const { return m_state.selected; }
    // Selects the session at index (out of range: none) and refills the panel.
    void selectSession(int index);
    const QString &currentFilter() const { return m_state.currentFilter; }
    // The operator picked entry `entry` of the filter box (0: all visitors).
    void chooseFilterEntry(int entry);
    // Rebuilds the visitor tree for the current filter.
    void rebuildVisitorTree() override;
    // "Expand all" / "Collapse all" and "Expand all pages" / "Collapse all
    // pages": every session's flag, then a rebuild. A chatting session is
    // closed too (the refusal to collapse is the tree's, for single rows).
    void setAllExpanded(bool expanded);
    void setAllPagesExpanded(bool expanded);
    // Recounts the filters and refills the filter box.
    void updateFilters() override;
    // Whether a session passes a mask; an invalid mask is reported once.
    bool sessionPassesMask(const Session &session, const QString &mask)
    {
        return m_state.sessionPassesMask(session, mask);
    }
    // The settings dialog's "Ok": the next poll logs in again.
    void dropServiceSession() { m_state.dropServiceSession(); }
    // Reloads / saves the URL filter and push URL lists (config.ini).
    void loadFilters();
    // The settings dialog's "Ok" changed the filters: reloads them; the
    // filter chosen in the box stays chosen where the list still holds it,
    // otherwise all visitors are shown; the box is refilled and the tree
    // rebuilt at once, so that the two agree.
    void reloadFilters();
    bool saveFilters(const FilterList &filters);
    void loadPushUrls();
    bool savePushUrls();

    // ---- state, for the windows and tests ----
    const SessionList &sessions() const { return m_state.sessions; }
    SessionList &sessions() { return m_state.sessions; }
    Settings &settings() { return m_state.settings; }
    const Settings &settings() const { return m_state.settings; }
    const Statistics &statistic() const;
    StatisticsStore &statistics() { return *m_state.statistics; }
    HistoryDatabase &database() { return m_state.database; }
    // "Clear all" of the session list: empties the history, and records
    // again every session still live, its chat's link included, so that the
    // chat lines the next replies store again can be reached from the list.
    // All of it or nothing: throws DatabaseError when the history could not
    // be emptied.
    void clearHistory();
    IniFile &config() { return *m_state.config; }
    const AppPaths &paths() const { return m_state.paths; }
    const FilterList &filters() const { return m_state.filters; }
    const PushUrlList &pushUrls() const { return m_state.pushUrls; }
    PushUrlList &pushUrls() { return m_state.pushUrls; }
    const QStringList &pendingCommands() const { return m_state.pendingCommands; }
    const SendUrlList &pushQueue() const { return m_state.pushQueue; }
    int operatorStatus() const { return m_state.operatorStatus; }
    int errorCount() const { return m_state.errorCount; }
    const QString &serviceSessionId() const { return m_state.serviceSessionId; }
    DateTime lastServiceTime() const { return m_state.lastServiceTime; }
    DateTime serviceClock() const { return m_state.serviceClock; }
    int hourOffset() const { return m_state.hourOffset; }
    int blinkPhase() const { return m_state.blinkPhase; }
    // Every cookie held, oldest first.
    Cookies cookies() const { return m_state.cookies.cookies(); }
    bool closing() const { return m_state.closing; }

    // Seconds of silence after which a poll request gives up (10 by default).
    void setReadTimeoutSecs(int seconds) { m_state.readTimeoutSecs = seconds; }
    // Seconds after which a request to the service gives up however much
    // still trickles in (RequestTimeLimitSecs by default).
    static constexpr int RequestTimeLimitSecs = LiveState::RequestTimeLimitSecs;
    void setRequestTimeLimitSecs(int seconds) { m_state.requestTimeLimitSecs = seconds; }
    // The intervals of the 500 ms and 1 s timers (tests shorten them).
    void setTickIntervals(int clockMs, int onlineTimeMs);

signals:
    // A poll request ended and its outcome was applied (or thrown away).
    void requestApplied();
    // A poll cycle ended: the poll timer is enabled again.
    void pollCycleFinished();

private:
    void onClockTick();
    // Adds the whole seconds passed since the last count to the online time.
    void countOnlineTime();
    void reportNewMaskErrors();

    LiveState m_state;
    const Clock &m_clock;
    ConsoleView &m_view;
    ReplyReader m_reader;
    OperatorRequests m_requests;
    PollCycle m_cycle;

    // The parts of the live state the console works on itself.
    const AppPaths &m_paths;
    AccountStore &m_account;
    HistoryDatabase &m_database;
    CharsetList &m_charSets;
    std::unique_ptr<IniFile> &m_config;
    std::unique_ptr<IniFile> &m_statsFile;
    std::unique_ptr<StatisticsStore> &m_statistics;
    Settings &m_settings;
    SessionList &m_sessions;
    QStringList &m_inviteList;
    QStringList &m_pendingCommands;
    FilterList &m_filters;
    PushUrlList &m_pushUrls;
    UrlMaskCache &m_masks;
    DateTime &m_serviceClock;
    int &m_errorCount;
    int &m_operatorStatus;
    int &m_blinkPhase;
    bool &m_closing;
    Session *&m_selected;
    QString &m_currentFilter;
    int &m_filterEntry;

    bool m_shutDown = false;
    QStringList m_notSavedAtExit;
    QTimer m_clockTimer;
    QTimer m_onlineTimer;
    qint64 m_onlineTimeCountedTo = 0; // on the clock's monotonic scale
};
