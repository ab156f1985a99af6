// The poll, end to end: the real core against the simulated service over
// loopback HTTP.
#include "fake_console_view.h"
#include "common/fake_chat_window.h"

#include "common/core_fixture.h"
#include "common/full_disk.h"
#include "common/sim_fixture.h"
#include "common/test_files.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/md5.h"
#include "core/password_cipher.h"
#include "platform/account_store.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

class PollCycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, QStringLiteral("op-7"),
                                                QStringLiteral("s3cret-\u043f\u0430\u0440\u043e\u043b\u044c")));
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        storeSimAccount(*m_account, *m_sim);
        // The operator's clock is two hours ahead of the service's.
        m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0, 0)));
    }

    void TearDown() override
    {
        m_core.reset();
        m_sim->stop();
    }

    // Creates the core as start-up does; `config` goes into config.ini first.
    void createCore(const QByteArray &config = {})
    {
        createFormedCore(m_core, m_dir.path(), config, *m_account, m_clock, m_view, m_sounds);
    }

    // Runs `trigger` and waits until the poll cycle it starts has ended.
    void runCycle(const std::function<void()> &trigger)
    {
        QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
        trigger();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000)) << "the poll cycle did not end";
        }
    }
    void startPolling()
    {
        runCycle([this] { m_core->startPolling(); });
    }
    void poll()
    {
        runCycle([this] { m_core->pollNow(); });
    }

    SimRequest lastPoll() const
    {
        const auto sent = polls();
        return sent.empty() ? SimRequest{} : sent.back();
    }
    std::vector<SimRequest> polls() const { return ::polls(*m_sim); }
    int historyRows(const QString &sessionId)
    {
        return m_core->database()
            .query(QStringLiteral("SELECT * FROM sessionsTable WHERE Session=?"), {sessionId})
            .rowCount();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
};

QList<QByteArray> names(const SimRequest &request)
{
    return request.fieldNames();
}

} // namespace

