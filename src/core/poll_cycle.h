#pragma once

#include "console_view.h"
#include "live_state.h"

#include <QByteArrayView>
#include <QObject>
#include <QTimer>

#include <memory>

class Clock;
class PollWorker;
class ReplyReader;
class SoundPlayer;
struct PollOutcome;

// The poll cycle: the poll timer, one request at a time on the poll's worker
// thread, and the reply applied to the live state on the GUI thread (the
// service's time and status, the sessions through the reply reader, the
// visitors who left, the sound). A running cycle is "timer stopped".
class PollCycle : public QObject
{
    Q_OBJECT

public:
    // What the cycle asks of the rest of the console after a reply.
    class Console
    {
    public:
        virtual ~Console() = default;
        // Rebuilds the visitor tree for the current filter.
        virtual void rebuildVisitorTree() = 0;
        // Recounts the filters and refills the filter box.
        virtual void updateFilters() = 0;
    };

    PollCycle(LiveState &state, ConsoleView &view, const Clock &clock, SoundPlayer &sounds, ReplyReader &reader,
              Console &console, QObject *parent = nullptr);
    ~PollCycle() override;

    // Enables the poll timer and runs one poll cycle at once.
    void start();
    // Stops the timer, aborts a running request and waits for its thread.
    void stop();
    // Runs one poll cycle unless one is running (the poll timer is then
    // disabled), the status is Offline, or the program is closing.
    void pollNow();
    bool timerEnabled() const { return m_pollTimer.isActive(); }
    int timerInterval() const { return m_pollTimer.interval(); }
    // The poll timer takes the refresh interval of the settings.
    void applyRefreshInterval();
    bool requestRunning() const;
    // Applies an inflated poll reply as the cycle does after a request: a
    // malformed document counts as a failed request, an "error" root is shown
    // (or, while the settings dialog is open, only its time and status
    // apply). False when the cycle is to end here. Parses on this thread.
    bool processReply(QByteArrayView xml);
    // The same for a reply parsed already (the poll's worker parses off the
    // GUI thread, see readPollReply): a null document is a reply that is
    // not well-formed, or with tooLarge too large to be read, for the reason
    // in parseError.
    bool processParsedReply(std::shared_ptr<const ReplyDocument> document, const QString &parseError = {},
                            bool tooLarge = false);
    // Chooses an operator status (0, 1 or 2) and tells the service.
    void chooseStatus(int status);
    // Queues a URL push for a session and polls at once when no cycle runs.
    // Nothing is queued for an empty URL or session id.
    void pushUrl(const QString &url, const QString &sessionId);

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
    void applyFailure(const QString &errorText);
    void saveStatistics();
    // False when the reply was stopped for the end of the desktop session.
    bool applyReply();
    void applyNodes(const ReplyDocument &document);
    void leavePass(bool &someChat);
    void removeDepartedSession(int index);
    void playOneSound();
    HttpRequest buildPollRequest();
    void setOperatorStatus(int status);

    LiveState &m_state;
    ConsoleView &m_view;
    const Clock &m_clock;
    SoundPlayer &m_sounds;
    ReplyReader &m_reader;
    Console &m_console;

    // The parts of the live state the cycle works on.
    HistoryDatabase &m_database;
    std::unique_ptr<StatisticsStore> &m_statistics;
    const Settings &m_settings;
    SessionList &m_sessions;
    SendUrlList &m_pushQueue;
    QStringList &m_pendingCommands;
    ReplyTree &m_replyTree;
    quint64 &m_replyNumber;
    bool &m_replyAnswersLogin;
    QList<Session *> &m_recordedInReply;
    CookieStore &m_cookies;
    QString &m_serviceSessionId;
    DateTime &m_lastServiceTime;
    DateTime &m_serviceClock;
    int &m_hourOffset;
    int &m_errorCount;
    int &m_operatorStatus;
    bool &m_repeatPoll;
    const bool &m_closing;
    Session *&m_selected;
    const QString &m_currentFilter;

    // The request in flight logs in.
    bool m_requestLogsIn = false;
    bool m_statisticsFailureShown = false; // until a save of stats.ini succeeds again
    // The request in flight: how many queued lines and pushes it carries.
    qsizetype m_carriedCommands = 0;
    qsizetype m_carriedPushes = 0;

    QTimer m_pollTimer;
    PollWorker *m_worker = nullptr;
};
