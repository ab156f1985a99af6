#pragma once

#include "charsets.h"
#include "cookie_store.h"
#include "history_database.h"
#include "reply_tree.h"
#include "session_model.h"
#include "settings_store.h"
#include "statistics.h"
#include "url_lists.h"
#include "url_mask.h"

#include "platform/app_paths.h"
#include "platform/date_time.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AccountStore;

// The operator status the service shows.
enum OperatorStatusValue { StatusOffline = 0, StatusOnline = 1, StatusInvisible = 2 };

// The queued command that tells the service the operator's status (the
// status follows the "=").
inline const QString StatusCommand = QStringLiteral("SetOperatorStatus=");

// The program-wide live state that the poll cycle, the reply reader, the chat
// requests and the console core share: the sessions and the selection, the
// queues for the next poll, the service session, the settings, the lists, the
// statistics and the history database. One object, owned by the console
// core; every part holds a reference to it. GUI thread only.
struct LiveState
{
    LiveState(AppPaths paths, AccountStore &account);

    AppPaths paths;
    AccountStore &account;

    HistoryDatabase database;
    // The translation in force and the available character-set files.
    Charset charSet;
    CharsetList charSets;
    std::unique_ptr<IniFile> config;
    std::unique_ptr<IniFile> statsFile;
    std::unique_ptr<StatisticsStore> statistics;
    Settings settings;

    SessionList sessions;
    // Sessions whose automatic invitation goes out with the next clock tick.
    QStringList inviteList;
    // Queued for the next poll request.
    SendUrlList pushQueue;
    QStringList pendingCommands;
    FilterList filters;
    PushUrlList pushUrls;
    UrlMaskCache masks;
    ReplyTree replyTree;
    // Counts the replies applied in full: the number of the one being applied.
    quint64 replyNumber = 0;
    // The reply being applied answers a login.
    bool replyAnswersLogin = false;
    // Sessions whose history row was written inside the reply's transaction:
    // if the transaction does not commit, their rows are gone again.
    QList<Session *> recordedInReply;
    CookieStore cookies;

    QString serviceSessionId;
    DateTime lastServiceTime;
    DateTime serviceClock;
    int hourOffset = 0;
    int errorCount = 5;
    int operatorStatus = StatusOffline;
    int blinkPhase = 0;
    // A poll request is to follow the running one at once (a status chosen
    // meanwhile, or a lost service session).
    bool repeatPoll = false;
    bool closing = false;
    // Whether the desktop session is ending (the program's signal handler
    // has been called and the event loop has not yet taken it up). A reply
    // being applied then stops, so that the program can go down at once.
    std::function<bool()> sessionEndPending;

    Session *selected = nullptr;
    QString currentFilter = QStringLiteral("*");
    int filterEntry = 0;

    int readTimeoutSecs = 10;
    // Seconds after which a request to the service gives up however much
    // still trickles in.
    static constexpr int RequestTimeLimitSecs = 60;
    int requestTimeLimitSecs = RequestTimeLimitSecs;

    // Whether a session passes a mask; an invalid mask is noted for the
    // error report.
    bool sessionPassesMask(const Session &session, const QString &mask);
    // The next poll logs in again.
    void dropServiceSession();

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
};