TEST_F(PollCycleTest, FirstPollLogsInWithTheStartUpStatus)
{
    createCore();
    startPolling();
    const auto sent = polls();
    ASSERT_EQ(sent.size(), 1u);
    const SimRequest &first = sent[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/site/op/b.php");
    EXPECT_EQ(first.query, "");
    EXPECT_EQ(names(first), (QList<QByteArray>{"SetOperatorStatus", "user", "pass"}));
    EXPECT_EQ(first.field("SetOperatorStatus"), "1");
    EXPECT_EQ(first.field("user"), "op-7");
    EXPECT_EQ(first.field("pass"), credentialText(QStringLiteral("s3cret-\u043f\u0430\u0440\u043e\u043b\u044c")).toLatin1());
    EXPECT_EQ(first.field("pass"), m_sim->credentialText().toLatin1());
    EXPECT_EQ(first.header("User-Agent"), "B");
    EXPECT_EQ(first.header("Connection"), "close");
    EXPECT_EQ(first.header("Accept"), "text/html, */*");
    EXPECT_EQ(first.header("Accept-Encoding"), "deflate, gzip, x-gzip, identity");
    EXPECT_EQ(first.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(first.header("Cookie").isEmpty());
    EXPECT_TRUE(first.header("Authorization").isEmpty());
    EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
    EXPECT_EQ(m_core->errorCount(), 0);
    EXPECT_TRUE(m_core->pendingCommands().isEmpty());
}

TEST_F(PollCycleTest, LoginTakesThreePollsWithTheSessionCookie)
{
    createCore();
    startPolling(); // logs in; the reply sets the cookie
    poll();         // captures the id: logs in again, id in the address
    poll();         // only the id and the service's time
    const auto sent = polls();
    ASSERT_EQ(sent.size(), 3u);
    const QStringList sessions = m_sim->serviceSessions();
    ASSERT_FALSE(sessions.isEmpty());
    const QByteArray id = sessions.last().toLatin1();

    EXPECT_EQ(names(sent[1]), (QList<QByteArray>{"user", "pass"}));
    EXPECT_EQ(sent[1].query, "PHPSESSID=" + id);
    EXPECT_TRUE(sent[1].header("Cookie").isEmpty()) << "the cookie store is emptied when the id is taken";

    EXPECT_EQ(names(sent[2]), (QList<QByteArray>{"ts"}));
    EXPECT_EQ(sent[2].query, "PHPSESSID=" + id);
    EXPECT_EQ(sent[2].field("ts"), "20261212090000");
    EXPECT_EQ(m_core->serviceSessionId(), QString::fromLatin1(id));
    EXPECT_EQ(m_core->hourOffset(), 2);
}

TEST_F(PollCycleTest, VisitorsArriveAndLeave)
{
    createCore();
    SimVisitor visitor;
    visitor.ip = QStringLiteral("203.0.113.5");
    visitor.country = QStringLiteral("DE");
    visitor.visits = 3;
    visitor.firstRefer = QStringLiteral("http://www.google.com/search?q=red+shoes&oq=x");
    visitor.startTime = QDateTime(QDate(2026, 12, 12), QTime(8, 59, 0));
    visitor.pages = {{QStringLiteral("http://shop.example/index.html"), QDateTime(QDate(2026, 12, 12), QTime(8, 59, 0)), QStringLiteral("0:20")},
                     {QStringLiteral("http://shop.example/shoes.html"), QDateTime(QDate(2026, 12, 12), QTime(8, 59, 20)), {}}};
    const QString id = m_sim->addVisitor(visitor);
    startPolling();

    ASSERT_EQ(m_core->sessions().count(), 1);
    const Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->Ip, QStringLiteral("203.0.113.5"));
    EXPECT_EQ(session->Visits, 3);
    EXPECT_EQ(session->ReferrerHost, QStringLiteral("www.google.com"));
    EXPECT_EQ(session->SearchPhrase, QStringLiteral("red shoes"));
    ASSERT_EQ(session->Pages->count(), 2);
    EXPECT_EQ(session->Pages->at(1)->Url, QStringLiteral("http://shop.example/shoes.html"));
    EXPECT_EQ(historyRows(id), 1);
    EXPECT_EQ(m_view.lastTree.totalCount, 1);

    poll();
    poll();
    EXPECT_EQ(m_core->sessions().count(), 1);
    EXPECT_EQ(historyRows(id), 1) << "a session is recorded once";

    m_sim->removeVisitor(id);
    poll();
    EXPECT_EQ(m_core->sessions().count(), 0);
    EXPECT_EQ(m_view.lastTree.totalCount, 0);
    EXPECT_EQ(historyRows(id), 1);
}

TEST_F(PollCycleTest, TypingMarksAndPushesGoInOrder)
{
    createCore();
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        SimVisitor visitor;
        visitor.ip = QStringLiteral("198.51.100.%1").arg(i + 1);
        ids.append(m_sim->addVisitor(visitor));
    }
    startPolling();
    ASSERT_EQ(m_core->sessions().count(), 4);

    // Chats whose windows hold unsent text: sessions 1 and 3; session 2's is empty.
    FakeChatWindow typed1, empty2, typed3;
    typed1.unsentText = true;
    typed3.unsentText = true;
    const std::pair<int, FakeChatWindow *> chats[] = {{1, &typed1}, {2, &empty2}, {3, &typed3}};
    for (const auto &[index, window] : chats) {
        Session *session = m_core->sessions()[index];
        session->Chat = std::make_unique<Chat>();
        session->Chat->ChatId = 100 + index;
        session->Chat->Window = window;
    }
    m_core->pushUrl(QStringLiteral("http://shop.example/sale.html"), ids[0]);
    m_sim->waitForRequests(m_sim->requests().size(), 1s);
    QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
    if (m_core->requestRunning()) {
        ASSERT_TRUE(finished.wait(10000));
    }

    const SimRequest first = lastPoll();
    EXPECT_EQ(names(first).mid(0, 6),
              (QList<QByteArray>{"CType0", "CType1", "CTypeVars", "SUUrl0", "SUSid0", "SUCountVars"}));
    EXPECT_EQ(first.field("CType0"), "103");
    EXPECT_EQ(first.field("CType1"), "101");
    EXPECT_EQ(first.field("CTypeVars"), "2");
    EXPECT_EQ(first.field("SUUrl0"), "http://shop.example/sale.html");
    EXPECT_EQ(first.field("SUSid0"), ids[0].toLatin1());
    EXPECT_EQ(first.field("SUCountVars"), "1");
    EXPECT_TRUE(m_core->pushQueue().isEmpty());
    ASSERT_EQ(m_sim->pushes().size(), 1u);

    for (const auto &[index, window] : chats)
        m_core->sessions()[index]->Chat->Window = nullptr;
}

