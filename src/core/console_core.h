#pragma once

#include "charsets.h"
#include "console_view.h"
#include "history_database.h"
#include "reply_tree.h"
#include "session_model.h"
#include "settings_store.h"
#include "shared_texts.h"
#include "statistics.h"
#include "url_lists.h"
#include "url_mask.h"

#include "platform/app_paths.h"
#include "platform/date_time.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class AccountStore;
class Clock;
class PollWorker;
class ServiceRequests;
class SoundPlayer;
struct PollOutcome;

// The operator status the service shows.
enum OperatorStatusValue { StatusOffline = 0, StatusOnline = 1, StatusInvisible = 2 };

// The program-wide live state and the poll cycle: the session list, the
// command and push queues, the service session, the statistics, the settings,
// the lists and the history database. The main window owns one; everything
// it shows comes from here, and it reaches the screen only through its
// ConsoleView. Runs on the GUI thread; only the poll request itself runs on
// a worker thread, which touches none of this.
class ConsoleCore : public QObject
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
    // for its thread, saves the statistics and closes the database.
    void shutdown();

    // ---- the poll cycle ----
    // Runs one poll cycle unless one is running (the poll timer is then
    // disabled), the status is Offline, or the program is closing.
    void pollNow();
    bool pollTimerEnabled() const { return m_pollTimer.isActive(); }
    int pollTimerInterval() const { return m_pollTimer.interval(); }
    bool requestRunning() const;
    // Applies an inflated poll reply as the cycle does after a request: a
    // malformed document counts as a failed request, an "error" root is shown
    // (or, while the settings dialog is open, only its time and status
    // apply). False when the cycle is to end here. Parses on this thread.
    bool processReply(QByteArrayView xml);
    // The same for a reply parsed already (the poll's worker parses off the
    // GUI thread, see readPollReply): a null document is a reply that is
    // not well-formed, for the reason in parseError.
    bool processParsedReply(std::shared_ptr<const ReplyDocument> document, const QString &parseError = {});
    // Chooses an operator status (0, 1 or 2) and tells the service.
    void chooseStatus(int status);
    // Queues a URL push for a session and polls at once when no cycle runs.
    // Nothing is queued for an empty URL or session id.
    void pushUrl(const QString &url, const QString &sessionId);

    // ---- published routines ----
    Session *findSession(QStringView id) const { return m_sessions.findSession(id); }
    SessionStatus statusOfSession(QStringView id) const { return m_replyTree.statusOfSession(id); }
    struct Credentials
    {
        QString userId;
        QString password;
    };
    // The operator id and password, read from the account store at every call.
    Credentials readCredentials() const;
    // The settings every request of the program shares (proxy, time-outs,
    // user agent).
    void applyHttpSettings(HttpRequest &request) const;

    // ---- chats ----
    // Gives the session a chat when it has none, counting one chat.
    void ensureChat(Session &session);
    // Sets the character-set choice of the session with this id.
    void setCharsetIndex(QStringView sessionId, int index);
    // The chat window of the session with this id has gone: the chat forgets
    // it, when it is still that chat's window.
    void forgetChatWindow(QStringView sessionId, const ChatView *window);
    // Opens (or brings to the front) the chat window of a session with a chat
    // (the double-click on a chatting visitor).
    void openChatWindow(Session &session);
    // The translation in force and the available character-set files.
    Charset &charSet() { return m_charSet; }
    const CharsetList &charSets() const { return m_charSets; }

    // ---- requests to the service besides the poll ----
    // Tells the service that the operator accepts the session's chat request.
    // Failures are silent.
    void acceptChatRequest(const QString &sessionId);
    // Invites the selected visitor ("Initiate a chat"); with nobody selected
    // the operator is told so.
    void inviteSelectedVisitor();
    // Sends every queued automatic invitation in one request.
    void inviteQueuedVisitors();
    const QStringList &inviteList() const { return m_inviteList; }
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
    // Requests to the service still running (accept, invite, send).
    int serviceRequestsRunning() const;

    // ---- selection and filter (the visitor tree's state) ----
    // The selected session's index in the session list; -1 for none. The
    // selection follows the visitor, not the row: when an earlier visitor
    // leaves, the index moves with the selected one.
    int selectedIndex() const;
    Session *selectedSession() const { return m_selected; }
    // Selects the session at index (out of range: none) and refills the panel.
    void selectSession(int index);
    const QString &currentFilter() const { return m_currentFilter; }
    // The operator picked entry `entry` of the filter box (0: all visitors).
    void chooseFilterEntry(int entry);
    // Rebuilds the visitor tree for the current filter.
    void rebuildVisitorTree();
    // "Expand all" / "Collapse all" and "Expand all pages" / "Collapse all
    // pages": every session's flag, then a rebuild. A chatting session is
    // closed too (the refusal to collapse is the tree's, for single rows).
    void setAllExpanded(bool expanded);
    void setAllPagesExpanded(bool expanded);
    // Recounts the filters and refills the filter box.
    void updateFilters();
    // Whether a session passes a mask; an invalid mask is reported once.
    bool sessionPassesMask(const Session &session, const QString &mask);
    // The settings dialog's "Ok": the next poll logs in again, and the poll
    // timer takes the refresh interval of the settings.
    void dropServiceSession();
    void applyRefreshInterval();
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
    const SessionList &sessions() const { return m_sessions; }
    SessionList &sessions() { return m_sessions; }
    Settings &settings() { return m_settings; }
    const Settings &settings() const { return m_settings; }
    const Statistics &statistic() const;
    StatisticsStore &statistics() { return *m_statistics; }
    HistoryDatabase &database() { return m_database; }
    IniFile &config() { return *m_config; }
    const AppPaths &paths() const { return m_paths; }
    const FilterList &filters() const { return m_filters; }
    const PushUrlList &pushUrls() const { return m_pushUrls; }
    PushUrlList &pushUrls() { return m_pushUrls; }
    const QStringList &pendingCommands() const { return m_pendingCommands; }
    const SendUrlList &pushQueue() const { return m_pushQueue; }
    int operatorStatus() const { return m_operatorStatus; }
    int errorCount() const { return m_errorCount; }
    const QString &serviceSessionId() const { return m_serviceSessionId; }
    DateTime lastServiceTime() const { return m_lastServiceTime; }
    DateTime serviceClock() const { return m_serviceClock; }
    int hourOffset() const { return m_hourOffset; }
    int blinkPhase() const { return m_blinkPhase; }
    const Cookies &cookies() const { return m_cookies; }
    bool closing() const { return m_closing; }

    // Seconds of silence after which a poll request gives up (10 by default).
    void setReadTimeoutSecs(int seconds) { m_readTimeoutSecs = seconds; }
    // Seconds after which a request to the service gives up however much
    // still trickles in (RequestTimeLimitSecs by default).
    static constexpr int RequestTimeLimitSecs = 60;
    void setRequestTimeLimitSecs(int seconds) { m_requestTimeLimitSecs = seconds; }
    // The intervals of the 500 ms and 1 s timers (tests shorten them).
    void setTickIntervals(int clockMs, int onlineTimeMs);

