// The fault table, end to end: the real program against the simulated
// service, one fault after another in one run. For each: the status the
// operator is shown, no visitor removed by a failure, no queued status or
// push lost, no history row stored twice or lost, and the window still
// repainting within a second. The probe plugin is the operator's eyes and
// hands (program_run.h).
#include "history_rows.h"
#include "program_run.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

// Settings the program is started with, in CRLF lines: one entry in its push list, titled Offer,
// which the push case below sends by that title and whose URL it then expects the service to
// receive.
const QByteArray FaultConfig = "[MainSettings]\r\n"
                               "RefreshInterval=60\r\n"
                               "StatusOnStartup=1\r\n"
                               "[PushUrlList]\r\n"
                               "Count=1\r\n"
                               "Title1=Offer\r\n"
                               "Url1=http://www.lamps-and-more.example/offer\r\n";

// One simulated service with four visitors, the first of them chatting, and the real program
// running against it. SetUp returns only once a poll shows Online with every row. m_visitors holds
// the addresses that every later showsAll check demands, and the hostile case adds one to it.
class FaultTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SimServiceOptions options;
        options.operatorId = QStringLiteral("op-5");
        options.password = QStringLiteral("fault-pass");
        options.seed = 55;
        // The recorder is given the options before SimService is built from them; its all() is
        // later the reference that the stored history is compared with.
        m_replies.observe(options);
        m_sim = std::make_unique<SimService>(options);
        ASSERT_TRUE(m_sim->start());

        // Addresses and page paths are numbered from the loop counter, so all four rows differ.
        // Only visitor 1 chats, and its three lines are the three counted at the end.
        for (int i = 1; i <= 4; ++i) {
            SimVisitor visitor;
            visitor.ip = QStringLiteral("203.0.113.%1").arg(10 + i);
            visitor.pages = {{QStringLiteral("http://www.lamps-and-more.example/page%1").arg(i), {}, {}}};
            const QString id = m_sim->addVisitor(visitor);
            if (i == 1) {
                m_sim->startChat(id);
                for (int line = 1; line <= 3; ++line)
                    m_sim->addVisitorPhrase(id, QStringLiteral("fault_line_%1").arg(line));
            }
            m_visitors.append(visitor.ip);
        }

        m_run = std::make_unique<ProgramRun>(m_dir.path());
        m_run->storeAccount(*m_sim);
        m_run->writeConfig(FaultConfig);
        ASSERT_TRUE(m_run->start(true)) << m_run->output().toStdString();
        // Online alone can show before the first poll's visitors arrive, so the wait also needs
        // every row. Here and after each later wait, the checks repeat the condition on the
        // returned state, so a state that does not meet it fails with a description and the
        // program's output.
        const QJsonObject state = m_run->waitForState(
            [this](const QJsonObject &s) { return stateField(s, "status") == QLatin1String("Online") && showsAll(s); });
        ASSERT_TRUE(showsAll(state)) << "the first poll did not show the visitors: " << describe(state)
                                     << m_run->output().toStdString();
    }

    void TearDown() override
    {
        // m_run stays null when an ASSERT in SetUp returned before it was created.
        if (m_run)
            m_run->kill();
    }

    // Every visitor's row (its address, then its country), and no other.
    bool showsAll(const QJsonObject &state) const
    {
        // The count must match exactly before any address is looked for. With four expected
        // visitors and five rows this fails at once, even if all four addresses begin some row.
        const QStringList rows = visitorsOf(state);
        if (rows.size() != m_visitors.size())
            return false;
        for (const QString &ip : m_visitors) {
            if (std::none_of(rows.begin(), rows.end(), [&](const QString &row) { return row.startsWith(ip); }))
                return false;
        }
        return true;
    }

    void trigger(const char *action)
    {
        // The probe fires the named action. An ASSERT here returns only from this helper, so the
        // test itself goes on.
        const QJsonObject answer = m_run->ask(QStringLiteral("trigger ") + QLatin1String(action));
        ASSERT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << action;
    }

    // The window repaints within a second of being asked.
    void expectAnswering()
    {
        std::chrono::milliseconds took{};
        // The ask may wait up to 10 s, so a slow repaint is measured and reported rather than cut
        // off. The limit is strictly under 1000 ms.
        const QJsonObject answer = m_run->ask(QStringLiteral("repaint"), 10s, &took);
        EXPECT_TRUE(answer.value(QStringLiteral("repainted")).toBool()) << "no repaint";
        EXPECT_LT(took.count(), 1000) << "the window took " << took.count() << " ms to repaint";
    }

    // Chooses Online again and waits until a poll has succeeded.
    void recover()
    {
        trigger("onlineAction");
        // Online may show before the poll after the choice has finished. Waiting also for an empty
        // connection text and every row makes sure that poll succeeded.
        const QJsonObject state = m_run->waitForState([this](const QJsonObject &s) {
            return stateField(s, "status") == QLatin1String("Online") && stateField(s, "connection").isEmpty() && showsAll(s);
        });
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Online"));
        EXPECT_EQ(stateField(state, "connection"), QString());
        EXPECT_TRUE(showsAll(state));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<ProgramRun> m_run;
    QStringList m_visitors;
    ReplyRecorder m_replies;
};

} // namespace