// An IP-less new session in the reply to a login reveals no lost login: it is
// only a malformed element. Taken for a lost login, every answer to the
// next login would drop the login again, without end.
TEST_F(PollCycleTest, AddressLessSessionInTheAnswerToALoginKeepsTheLogin)
{
    createCore();
    m_sim->injectFault(SimFault::SessionWithoutIp, FaultMode::UntilCleared);
    startPolling(); // logs in
    poll();         // takes the session id from the cookie, logging in once more
    auto sent = polls();
    ASSERT_EQ(sent.size(), 2u) << "no login after login";
    EXPECT_TRUE(sent[0].hasField("user"));
    EXPECT_TRUE(sent[1].hasField("user"));
    EXPECT_FALSE(m_core->serviceSessionId().isEmpty());
    EXPECT_TRUE(m_core->sessions().isEmpty()) << "the malformed element is not added";
    EXPECT_EQ(m_view.popupClosures, 0);

    // The same element in the reply to an ordinary poll does reveal a lost
    // login: dropped, and one login follows at once.
    poll();
    sent = polls();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(sent[2].hasField("user"));
    EXPECT_TRUE(sent[3].hasField("user"));
    EXPECT_TRUE(m_core->serviceSessionId().isEmpty());
    EXPECT_EQ(m_view.popupClosures, 1);
    EXPECT_TRUE(m_core->pollTimerEnabled()) << "the cycle has ended";
    m_sim->clearFaults();
}

namespace {

// A loopback service of the test's own: answers every poll with an empty
// visitor list and the Set-Cookie lines the test gives for that poll.
class CookieService
{
public:
    // `cookieLines`: the Set-Cookie lines of each poll's reply, in turn;
    // `status`: the HTTP status of every reply.
    explicit CookieService(std::vector<std::vector<std::string>> cookieLines, int status = 200)
        : m_cookieLines(std::move(cookieLines)), m_status(status)
    {
        m_server.Post("/site/op/b.php", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req);
            const std::size_t index = m_requests.size() - 1;
            if (index < m_cookieLines.size()) {
                for (const std::string &line : m_cookieLines[index])
                    res.set_header("Set-Cookie", line);
            } else if (!m_everyReplysCookies.empty()) {
                for (const std::string &line : m_everyReplysCookies)
                    res.set_header("Set-Cookie", line);
            }
            for (const auto &[name, value] : m_extraHeaders)
                res.set_header(name, value);
            res.status = m_status;
            // The body must reach the program as built, never compressed again.
            const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
            res.set_content(DeflateReply("<bql><ts>20261212090000</ts><ss></ss></bql>").toStdString(),
                            "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~CookieService()
    {
        m_server.stop();
        m_thread.join();
    }
    QString scriptAddress() const { return QStringLiteral("127.0.0.1:%1/site").arg(m_port); }
    std::vector<httplib::Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // From now on: every reply's Set-Cookie lines, and its status.
    void setCookieLines(std::vector<std::string> lines)
    {
        std::lock_guard lock(m_mutex);
        m_cookieLines.clear();
        m_everyReplysCookies = std::move(lines);
    }
    void setStatus(int status)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    // From now on every reply carries this header line too.
    void setHeader(std::string name, std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_extraHeaders.emplace_back(std::move(name), std::move(value));
    }

private:
    std::vector<std::vector<std::string>> m_cookieLines;
    std::vector<std::string> m_everyReplysCookies;
    std::vector<std::pair<std::string, std::string>> m_extraHeaders;
    int m_status;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<httplib::Request> m_requests;
};

} // namespace

// A reply that deletes cookies: they are no longer sent, and a deleted
// session cookie ("deleted") is never taken for the service session id.
TEST_F(PollCycleTest, CookiesTheServiceDeletesAreDropped)
{
    CookieService service({{"keep=1", "gone=1"},
                           {"gone=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/",
                            "PHPSESSID=deleted; Max-Age=0; path=/"}});
    m_account->setValue(AccountStore::ServerNameValue, service.scriptAddress());
    createCore();
    startPolling();
    poll();
    poll();

    const std::vector<httplib::Request> sent = service.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].get_header_value("Cookie"), "keep=1; gone=1");
    EXPECT_EQ(sent[2].get_header_value("Cookie"), "keep=1");
    EXPECT_EQ(sent[2].target.find("PHPSESSID"), std::string::npos) << sent[2].target;
    EXPECT_NE(sent[2].body.find("user="), std::string::npos) << "still logging in";
    EXPECT_TRUE(m_core->serviceSessionId().isEmpty());
    EXPECT_EQ(m_core->cookies(), (Cookies{{"keep", "1"}}));
}

// A service or its front end that sets a new cookie with every reply does
// not grow the Cookie header without end: the store keeps at most 50
// cookies and the oldest give way.
TEST_F(PollCycleTest, TheCookieStoreKeepsAtMostFiftyCookies)
{
    std::vector<std::vector<std::string>> lines;
    for (int reply = 0; reply < 6; ++reply) {
        std::vector<std::string> set;
        for (int i = 0; i < 10; ++i)
            set.push_back("t" + std::to_string(reply * 10 + i) + "=" + std::string(20, 'v'));
        lines.push_back(set);
    }
    CookieService service(lines);
    m_account->setValue(AccountStore::ServerNameValue, service.scriptAddress());
    createCore();
    startPolling();
    for (int i = 0; i < 6; ++i)
        poll();

    const std::vector<httplib::Request> sent = service.requests();
    ASSERT_EQ(sent.size(), 7u);
    std::string expected;
    for (int i = 10; i < 60; ++i)
        expected += (expected.empty() ? "" : "; ") + ("t" + std::to_string(i) + "=" + std::string(20, 'v'));
    EXPECT_EQ(sent[6].get_header_value("Cookie"), expected);
    EXPECT_EQ(m_core->cookies().size(), 50);
}