signals:
    // A poll request ended and its outcome was applied (or thrown away).
    void requestApplied();
    // A poll cycle ended: the poll timer is enabled again.
    void pollCycleFinished();

private:
    // One request of the cycle: builds it on this thread and starts the worker.
    void startRequest();
    void onRequestFinished(const PollOutcome &outcome);
    void endCycle();
    void applyRequestEffects(const PollOutcome &outcome);
    // Takes the cookies a reply sets into the program's one store, and drops
    // those it deletes.
    void storeCookies(const Cookies &received, const QList<QByteArray> &expired);
    void applyFailure(const QString &errorText);
    void applyReply();
    void applyNodes(const ReplyDocument &document);
    void leavePass(bool &someChat);
    void removeDepartedSession(int index);
    void playOneSound();
    HttpRequest buildPollRequest();

    // Reading chats (chat_reader.cpp).
    void readChat(int node, Session &session);
    void readAuthors(int node, Session &session);
    void readAuthor(int node, Session &session);
    void readPhrases(int node, Session &session);
    void readPhrase(int node, Session &session);
    ChatView *makeChatWindow(Session &session, int charSetIndex, const QString &caption);

    // Posts an accept, invite or send request (chat_requests.cpp); the
    // cookies its reply sets are kept like the poll's, then `done` (may be
    // empty) runs.
    void postOperatorScript(HttpRequest request, std::function<void(const HttpResponse &)> done);

    // Reading sessions (session_reader.cpp).
    void readSession(int node);
    void readPages(int node, Session &session);
    void readPage(int node, Session &session);
    bool readRequest(int node, Session &session);
    void parseReferrer(Session &session, const QString &referrer);
    // URL decoding three times over, remembered for the texts seen before.
    QString decodedThrice(QStringView encoded);
    void loseServiceSession();
    // Notes what the reply being applied says of a session it names.
    void markInReply(Session &session, int node);
    void recordSession(Session &session);
    void reportDatabaseError(const DatabaseError &error);

    void onClockTick();
    // Adds the whole seconds passed since the last count to the online time.
    void countOnlineTime();
    void setOperatorStatus(int status);
    void reportNewMaskErrors();

    AppPaths m_paths;
    AccountStore &m_account;
    const Clock &m_clock;
    ConsoleView &m_view;
    SoundPlayer &m_sounds;

    HistoryDatabase m_database;
    Charset m_charSet;
    CharsetList m_charSets;
    QStringList m_inviteList;
    ServiceRequests *m_serviceRequests = nullptr;
    std::unique_ptr<IniFile> m_config;
    std::unique_ptr<IniFile> m_statsFile;
    std::unique_ptr<StatisticsStore> m_statistics;
    Settings m_settings;
    SessionList m_sessions;
    SendUrlList m_pushQueue;
    QStringList m_pendingCommands;
    FilterList m_filters;
    PushUrlList m_pushUrls;
    UrlMaskCache m_masks;
    ReplyTree m_replyTree;
    // Counts the replies applied in full: the number of the one being applied.
    quint64 m_replyNumber = 0;
    // Addresses (pages, referrers) as the replies send them, and decoded:
    // every reply names every page of every visitor again, and visitors
    // share pages.
    SharedTexts m_decodedAddresses;
    // Short texts that many visitors have alike (country, state, time on a page).
    SharedTexts m_sharedTexts;
    Cookies m_cookies;

    QString m_serviceSessionId;
    DateTime m_lastServiceTime;
    DateTime m_serviceClock;
    int m_hourOffset = 0;
    int m_errorCount = 5;
    int m_operatorStatus = StatusOffline;
    int m_blinkPhase = 0;

    bool m_repeatPoll = false;
    bool m_closing = false;
    bool m_shutDown = false;
    // The request in flight logs in; the reply being applied answers a login.
    bool m_requestLogsIn = false;
    bool m_replyAnswersLogin = false;
    bool m_chatRequestSoundDue = false;
    bool m_newUserSoundDue = false;
    bool m_newMessageSoundDue = false;

    Session *m_selected = nullptr;
    QString m_currentFilter = QStringLiteral("*");
    int m_filterEntry = 0;

    // The request in flight: how many queued lines and pushes it carries.
    qsizetype m_carriedCommands = 0;
    qsizetype m_carriedPushes = 0;

    QTimer m_pollTimer;
    QTimer m_clockTimer;
    QTimer m_onlineTimer;
    PollWorker *m_worker = nullptr;
    int m_readTimeoutSecs = 10;
    int m_requestTimeLimitSecs = RequestTimeLimitSecs;
    qint64 m_onlineTimeCountedTo = 0; // on the clock's monotonic scale
    bool m_databaseErrorShown = false;
    // Sessions whose history row was written inside the reply's transaction:
    // if the transaction does not commit, their rows are gone again.
    QList<Session *> m_recordedInReply;
};