TEST_F(FaultTable, EveryFaultGivesItsStatusAndLosesNothing)
{
    // Failures of the poll request: Offline with the failure's text, every
    // visitor still shown, polling again once a status is chosen.
    struct FailureRow
    {
        const char *name;
        std::function<void(SimService &)> inject;
        QString text;        // the text shown, exactly
        QString textHolds;   // or a part of it
        // Defaults to nothing, for faults the service clears itself after they have hit.
        std::function<void(SimService &)> mend = [](SimService &) {};
        // The trickle row allows 90 s, because the request's own 60 s limit must run out before
        // Offline can show.
        std::chrono::milliseconds within = 30s; // how long the failure may take to show
    };
    const FailureRow failures[] = {
        {"connection refused", [](SimService &s) { s.refuseConnections(); }, QStringLiteral("Connection refused"),
         {}, [](SimService &s) { ASSERT_TRUE(s.acceptConnections()); }},
        {"404", [](SimService &s) { s.injectFault(SimFault::NotFound); }, QStringLiteral("Brightquill not found (404)"), {}},
        {"500", [](SimService &s) { s.injectFault(SimFault::ServerError); }, {}, QStringLiteral("500")},
        {"damaged zlib stream", [](SimService &s) { s.injectFault(SimFault::DamagedStream); }, {},
         QStringLiteral("damaged")},
        {"truncated zlib stream", [](SimService &s) { s.injectFault(SimFault::TruncatedStream); }, {},
         QStringLiteral("reply")},
        {"decompression bomb", [](SimService &s) { s.injectFault(SimFault::DecompressionBomb); }, {},
         QStringLiteral("more than")},
        {"reply slower than the time-out", [](SimService &s) { s.holdRepliesUntilReleased(); },
         QStringLiteral("Read timed out"), {}, [](SimService &s) { s.releaseHeldReplies(); }},
        // A byte every half second: never silent for long, never done in time.
        {"reply that trickles past the request's time limit", [](SimService &s) { s.trickleReplies(500ms); },
         QStringLiteral("Request timed out after 60 s"), {}, [](SimService &s) { s.clearFaults(); }, 90s},
        {"malformed XML", [](SimService &s) { s.injectFault(SimFault::MalformedXml); }, {},
         QStringLiteral("not valid XML")},
        {"service dies in the middle of its reply", [](SimService &s) { s.injectFault(SimFault::DroppedConnection); },
         {}, {}},
    };
    // Each row starts from the Online state the previous row's recover left behind. It injects the
    // fault, polls now, waits for Offline, checks the text, the rows and the repaint, confirms
    // that no poll goes out, then mends and recovers.
    for (const FailureRow &row : failures) {
        SCOPED_TRACE(row.name);
        row.inject(*m_sim);
        trigger("updateNowAction");
        const QJsonObject state = m_run->waitForState(
            [](const QJsonObject &s) { return stateField(s, "status") == QLatin1String("Offline"); }, row.within);
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Offline"));
        if (!row.text.isEmpty())
            EXPECT_EQ(stateField(state, "connection"), row.text);
        else
            EXPECT_TRUE(stateField(state, "connection").contains(row.textHolds)) << stateField(state, "connection").toStdString();
        EXPECT_FALSE(stateField(state, "connection").isEmpty());
        EXPECT_TRUE(showsAll(state)) << "a failed poll removed visitors";
        expectAnswering();
        // Offline: no poll until the operator chooses a status.
        const std::size_t sent = m_sim->requests().size();
        // Any request that arrives in these 300 ms would be a poll made while Offline. The
        // service's request count must stay unchanged.
        QThread::msleep(300);
        EXPECT_EQ(m_sim->requests().size(), sent);
        // The fault is mended before Online is chosen, so the poll that the choice starts can
        // succeed.
        row.mend(*m_sim);
        recover();
        expectAnswering();
    }

    {
        SCOPED_TRACE("a status chosen while a reply is slower than the time-out");
        m_sim->holdRepliesUntilReleased();
        trigger("updateNowAction");
        // The request must reach the service before the status is chosen, so the choice falls
        // while that poll is still in flight.
        ASSERT_TRUE(m_sim->waitForHeldReply(10s));
        trigger("invisibleAction");
        const QJsonObject state = m_run->waitForState([](const QJsonObject &s) {
            return stateField(s, "status") == QLatin1String("Invisible") && stateField(s, "connection").isEmpty();
        });
        m_sim->releaseHeldReplies();
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Invisible")) << "the status chosen meanwhile was lost";
        // The service's own status value is 2 after Invisible is chosen and 1 after recover
        // chooses Online. This shows that the choice reached the service and was not just shown.
        EXPECT_EQ(m_sim->operatorStatus(), 2);
        EXPECT_TRUE(showsAll(state));
        recover();
        EXPECT_EQ(m_sim->operatorStatus(), 1);
    }

    {
        SCOPED_TRACE("a push whose request fails");
        // The fault makes the push's request fail as well. Offline follows, and the service
        // records no push until recovery.
        m_sim->injectFault(SimFault::NotFound);
        const QJsonObject pushed = m_run->ask(QStringLiteral("pushto 203.0.113.12 Offer"));
        ASSERT_TRUE(pushed.value(QStringLiteral("ok")).toBool());
        QJsonObject state = m_run->waitForState(
            [](const QJsonObject &s) { return stateField(s, "status") == QLatin1String("Offline"); });
        EXPECT_EQ(stateField(state, "connection"), QStringLiteral("Brightquill not found (404)"));
        EXPECT_TRUE(m_sim->pushes().empty());
        recover();
        const auto pushes = m_sim->pushes();
        // Exactly one push after recovery: the queued push was kept through the failure and was
        // not sent again by the recovering poll.
        ASSERT_EQ(pushes.size(), 1u) << "the push was lost or sent twice";
        EXPECT_EQ(pushes[0].url, QStringLiteral("http://www.lamps-and-more.example/offer"));
    }

    {
        SCOPED_TRACE("an \"error\" root");
        // Sessions are counted before the error reply, so the wait below can see a new login.
        const int logins = int(m_sim->serviceSessions().size());
        m_sim->injectErrorReply(QStringLiteral("Down for maintenance"));
        trigger("updateNowAction");
        QJsonObject state = m_run->waitForState([](const QJsonObject &s) { return !boxesOf(s).isEmpty(); });
        EXPECT_EQ(boxesOf(state), QStringList{QStringLiteral("Down for maintenance")});
        // The error root shows a box with its text, yet the status stays Online.
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Online")) << "an error reply is no failed request";
        EXPECT_TRUE(showsAll(state));
        expectAnswering();
        // The box must be gone before the next poll's state can satisfy the wait, which demands no
        // boxes.
        m_run->ask(QStringLiteral("dismiss"));
        // The service session was dropped: the next poll logs in again.
        trigger("updateNowAction");
        state = m_run->waitForState([&](const QJsonObject &s) {
            return int(m_sim->serviceSessions().size()) > logins && boxesOf(s).isEmpty() && showsAll(s);
        });
        EXPECT_GT(int(m_sim->serviceSessions().size()), logins);
        EXPECT_TRUE(showsAll(state));
    }

    {
        SCOPED_TRACE("non-numeric fields");
        // Both faults are injected for the same poll.
        m_sim->injectFault(SimFault::NonNumericVisits);
        m_sim->injectFault(SimFault::NonNumericStatus);
        const std::size_t sent = m_sim->requests().size();
        trigger("updateNowAction");
        // The wait goes first for the request to arrive, then for none to be in progress. The
        // state read is then one taken after the reply was handled, not the state from before it.
        ASSERT_TRUE(m_sim->waitForRequests(sent + 1, 10s));
        const QJsonObject state = m_run->waitForState(
            [&](const QJsonObject &s) { return m_sim->requestsInProgress() == 0 && showsAll(s); });
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Online"));
        EXPECT_EQ(stateField(state, "connection"), QString());
        EXPECT_TRUE(showsAll(state));
        expectAnswering();
    }

    {
        SCOPED_TRACE("hostile fields");
        // 1 << 20 is 1,048,576 characters, placed in a referrer and in a page address. The chat
        // also gets a line of 16 * 1024 = 16,384 characters.
        const QString mega(1 << 20, u'm');
        SimVisitor hostile;
        hostile.ip = QStringLiteral("<b>203.0.113.66</b>\"'");
        hostile.country = QStringLiteral("\"><script>alert(1)</script>");
        hostile.firstRefer = QStringLiteral("javascript:alert(document.cookie)");
        hostile.sessionRefer = QStringLiteral("http://www.example.com/?q=") + mega;
        hostile.pages = {{QStringLiteral("file:///etc/passwd"), {}, {}},
                         {QStringLiteral("javascript:alert('page')"), {}, {}},
                         {QStringLiteral("http://www.example.com/") + mega, {}, {}}};
        hostile.chatName = QStringLiteral("<img src=x onerror=alert(1)> \"Eve\" 'O'Neil'");
        const QString id = m_sim->addVisitor(hostile);
        m_sim->startChat(id);
        m_sim->addVisitorPhrase(id, QStringLiteral("<a href=\"file:///etc/passwd\">open me</a> \"quoted\" 'single'"));
        m_sim->addVisitorPhrase(id, QString(16 * 1024, u'l'));
        m_sim->addVisitorPhrase(id, QStringLiteral("fault_line_hostile"));
        // From here showsAll demands five rows, one of them beginning with this address, markup
        // and quotes included.
        m_visitors.append(hostile.ip);
        trigger("updateNowAction");
        const QJsonObject state = m_run->waitForState([this](const QJsonObject &s) { return showsAll(s); });
        EXPECT_TRUE(showsAll(state)) << "the hostile visitor is shown as text, like any other";
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Online"));
        expectAnswering();
        QThread::msleep(1200); // a few ticks of the 500 ms repaint with it in the tree
        expectAnswering();
    }

    {
        SCOPED_TRACE("the service killed and restarted in the middle of a run");
        // The port is kept so the restarted service is reached at the address the program already
        // uses.
        const int port = m_sim->port();
        m_sim->injectFault(SimFault::DroppedConnection);
        trigger("updateNowAction");
        QJsonObject state = m_run->waitForState(
            [](const QJsonObject &s) { return stateField(s, "status") == QLatin1String("Offline"); });
        EXPECT_TRUE(showsAll(state));
        // With the service stopped, choosing Online must give Offline with the refused-connection
        // text, and every row kept.
        m_sim->stop();
        trigger("onlineAction");
        state = m_run->waitForState(
            [](const QJsonObject &s) { return stateField(s, "connection") == QLatin1String("Connection refused"); });
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Offline"));
        EXPECT_TRUE(showsAll(state));
        expectAnswering();
        // Back on the same port, without the sessions it held.
        ASSERT_TRUE(m_sim->start(port));
        // Expiring the sessions makes the program's old session fail after the restart.
        m_sim->expireServiceSessions();
        trigger("onlineAction");
        state = m_run->waitForState([this](const QJsonObject &s) {
            // A box left open would keep the wait's condition false, so each check dismisses any
            // box it sees.
            if (!boxesOf(s).isEmpty())
                m_run->ask(QStringLiteral("dismiss")); // "Session expired", as the operator would
            return stateField(s, "status") == QLatin1String("Online") && stateField(s, "connection").isEmpty() && boxesOf(s).isEmpty()
                   && m_sim->requests().size() > 0 && showsAll(s);
        });
        // A further poll after recovery must also succeed, which shows the new session holds.
        trigger("updateNowAction");
        state = m_run->waitForState([this](const QJsonObject &s) {
            if (!boxesOf(s).isEmpty())
                m_run->ask(QStringLiteral("dismiss"));
            return stateField(s, "status") == QLatin1String("Online") && boxesOf(s).isEmpty() && showsAll(s);
        });
        EXPECT_TRUE(showsAll(state));
        expectAnswering();
    }

    // The way down; then the history holds every row once.
    m_run->terminate();
    // Exit code 0 within 60 s after terminate.
    ASSERT_TRUE(m_run->waitForExit(60s));
    EXPECT_EQ(m_run->exitCode(), 0) << m_run->output().toStdString();
    QString integrity;
    const HistoryRows stored = readHistory(m_run->dataFile(QStringLiteral("db/stats.db")), &integrity);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(stored.duplicates, 0) << "a history row stored twice";
    const HistoryRows replied = m_replies.all();
    // Sessions must match the replies exactly. Lines need only contain every replied line, so one
    // stored twice is caught by the duplicates count instead.
    EXPECT_EQ(stored.sessions, replied.sessions);
    EXPECT_TRUE(stored.lines.contains(replied.lines)) << "a chat line lost";
    EXPECT_EQ(replied.lines.size(), 5) << "the three lines, the hostile visitor's plain one and its long one";
}