// A cookie over 4 KB is refused (one held under its name stays), a cookie
// set again replaces the value held, and one whose Max-Age is up is no
// longer sent.
TEST_F(PollCycleTest, CookiesAreReplacedRefusedWhenHugeAndExpire)
{
    const std::string huge(95 * 1024, 'h');
    CookieService service({{"big=" + std::string(5000, 'b'), "keep=1", "short=1; Max-Age=60"},
                           {"keep=2", "big=small"},
                           {"big=" + huge}});
    m_account->setValue(AccountStore::ServerNameValue, service.scriptAddress());
    createCore();
    startPolling();
    poll();
    poll();
    m_clock.advanceMSecs(61 * 1000);
    poll();

    const std::vector<httplib::Request> sent = service.requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].get_header_value("Cookie"), "keep=1; short=1");
    EXPECT_EQ(sent[2].get_header_value("Cookie"), "keep=2; short=1; big=small");
    EXPECT_EQ(sent[3].get_header_value("Cookie"), "keep=2; big=small") << "the cookie's Max-Age is up";
    EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
}

// A redirect is no reply: a site that moved its scripts fails the poll with
// the status and the new address instead of applying what came with it.
TEST_F(PollCycleTest, ARedirectFailsThePollAndNamesTheTarget)
{
    CookieService service({}, 302);
    service.setHeader("Location", "http://moved.example/site/op/b.php");
    m_account->setValue(AccountStore::ServerNameValue, service.scriptAddress());
    createCore();
    startPolling();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(m_core->operatorStatus(), StatusOffline);
    EXPECT_EQ(m_view.connectionText, QStringLiteral("HTTP/1.1 302 Found, moved to http://moved.example/site/op/b.php"));
    EXPECT_TRUE(m_core->lastServiceTime().isNull()) << "the redirect's body was applied";
}

struct FailureCase
{
    const char *name;
    std::function<void(SimService &)> inject;
    QString expectedText;
};

class PollFailureTest : public PollCycleTest, public ::testing::WithParamInterface<int>
{
};

TEST_F(PollCycleTest, FailuresStopPollingKeepTheVisitorsAndCountErrors)
{
    const FailureCase cases[] = {
        {"refused", [](SimService &sim) { sim.refuseConnections(); }, QStringLiteral("Connection refused")},
        {"404", [](SimService &sim) { sim.injectFault(SimFault::NotFound); },
         QStringLiteral("Brightquill not found (404)")},
        {"damaged", [](SimService &sim) { sim.injectFault(SimFault::DamagedStream); }, QString()},
        {"truncated", [](SimService &sim) { sim.injectFault(SimFault::TruncatedStream); }, QString()},
        {"malformed xml", [](SimService &sim) { sim.injectFault(SimFault::MalformedXml); }, QString()},
        {"slow", [](SimService &sim) { sim.holdRepliesUntilReleased(); }, QStringLiteral("Read timed out")},
    };
    createCore();
    m_core->setReadTimeoutSecs(1);
    SimVisitor visitor;
    const QString id = m_sim->addVisitor(visitor);
    startPolling();
    poll();
    poll();
    ASSERT_FALSE(m_core->serviceSessionId().isEmpty());
    ASSERT_EQ(m_core->sessions().count(), 1);

    for (const FailureCase &failure : cases) {
        SCOPED_TRACE(failure.name);
        const int errorsBefore = m_core->errorCount();
        failure.inject(*m_sim);
        poll();
        m_sim->clearFaults();
        m_sim->acceptConnections();
        EXPECT_EQ(m_core->operatorStatus(), StatusOffline);
        EXPECT_EQ(m_core->errorCount(), errorsBefore + 1);
        if (!failure.expectedText.isEmpty())
            EXPECT_EQ(m_view.connectionText, failure.expectedText);
        else
            EXPECT_FALSE(m_view.connectionText.isEmpty());
        EXPECT_EQ(m_core->sessions().count(), 1) << "a failed poll removes nobody";
        EXPECT_TRUE(m_core->findSession(id));

        // Offline: ticks send nothing until a status is chosen.
        const auto before = polls().size();
        poll();
        EXPECT_EQ(polls().size(), before);
        EXPECT_TRUE(m_core->pollTimerEnabled());
        runCycle([this] { m_core->chooseStatus(StatusOnline); });
        EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
        EXPECT_EQ(m_core->errorCount(), 0);
        EXPECT_EQ(m_view.connectionText, QString());
    }
}

