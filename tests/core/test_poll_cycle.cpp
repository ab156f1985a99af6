// The poll, end to end: the real core against the simulated service over
// loopback HTTP.
#include "fake_console_view.h"
#include "common/fake_chat_window.h"

#include "common/core_fixture.h"
#include "common/sim_fixture.h"

#include "core/console_core.h"
#include "core/md5.h"
#include "core/password_cipher.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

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
        runCycle([this] { m_core->UpdateTimerTimer(); });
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
    EXPECT_EQ(m_core->OperatorStatus(), StatusOnline);
    EXPECT_EQ(m_core->ErrorCount(), 0);
    EXPECT_TRUE(m_core->PendingCommands().isEmpty());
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
    EXPECT_EQ(m_core->ServiceSessionId(), QString::fromLatin1(id));
    EXPECT_EQ(m_core->HourOffset(), 2);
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
    const TSession *session = m_core->GetSession(id);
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
        TSession *session = m_core->sessions()[index];
        session->Chat = std::make_unique<TChat>();
        session->Chat->ChatId = 100 + index;
        session->Chat->ChatForm = window;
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
    EXPECT_TRUE(m_core->PushQueue().isEmpty());
    ASSERT_EQ(m_sim->pushes().size(), 1u);

    for (const auto &[index, window] : chats)
        m_core->sessions()[index]->Chat->ChatForm = nullptr;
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
    EXPECT_FALSE(m_core->ServiceSessionId().isEmpty());
    EXPECT_TRUE(m_core->sessions().isEmpty()) << "the malformed element is not added";
    EXPECT_EQ(m_view.popupClosures, 0);

    // The same element in the reply to an ordinary poll does reveal a lost
    // login: dropped, and one login follows at once.
    poll();
    sent = polls();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(sent[2].hasField("user"));
    EXPECT_TRUE(sent[3].hasField("user"));
    EXPECT_TRUE(m_core->ServiceSessionId().isEmpty());
    EXPECT_EQ(m_view.popupClosures, 1);
    EXPECT_TRUE(m_core->updateTimerEnabled()) << "the cycle has ended";
    m_sim->clearFaults();
}

namespace {

// A loopback service of the test's own: answers every poll with an empty
// visitor list and the Set-Cookie lines the test gives for that poll.
class CookieService
{
public:
    explicit CookieService(std::vector<std::vector<std::string>> cookieLines)
        : m_cookieLines(std::move(cookieLines))
    {
        m_server.Post("/site/op/b.php", [this](const httplib::Request &req, httplib::Response &res) {
            std::size_t index;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req);
                index = m_requests.size() - 1;
            }
            if (index < m_cookieLines.size()) {
                for (const std::string &line : m_cookieLines[index])
                    res.set_header("Set-Cookie", line);
            }
            // The body must reach the program as built, never compressed again.
            const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
            res.set_content(deflated("<bql><ts>20261212090000</ts><ss></ss></bql>"), "application/octet-stream");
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

private:
    static std::string deflated(const QByteArray &plain)
    {
        uLongf size = compressBound(uLong(plain.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(plain.constData()),
                  uLong(plain.size()), 6);
        out.resize(size);
        return out;
    }

    const std::vector<std::vector<std::string>> m_cookieLines;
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
    EXPECT_TRUE(m_core->ServiceSessionId().isEmpty());
    EXPECT_EQ(m_core->cookies(), (Cookies{{"keep", "1"}}));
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
    ASSERT_FALSE(m_core->ServiceSessionId().isEmpty());
    ASSERT_EQ(m_core->sessions().count(), 1);

    for (const FailureCase &failure : cases) {
        SCOPED_TRACE(failure.name);
        const int errorsBefore = m_core->ErrorCount();
        failure.inject(*m_sim);
        poll();
        m_sim->clearFaults();
        m_sim->acceptConnections();
        EXPECT_EQ(m_core->OperatorStatus(), StatusOffline);
        EXPECT_EQ(m_core->ErrorCount(), errorsBefore + 1);
        if (!failure.expectedText.isEmpty())
            EXPECT_EQ(m_view.connectionText, failure.expectedText);
        else
            EXPECT_FALSE(m_view.connectionText.isEmpty());
        EXPECT_EQ(m_core->sessions().count(), 1) << "a failed poll removes nobody";
        EXPECT_TRUE(m_core->GetSession(id));

        // Offline: ticks send nothing until a status is chosen.
        const auto before = polls().size();
        poll();
        EXPECT_EQ(polls().size(), before);
        EXPECT_TRUE(m_core->updateTimerEnabled());
        runCycle([this] { m_core->SetStatus(StatusOnline); });
        EXPECT_EQ(m_core->OperatorStatus(), StatusOnline);
        EXPECT_EQ(m_core->ErrorCount(), 0);
        EXPECT_EQ(m_view.connectionText, QString());
    }
}

TEST_F(PollCycleTest, FirstFailureAfterStartDropsTheServiceSession)
{
    createCore();
    startPolling();
    poll();
    ASSERT_FALSE(m_core->ServiceSessionId().isEmpty());
    // A success resets the count to 0: three failures keep the session, the fourth drops it.
    for (int failure = 1; failure <= 4; ++failure) {
        m_sim->injectFault(SimFault::NotFound);
        runCycle([this] { m_core->SetStatus(StatusOnline); });
        EXPECT_EQ(m_core->ErrorCount(), failure);
        EXPECT_EQ(m_core->ServiceSessionId().isEmpty(), failure == 4) << failure;
    }

    // After a restart the count starts at 5: the first failure already drops it.
    m_core.reset();
    m_view = FakeConsoleView();
    createCore();
    startPolling();
    poll();
    ASSERT_FALSE(m_core->ServiceSessionId().isEmpty());
    m_sim->injectFault(SimFault::NotFound);
    poll();
    EXPECT_EQ(m_core->ErrorCount(), 1);
    EXPECT_FALSE(m_core->ServiceSessionId().isEmpty());
}

TEST_F(PollCycleTest, StatusChosenDuringARequestSendsAFreshOne)
{
    createCore();
    startPolling();
    poll();
    m_sim->holdRepliesUntilReleased();
    QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
    m_core->UpdateTimerTimer();
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    m_core->SetStatus(StatusInvisible);
    m_core->UpdateTimerTimer(); // "Update now" during the cycle does nothing
    EXPECT_EQ(m_core->OperatorStatus(), StatusOnline) << "takes effect with the reply's status";
    m_sim->releaseHeldReplies();
    ASSERT_TRUE(finished.wait(10000));
    const auto sent = polls();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_FALSE(sent[sent.size() - 2].hasField("SetOperatorStatus"));
    EXPECT_EQ(sent.back().field("SetOperatorStatus"), "2");
    EXPECT_EQ(m_sim->operatorStatus(), 2);
    EXPECT_EQ(m_core->OperatorStatus(), StatusInvisible);
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(PollCycleTest, ChatsShortenTheIntervalAndOneSoundPlaysPerPoll)
{
    createCore();
    QFile newUserWave(m_dir.filePath(QStringLiteral("new-user.wav")));
    ASSERT_TRUE(newUserWave.open(QIODevice::WriteOnly));
    newUserWave.close();
    TSet &settings = m_core->settings();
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
    EXPECT_EQ(m_core->updateTimerInterval(), 15000);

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
    EXPECT_EQ(m_core->updateTimerInterval(), 4000);
    m_sim->endChat(askerId);
    poll();
    EXPECT_EQ(m_core->updateTimerInterval(), 15000);
}