TEST_F(PollCycleTest, AfterASuccessTheFourthFailureDropsTheServiceSession)
{
    createCore();
    startPolling();
    poll();
    ASSERT_FALSE(m_core->serviceSessionId().isEmpty());
    // A success resets the count to 0: three failures keep the session, the fourth drops it.
    for (int failure = 1; failure <= 4; ++failure) {
        m_sim->injectFault(SimFault::NotFound);
        runCycle([this] { m_core->chooseStatus(StatusOnline); });
        EXPECT_EQ(m_core->errorCount(), failure);
        EXPECT_EQ(m_core->serviceSessionId().isEmpty(), failure == 4) << failure;
    }
}

// The count starts at 5, not 0: the very first request of a run, failing,
// already counts as the sixth failure in a row and drops everything held
// for the service session, a cookie it set included.
TEST_F(PollCycleTest, FirstFailureOfARunCountsFromFive)
{
    CookieService service({}, 404);
    m_account->setValue(AccountStore::ServerNameValue, service.scriptAddress());
    service.setCookieLines({{"PHPSESSID=held-over"}});
    createCore();
    EXPECT_EQ(m_core->errorCount(), 5);
    startPolling();
    EXPECT_EQ(m_view.connectionText, QStringLiteral("Brightquill not found (404)"));
    EXPECT_EQ(m_core->errorCount(), 6);
    EXPECT_TRUE(m_core->cookies().isEmpty()) << "the session cookie of the failed reply is dropped";

    // Counted from 0, one failure would have kept the cookie, and the next
    // request would have taken it for the service session.
    service.setStatus(200);
    service.setCookieLines({});
    runCycle([this] { m_core->chooseStatus(StatusOnline); });
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].target.find("PHPSESSID"), std::string::npos);
    EXPECT_TRUE(m_core->serviceSessionId().isEmpty());
    EXPECT_EQ(m_core->errorCount(), 0);
}

TEST_F(PollCycleTest, StatusChosenDuringARequestSendsAFreshOne)
{
    createCore();
    startPolling();
    poll();
    m_sim->holdRepliesUntilReleased();
    QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
    m_core->pollNow();
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    m_core->chooseStatus(StatusInvisible);
    m_core->pollNow(); // "Update now" during the cycle does nothing
    EXPECT_EQ(m_core->operatorStatus(), StatusOnline) << "takes effect with the reply's status";
    m_sim->releaseHeldReplies();
    ASSERT_TRUE(finished.wait(10000));
    const auto sent = polls();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_FALSE(sent[sent.size() - 2].hasField("SetOperatorStatus"));
    EXPECT_EQ(sent.back().field("SetOperatorStatus"), "2");
    EXPECT_EQ(m_sim->operatorStatus(), 2);
    EXPECT_EQ(m_core->operatorStatus(), StatusInvisible);
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(PollCycleTest, ChatsShortenTheIntervalAndOneSoundPlaysPerPoll)
{
    createCore();
    QFile newUserWave(m_dir.filePath(QStringLiteral("new-user.wav")));
    ASSERT_TRUE(newUserWave.open(QIODevice::WriteOnly));
    newUserWave.close();
    Settings &settings = m_core->settings();
    settings.SoundsOn = true;
    settings.NewUserPlay = true;
    settings.ChatRequestPlay = true;
    settings.NewUserSound = newUserWave.fileName();
    settings.ChatRequestSound = QStringLiteral("/no/such/request.wav"); // played without a file check

    // A new visitor who asks for a chat at once: only the chat-request sound.
    SimVisitor asker;
    const QString askerId = m_sim->addVisitor(asker);
    m_sim->raiseChatRequest(askerId, QStringLiteral("Ann"), QStringLiteral("ann@example.com"), QStringLiteral("Hi?"));
    startPolling();
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(m_sounds.played[0].first, SoundPlayer::OnChatRequest);
    EXPECT_EQ(m_core->pollTimerInterval(), 15000);

    // Another new visitor: the new-user sound, its file exists.
    m_sim->addVisitor(SimVisitor());
    poll();
    ASSERT_EQ(m_sounds.played.size(), 2);
    EXPECT_EQ(m_sounds.played[1], qMakePair(SoundPlayer::OnNewSession, newUserWave.fileName()));

    // Nothing new: no sound. A chat in the reply polls every 4 seconds, and
    // back to the refresh interval once no session has one.
    m_sim->startChat(askerId);
    poll();
    EXPECT_EQ(m_sounds.played.size(), 2);
    EXPECT_EQ(m_core->pollTimerInterval(), 4000);
    m_sim->endChat(askerId);
    poll();
    EXPECT_EQ(m_core->pollTimerInterval(), 15000);
}

namespace {

// A loopback server that answers every request with the same bytes, to the
// byte, and keeps what it was sent: the head of each request as it came.
// It takes one request per connection and closes it after its answer.
class ScriptedServer
{
public:
    explicit ScriptedServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "the scripted server cannot listen";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port() const { return m_port; }
    QString scriptAddress() const { return QStringLiteral("127.0.0.1:%1/site").arg(m_port); }
    QList<QByteArray> heads() const
    {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            QByteArray received;
            char buffer[4096];
            // The head, then as many body bytes as it announces; bounded in time.
            for (int attempts = 0; attempts < 100; ++attempts) {
                const qsizetype headEnd = received.indexOf("\r\n\r\n");
                if (headEnd >= 0) {
                    const QByteArray head = received.left(headEnd);
                    const qsizetype at = head.toLower().indexOf("content-length:");
                    const int body = at < 0 ? 0 : head.mid(at + 15).split('\r').first().trimmed().toInt();
                    if (received.size() >= headEnd + 4 + body) {
                        std::lock_guard lock(m_mutex);
                        m_heads.append(head);
                        break;
                    }
                }
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 100) <= 0)
                    continue;
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                received.append(buffer, qsizetype(got));
            }
            ::send(connection, m_answer.constData(), std::size_t(m_answer.size()), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    const QByteArray m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_heads;
};

// An answer with a body and header lines of known lengths.
QByteArray answer(const QByteArray &statusLine, const QByteArray &headerLines, const QByteArray &body)
{
    return statusLine + "\r\n" + headerLines + "\r\n" + body;
}

} // namespace

// Every request counts the compressed body, the header text (each line after
// the status line with its CR LF) and 32 bytes into the three traffic
// counters, and writes them to stats.ini: a success, a refused connection
// and a 404 alike.
TEST_F(PollCycleTest, TrafficOfEveryRequestIsCountedAndStored)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    const QByteArray body = DeflateReply("<bql><ts>20261212090000</ts><ss></ss></bql>");
    const QByteArray okHeaders = "Content-Length: " + QByteArray::number(body.size())
                                 + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    const QByteArray notFoundHeaders = "Content-Length: 9\r\nConnection: close\r\n";
    ScriptedServer ok(answer("HTTP/1.1 200 OK", okHeaders, body));
    ScriptedServer notFound(answer("HTTP/1.1 404 Not Found", notFoundHeaders, "Not Found"));
    m_sim->refuseConnections();
    writeFile(m_dir.filePath(QStringLiteral("stats.ini")), "[Statistic]\r\nLastDayUpdated=12/12/26\r\n"
                                                          "TodayTraffic=1000\r\nTotalTraffic=50000\r\n");

    struct Step
    {
        QString address;
        qint64 bytes;
        QString status;
    };
    const Step steps[] = {
        {ok.scriptAddress(), body.size() + okHeaders.size() + 32, QString()},
        {m_sim->scriptAddress(), 32, QStringLiteral("Connection refused")},
        {notFound.scriptAddress(), 9 + notFoundHeaders.size() + 32, QStringLiteral("Brightquill not found (404)")},
    };
    createCore();
    qint64 expected = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.address.toStdString());
        m_core->settings().ServerName = step.address;
        if (expected == 0)
            startPolling();
        else
            runCycle([this] { m_core->chooseStatus(StatusOnline); });
        expected += step.bytes;
        EXPECT_EQ(m_view.connectionText, step.status);
        const Statistics &counted = m_core->statistic();
        EXPECT_EQ(counted.SessionTraffic, expected);
        EXPECT_EQ(counted.TodayTraffic, 1000 + expected);
        EXPECT_EQ(counted.TotalTraffic, 50000 + expected);
        IniFile stored(m_dir.filePath(QStringLiteral("stats.ini")));
        EXPECT_EQ(stored.readInt64(QStringLiteral("Statistic"), QStringLiteral("TodayTraffic"), -1), 1000 + expected);
        EXPECT_EQ(stored.readInt64(QStringLiteral("Statistic"), QStringLiteral("TotalTraffic"), -1), 50000 + expected);
        EXPECT_EQ(stored.readString(QStringLiteral("Statistic"), QStringLiteral("LastDayUpdated")),
                  QStringLiteral("12/12/26"));
    }
    EXPECT_EQ(ok.heads().size(), 1);
    EXPECT_EQ(notFound.heads().size(), 1);
    m_sim->acceptConnections();
}

// stats.ini on a full disk: every save after a request fails, the operator
// is told once (and the status bar says it after each request), the file
// keeps the counters of the last save, and the way down, failing too, says
// so instead of emptying it. Once there is room the next start reads them.
TEST_F(PollCycleTest, StatisticsOnAFullDiskAreToldOnceAndTheFileKept)
{
    const QString data = m_dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    FullDisk disk(data);
    createFormedCore(m_core, data, {}, *m_account, m_clock, m_view, m_sounds);
    startPolling();
    const QString statsPath = QDir(data).filePath(QStringLiteral("stats.ini"));
    const QByteArray saved = readFile(statsPath);
    ASSERT_TRUE(saved.contains("TotalTraffic=")) << saved.toStdString();
    ASSERT_TRUE(m_view.errors.isEmpty()) << m_view.errors.join(u'|').toStdString();

    disk.fill();
    poll();
    poll();
    ASSERT_EQ(m_view.errors.size(), 1) << m_view.errors.join(u'|').toStdString();
    EXPECT_TRUE(m_view.errors.first().startsWith(QStringLiteral("The statistics could not be saved:\n")))
        << m_view.errors.first().toStdString();
    EXPECT_EQ(m_view.connectionText, m_view.errors.first());
    EXPECT_EQ(readFile(statsPath), saved);

    const qint64 counted = m_core->statistic().TotalTraffic;
    m_core->shutdown();
    ASSERT_EQ(m_core->notSavedAtExit().size(), 1);
    EXPECT_TRUE(m_core->notSavedAtExit().first().startsWith(QStringLiteral("The statistics could not be saved:")));
    EXPECT_EQ(readFile(statsPath), saved);
    disk.free();

    IniFile stored(statsPath);
    const qint64 total = stored.readInt64(u"Statistic", u"TotalTraffic", -1);
    EXPECT_GT(total, 0);
    EXPECT_LT(total, counted);
}

// History rows owed since a failure are written at exit when the file takes
// them again; when it still does not, the operator hears how many are lost.
TEST_F(PollCycleTest, OwedHistoryRowsAreWrittenAtExitOrCounted)
{
    for (const bool recovered : {true, false}) {
        SCOPED_TRACE(recovered ? "recovered" : "still locked");
        const QString data = m_dir.filePath(recovered ? QStringLiteral("recovered") : QStringLiteral("locked"));
        createFormedCore(m_core, data, {}, *m_account, m_clock, m_view, m_sounds);
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(QDir(data).filePath(QStringLiteral("db/stats.db"))).constData(),
                               &other),
                  SQLITE_OK);
        const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        SimVisitor visitor;
        visitor.sessionId = data.right(6);
        const QString id = m_sim->addVisitor(visitor);
        startPolling();
        m_sim->removeVisitor(id);
        poll(); // the visitor left while the history could not take the row
        ASSERT_EQ(m_core->database().unsavedWrites(), 1);
        if (recovered) {
            ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
        }

        m_core->shutdown();
        if (recovered) {
            EXPECT_TRUE(m_core->notSavedAtExit().isEmpty()) << m_core->notSavedAtExit().join(u'|').toStdString();
            HistoryDatabase reopened;
            reopened.open(QDir(data).filePath(QStringLiteral("db/stats.db")));
            EXPECT_EQ(reopened.query(QStringLiteral("SELECT * FROM sessionsTable WHERE Session=?"), {id}).rowCount(), 1);
        } else {
            ASSERT_EQ(m_core->notSavedAtExit().size(), 1);
            EXPECT_TRUE(m_core->notSavedAtExit().first().startsWith(
                QStringLiteral("1 row of the history could not be stored:\n")))
                << m_core->notSavedAtExit().first().toStdString();
        }
        m_core.reset();
    }
}

// The proxy of the settings carries every request, with its credentials;
// a port that is no port falls back to 8080.
TEST_F(PollCycleTest, ProxyHostPortAndCredentialsAreApplied)
{
    createCore();
    Settings &settings = m_core->settings();
    settings.ProxyServer = QStringLiteral("proxy.example");
    settings.ProxyUserName = QStringLiteral("pu\u0436");
    settings.ProxyPassword = QStringLiteral("pp:1");
    const std::pair<const char *, int> ports[] = {
        {"3128", 3128}, {" 3128 ", 3128}, {"", 8080}, {"x", 8080}, {"31x", 8080},
        {"0", 8080},    {"-5", 8080},     {"65536", 8080}, {"65535", 65535},
    };
    for (const auto &[port, expected] : ports) {
        settings.ProxyPort = QString::fromLatin1(port);
        HttpRequest request;
        m_core->applyHttpSettings(request);
        EXPECT_EQ(request.proxyHost, "proxy.example");
        EXPECT_EQ(request.proxyPort, expected) << "'" << port << "'";
        EXPECT_EQ(request.proxyUser, "pu\xE6"); // in the program's code page
        EXPECT_EQ(request.proxyPassword, "pp:1");
    }
    settings.ProxyServer.clear();
    HttpRequest direct;
    m_core->applyHttpSettings(direct);
    EXPECT_TRUE(direct.proxyHost.isEmpty());

    // On the wire: the request goes to the proxy, for the service's address,
    // with the proxy's credentials.
    const QByteArray body = DeflateReply("<bql><ts>20261212090000</ts><ss></ss></bql>");
    ScriptedServer proxy(answer("HTTP/1.1 200 OK", "Content-Length: " + QByteArray::number(body.size()) + "\r\n", body));
    settings.ProxyServer = QStringLiteral("127.0.0.1");
    settings.ProxyPort = QString::number(proxy.port());
    startPolling();
    ASSERT_EQ(proxy.heads().size(), 1);
    const QByteArray head = proxy.heads().first();
    EXPECT_TRUE(head.startsWith("POST http://" + m_sim->scriptAddress().toLatin1() + "/op/b.php HTTP/1.1"))
        << head.toStdString();
    EXPECT_TRUE(head.contains("Proxy-Authorization: Basic " + QByteArray("pu\xE6:pp:1").toBase64() + "\r\n"))
        << head.toStdString();
    EXPECT_TRUE(polls().empty()) << "nothing reaches the service past the proxy";
    EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
}

// A reply that trickles in, a byte now and then, never trips the read
// time-out; the whole request has a limit of its own, after which it fails
// as any failed request does.
TEST_F(PollCycleTest, ATricklingReplyFailsAtTheRequestTimeLimit)
{
    createCore();
    SimVisitor visitor;
    m_sim->addVisitor(visitor);
    startPolling();
    ASSERT_EQ(m_core->sessions().count(), 1);
    const int errorsBefore = m_core->errorCount();

    m_core->setReadTimeoutSecs(2);
    m_core->setRequestTimeLimitSecs(1);
    m_sim->trickleReplies(std::chrono::milliseconds(300), FaultMode::UntilCleared);
    QElapsedTimer took;
    took.start();
    poll();
    EXPECT_GE(took.elapsed(), 1000);
    m_sim->clearFaults();
    EXPECT_EQ(m_view.connectionText, QStringLiteral("Request timed out after 1 s"));
    EXPECT_EQ(m_core->operatorStatus(), StatusOffline);
    EXPECT_EQ(m_core->errorCount(), errorsBefore + 1);
    EXPECT_EQ(m_core->sessions().count(), 1) << "a failed poll removes nobody";
    EXPECT_TRUE(m_core->pollTimerEnabled());

    // The default limit is a minute.
    m_core->setRequestTimeLimitSecs(ConsoleCore::RequestTimeLimitSecs);
    HttpRequest request;
    m_core->applyHttpSettings(request);
    EXPECT_EQ(request.totalTimeoutSecs, 60);
}

// Online time is the time that passed, not the timer's ticks: ticks that a
// busy GUI thread delays or merges lose nothing, and a wall clock that is
// set forward adds nothing.
TEST_F(PollCycleTest, OnlineTimeCountsTheClocksElapsedTime)
{
    createCore();
    m_core->setTickIntervals(500, 5);
    const auto onlineSeconds = [this] { return m_core->statistic().SessionTime; };
    EXPECT_EQ(onlineSeconds(), 0);

    m_clock.advanceMSecs(7400); // seven seconds pass between two ticks
    QTRY_COMPARE_WITH_TIMEOUT(onlineSeconds(), 7, 5000);
    m_clock.advanceMSecs(900); // the 400 ms left over and these make one more
    QTRY_COMPARE_WITH_TIMEOUT(onlineSeconds(), 8, 5000);
    QTest::qWait(50);
    EXPECT_EQ(onlineSeconds(), 8) << "ticks alone add nothing";
    EXPECT_EQ(m_core->statistic().TodayTime, 8);
    EXPECT_EQ(m_core->statistic().TotalTime, 8);

    m_clock.set(m_clock.now().addSecs(3600)); // the system time is set an hour on
    QTest::qWait(50);
    EXPECT_EQ(onlineSeconds(), 8);

    // Shutting down counts the seconds since the last tick, and saves them.
    m_core->setTickIntervals(500, 60000);
    m_clock.advanceMSecs(2300);
    m_core->shutdown();
    EXPECT_EQ(onlineSeconds(), 10);
}
