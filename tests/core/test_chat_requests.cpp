// The chat's requests besides the poll (accept, invite, send a line), end to
// end: the real core against the simulated service over loopback HTTP.
#include "fake_console_view.h"
#include "common/fake_chat_window.h"

#include "common/core_fixture.h"
#include "common/sim_fixture.h"

#include "core/console_core.h"
#include "core/service_requests.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

using SendResult = ConsoleCore::SendOutcome::Result;

const QString NobodyThere = QStringLiteral("Can not initiate a chat, because\n\rthere is nobody at your website!");
const QString InvitationLine = QStringLiteral(">>> Operator send a chat request to visitor");

class ChatRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Everything the fixture builds lives in this temporary directory: the account file and
        // the files the core is formed over.
        ASSERT_TRUE(m_dir.isValid());
        // The operator's clock is two hours ahead of the service's.
        m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0, 0)));
    }

    void TearDown() override
    {
        // The core was given the account, clock, view and sound player by reference, so it is
        // released before any of those members is destroyed and before the service stops.
        m_core.reset();
        // m_sim stays null when a test stopped before createCore started the service.
        if (m_sim) {
            // Injected faults and held replies are cleared first, then the service is stopped.
            m_sim->clearFaults();
            m_sim->stop();
        }
    }

    // The service for this operator account, and a core formed over it.
    void createCore(const QString &operatorId = QStringLiteral("1234-7"))
    {
        // The credential holds non-ASCII characters. ASSERT_NO_FATAL_FAILURE passes an assertion
        // failure inside the helper up, so the setup stops here.
        ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, operatorId, QStringLiteral("s3cret-\u043f\u0430\u0440")));
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        storeSimAccount(*m_account, *m_sim);
        // The core is formed over the stored account and the shared clock, view and sound player.
        // A failure inside the helper ends the test.
        ASSERT_NO_FATAL_FAILURE(createFormedCore(m_core, m_dir.path(), {}, *m_account, m_clock, m_view, m_sounds));
    }

    // Runs one poll cycle to its end.
    void poll(bool start = false)
    {
        // The spy exists before the poll is started, so an emission made during the call itself is
        // caught, and the isEmpty check below then skips the wait.
        QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
        // With start the first cycle goes through startPolling; later cycles are asked for with
        // pollNow.
        if (start)
            m_core->startPolling();
        else
            m_core->pollNow();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000)) << "the poll cycle did not end";
        }
    }

    // Lets the event loop run until no accept, invite or send is under way.
    void waitForServiceRequests()
    {
        // qWaitFor runs the event loop while it checks, so replies can arrive and finish the
        // requests; it gives up after 10 s.
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_core->serviceRequestsRunning() == 0; }, 10000))
            << "a request to the service did not end";
    }

    // A visitor known to the core after one poll; with `chatting` the service
    // reports a chat for it and the core holds one.
    QString addVisitor(bool chatting = false)
    {
        // Only the start time is set, on the service's clock; the later tests count this as two
        // minutes on the site.
        SimVisitor visitor;
        visitor.startTime = QDateTime(QDate(2026, 12, 12), QTime(8, 58, 0));
        const QString id = m_sim->addVisitor(visitor);
        // With chatting the service starts a chat, and its id is kept in m_chatId, which send
        // passes with each line.
        if (chatting)
            m_chatId = m_sim->startChat(id);
        return id;
    }

    // Filters the requests the service has logged down to those made to one script.
    std::vector<SimRequest> requestsTo(SimScript script) const
    {
        std::vector<SimRequest> result;
        for (const SimRequest &request : m_sim->requests()) {
            if (request.script == script)
                result.push_back(request);
        }
        return result;
    }

    QByteArray expectedAuthorization() const
    {
        // The standard Basic scheme: base64 of the operator id, a colon and the credential, each
        // taken as Latin-1 bytes.
        return "Basic " + (m_sim->operatorId().toLatin1() + ':' + m_sim->credentialText().toLatin1()).toBase64();
    }

    // Sends a line and waits for its outcome.
    std::optional<SendResult> send(const QString &sessionId, const QStringList &lines)
    {
        // Held by a shared pointer and captured by value, so the callback still writes to live
        // storage if it runs after send has returned on a timeout.
        auto outcome = std::make_shared<std::optional<SendResult>>();
        m_core->sendPhrase(sessionId, m_chatId, lines,
                           [outcome](ConsoleCore::SendOutcome result) { *outcome = result.result; });
        // EXPECT rather than ASSERT because the helper returns a value. On a timeout it returns an
        // empty optional, which fails the caller's comparison with any result.
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 10000)) << "no answer to the send";
        return *outcome;
    }

    // Removed with the fixture, along with everything written into it.
    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<AccountStore> m_account;
    // A settable clock, so the times the core derives from it are known in advance.
    ManualClock m_clock;
    // Records what the core shows: chat windows, information and error texts, connection texts and
    // ticks.
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
    // Set by addVisitor(true); send passes it with each line.
    int m_chatId = 0;
};

// ------------------------------------------------------------------ cookies

// The program has one cookie store: what the accept, invite and send
// replies set goes with the next requests like the poll's own cookies, and
// what they delete is dropped. A session cookie of theirs does not replace
// the service session held.
TEST_F(ChatRequestsTest, CookiesSetByTheChatRepliesAreKept)
{
    createCore();
    const QString id = addVisitor(true);
    poll(true);
    poll(); // takes the session cookie of the login
    // The session from the login. The checks at the end show that no chat reply replaces it.
    const QString held = m_core->serviceSessionId();
    ASSERT_FALSE(held.isEmpty());
    // The login's session cookie is held as the service session and not in the cookie store, so
    // the store starts empty.
    ASSERT_TRUE(m_core->cookies().isEmpty());

    m_sim->setReplyCookies(SimScript::Accept, {"accepted=1; Path=/"});
    // accepted=7 names a cookie the accept reply already set. It replaces the value in place, so
    // the store then reads accepted=7 before invited=2.
    m_sim->setReplyCookies(SimScript::Initiate, {"invited=2; Path=/", "accepted=7"});
    // The say reply appends said, deletes accepted through Max-Age=0, and sends a PHPSESSID that
    // must not replace the held session.
    m_sim->setReplyCookies(SimScript::SayPhrase,
                           {"said=3; Path=/", "accepted=; Max-Age=0", "PHPSESSID=someoneelse; Path=/"});

    m_core->acceptChatRequest(id);
    waitForServiceRequests();
    EXPECT_EQ(m_core->cookies(), (Cookies{{"accepted", "1"}}));

    m_core->selectSession(0);
    m_core->inviteSelectedVisitor();
    waitForServiceRequests();
    EXPECT_EQ(m_core->cookies(), (Cookies{{"accepted", "7"}, {"invited", "2"}}));

    ASSERT_EQ(send(id, {QStringLiteral("Hello")}), SendResult::Sent);
    // accepted is gone and said follows invited; the foreign PHPSESSID appears neither in the
    // store nor as the held session.
    EXPECT_EQ(m_core->cookies(), (Cookies{{"invited", "2"}, {"said", "3"}}));
    EXPECT_EQ(m_core->serviceSessionId(), held);

    // A failed send's reply sets its cookies too.
    m_sim->setReplyCookies(SimScript::SayPhrase, {"failed=4"});
    // Once: only the next say request gets the error status, so the sends after it succeed again.
    m_sim->injectFault(SimFault::NotFound, FaultMode::Once, SimScript::SayPhrase);
    ASSERT_EQ(send(id, {QStringLiteral("Hello")}), SendResult::Failed);
    EXPECT_EQ(m_core->cookies(), (Cookies{{"invited", "2"}, {"said", "3"}, {"failed", "4"}}));

    // Cleared so that the single poll below is the only request logged.
    m_sim->clearRequests();
    poll();
    const auto sent = polls(*m_sim);
    ASSERT_EQ(sent.size(), 1u);
    // The store goes out in the Cookie header in its own order, joined by "; ".
    EXPECT_EQ(sent[0].header("Cookie"), "invited=2; said=3; failed=4");
    // The held session travels in the query string, not as a cookie.
    EXPECT_EQ(sent[0].query, "PHPSESSID=" + held.toLatin1());
    EXPECT_FALSE(sent[0].hasField("user")) << "the session held goes on";
}

// ---------------------------------------------------------------- accepting

TEST_F(ChatRequestsTest, AcceptSendsTheSessionWithBasicAuthenticationAndChangesNothing)
{
    createCore();
    const QString id = addVisitor();
    // The returned id is the one the core must show as pending for this visitor after the poll.
    const int requestId = m_sim->raiseChatRequest(id, QStringLiteral("Ann"), QStringLiteral("ann@example.com"),
                                                  QStringLiteral("Two\nlines"));
    poll(true);
    Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    // The poll has brought the pending request into the session.
    ASSERT_TRUE(session->Request);
    ASSERT_EQ(session->Request->Id, requestId);

    m_core->acceptChatRequest(id);
    waitForServiceRequests();

    const auto accepts = requestsTo(SimScript::Accept);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].method, "POST");
    EXPECT_EQ(accepts[0].path, "/site/op/accept.php");
    // Exactly one form field, carrying the session id.
    EXPECT_EQ(accepts[0].fieldNames(), (QList<QByteArray>{"session"}));
    EXPECT_EQ(accepts[0].field("session"), id.toLatin1());
    EXPECT_EQ(accepts[0].header("Authorization"), expectedAuthorization());
    EXPECT_EQ(accepts[0].header("User-Agent"), "B");
    // The service starts the chat; the program learns of it from a later poll.
    EXPECT_TRUE(m_sim->visitor(id)->chatting);
    EXPECT_FALSE(session->Chat);
    EXPECT_EQ(session->Request->Id, requestId) << "the request stays pending until a poll drops it";
    EXPECT_TRUE(m_view.chatWindows.empty());
    EXPECT_TRUE(m_view.informations.isEmpty());
}

TEST_F(ChatRequestsTest, AcceptForAVisitorWhoHasLeftSendsNothing)
{
    createCore();
    poll(true);
    // An unknown id and an empty one both end before any request starts, as the running count
    // shows at once, without any wait.
    m_core->acceptChatRequest(QStringLiteral("no-such-session"));
    m_core->acceptChatRequest(QString());
    EXPECT_EQ(m_core->serviceRequestsRunning(), 0);
    waitForServiceRequests();
    EXPECT_TRUE(requestsTo(SimScript::Accept).empty());
}

TEST_F(ChatRequestsTest, FailedAcceptanceIsSilentAndCanBeRepeated)
{
    createCore();
    const QString id = addVisitor();
    const int requestId = m_sim->raiseChatRequest(id, QStringLiteral("Ann"), {}, QStringLiteral("Hello?"));
    poll(true);
    // A snapshot of the poll's connection texts. It is compared after each failure to show the
    // accept's failure leaves them alone.
    const QStringList connectionTexts = m_view.connectionTexts;

    // Two kinds of failure: an error status on one accept, and refused connections for every
    // request.
    const std::pair<const char *, std::function<void()>> faults[] = {
        {"error status", [this] { m_sim->injectFault(SimFault::NotFound, FaultMode::Once, SimScript::Accept); }},
        {"unreachable", [this] { m_sim->refuseConnections(); }},
    };
    for (const auto &[name, inject] : faults) {
        SCOPED_TRACE(name);
        inject();
        m_core->acceptChatRequest(id);
        waitForServiceRequests();
        // Connections are accepted again before the next case and before the final retry.
        m_sim->acceptConnections();
        Session *session = m_core->findSession(id);
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->Chat);
        EXPECT_EQ(session->Request->Id, requestId);
        EXPECT_TRUE(m_view.informations.isEmpty());
        EXPECT_TRUE(m_view.errors.isEmpty());
        EXPECT_EQ(m_view.connectionTexts, connectionTexts) << "a chat request's failure is not the poll's";
        // The operator stays online; a failed accept does not touch the status.
        EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
        EXPECT_FALSE(m_sim->visitor(id)->chatting);
    }

    // After both failures the same request is still pending and can be accepted, and this time the
    // service starts the chat.
    m_core->acceptChatRequest(id);
    waitForServiceRequests();
    EXPECT_TRUE(m_sim->visitor(id)->chatting);
}

// ------------------------------------------------------- inviting by hand

TEST_F(ChatRequestsTest, InvitationPreparesAChatAndAMinimisedWindow)
{
    createCore();
    const QString id = addVisitor();
    // A second visitor shows that the invitation touches only the selected session.
    addVisitor();
    poll(true);
    // The operator's 11:00 against the service's time gives the two-hour offset used for the
    // line's timestamp below.
    ASSERT_EQ(m_core->hourOffset(), 2);
    const qint64 chatsBefore = m_core->statistic().SessionChats;
    // Five seconds later the operator's time is 11:00:05. Less the two hours this gives 09:00:05,
    // which is the 090005 that ends the timestamp checked below.
    m_clock.advanceMSecs(5000);
    // Index 0 is the first visitor added, the one to be invited.
    m_core->selectSession(0);
    ASSERT_EQ(m_core->selectedSession()->SessionId, id);

    m_core->inviteSelectedVisitor();
    waitForServiceRequests();

    const auto invitations = requestsTo(SimScript::Initiate);
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].path, "/site/op/initiate.php");
    EXPECT_EQ(invitations[0].fieldNames(), (QList<QByteArray>{"session"}));
    EXPECT_EQ(invitations[0].field("session"), id.toLatin1());
    EXPECT_EQ(invitations[0].header("Authorization"), expectedAuthorization());
    EXPECT_TRUE(m_sim->visitor(id)->invited);

    Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->Invited);
    EXPECT_FALSE(m_core->sessions().at(1)->Invited);
    ASSERT_TRUE(session->Chat);
    const Chat &chat = *session->Chat;
    // A chat prepared by an invitation has chat id 0 until a poll brings the service's chat.
    EXPECT_EQ(chat.ChatId, 0);
    EXPECT_EQ(chat.Authors, QStringList{QStringLiteral("-1=System Event")});
    ASSERT_EQ(chat.Phrases.count(), 1);
    EXPECT_EQ(chat.Phrases.at(0)->Author, -1);
    EXPECT_EQ(chat.Phrases.at(0)->Text, InvitationLine);
    // The operator's time of the invitation, on the service's clock.
    EXPECT_EQ(chat.Phrases.at(0)->Timestamp, QStringLiteral("20261212090005"));
    // Preparing the chat counts one more session chat.
    EXPECT_EQ(m_core->statistic().SessionChats, chatsBefore + 1);
    EXPECT_TRUE(m_view.informations.isEmpty());

    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    const FakeChatWindow &window = *m_view.chatWindows[0];
    EXPECT_EQ(chat.Window, &window);
    EXPECT_EQ(window.sessionId, id);
    EXPECT_EQ(window.charSetIndex, -1);
    EXPECT_EQ(window.caption, QStringLiteral("Chat request"));
    // shownMinimized and shownInFront count calls: the window was shown minimised once and never
    // brought to the front.
    EXPECT_EQ(window.shownMinimized, 1);
    EXPECT_EQ(window.shownInFront, 0);
    EXPECT_GE(window.updates, 1);
    // The text box was disabled once and never enabled.
    EXPECT_EQ(window.textBoxEnabled, QList<bool>{false});
}

TEST_F(ChatRequestsTest, InvitationWithAnOpenWindowAddsTheLineOnly)
{
    createCore();
    const QString id = addVisitor();
    poll(true);
    Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    // ensureChat gives the session a chat, so a window can be attached by hand before the
    // invitation.
    m_core->ensureChat(*session);
    const qint64 chatsBefore = m_core->statistic().SessionChats;
    FakeChatWindow open(id, 0, QStringLiteral("Ann"));
    // A nonzero chat id and one system author are set up to show that the invitation resets the
    // first and appends the second again.
    session->Chat->ChatId = 55;
    session->Chat->Authors.append(QStringLiteral("-1=System Event"));
    session->Chat->Window = &open;
    m_core->selectSession(0);

    m_core->inviteSelectedVisitor();
    waitForServiceRequests();

    ASSERT_EQ(requestsTo(SimScript::Initiate).size(), 1u);
    EXPECT_TRUE(session->Invited);
    // The invitation reset the chat id to 0.
    EXPECT_EQ(session->Chat->ChatId, 0);
    ASSERT_EQ(session->Chat->Phrases.count(), 1);
    EXPECT_EQ(session->Chat->Phrases.at(0)->Text, InvitationLine);
    EXPECT_EQ(session->Chat->Authors.count(QStringLiteral("-1=System Event")), 2) << "added at every invitation";
    EXPECT_EQ(m_core->statistic().SessionChats, chatsBefore) << "a chat is counted once";
    EXPECT_TRUE(m_view.chatWindows.empty()) << "the open window is not recreated";
    EXPECT_EQ(session->Chat->Window, &open);
    EXPECT_EQ(open.updates, 0);
    EXPECT_EQ(open.shownMinimized, 0);
    EXPECT_TRUE(open.textBoxEnabled.isEmpty());
    EXPECT_EQ(open.caption, QStringLiteral("Ann"));
    // The window is a local of this test; detaching it keeps the core from holding a pointer to it
    // after the test returns.
    session->Chat->Window = nullptr;
}

TEST_F(ChatRequestsTest, InvitationWithNobodySelectedTellsTheOperator)
{
    createCore();
    addVisitor();
    poll(true);
    ASSERT_EQ(m_core->selectedSession(), nullptr);

    // No wait is needed: the information is shown, and no request is started, within the call.
    m_core->inviteSelectedVisitor();

    EXPECT_EQ(m_view.informations, QStringList{NobodyThere});
    EXPECT_EQ(m_core->serviceRequestsRunning(), 0);
    EXPECT_TRUE(requestsTo(SimScript::Initiate).empty());
}

TEST_F(ChatRequestsTest, FailedInvitationIsSilentAndChangesNothing)
{
    createCore();
    const QString id = addVisitor();
    poll(true);
    m_core->selectSession(0);
    const qint64 chatsBefore = m_core->statistic().SessionChats;

    const std::pair<const char *, std::function<void()>> faults[] = {
        {"error status", [this] { m_sim->injectFault(SimFault::NotFound, FaultMode::Once, SimScript::Initiate); }},
        {"unreachable", [this] { m_sim->refuseConnections(); }},
    };
    for (const auto &[name, inject] : faults) {
        SCOPED_TRACE(name);
        inject();
        // The invitation goes to session 0, selected once above, in both cases.
        m_core->inviteSelectedVisitor();
        waitForServiceRequests();
        m_sim->acceptConnections();
        const Session *session = m_core->findSession(id);
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->Invited);
        EXPECT_FALSE(session->Chat);
        EXPECT_TRUE(m_view.chatWindows.empty());
        EXPECT_TRUE(m_view.informations.isEmpty());
        EXPECT_TRUE(m_view.errors.isEmpty());
        EXPECT_EQ(m_core->statistic().SessionChats, chatsBefore);
    }
    EXPECT_EQ(requestsTo(SimScript::Initiate).size(), 1u) << "the refused one never arrived";
}

TEST_F(ChatRequestsTest, VisitorLeavingWhileInvitedIsLeftAlone)
{
    createCore();
    const QString id = addVisitor();
    poll(true);
    m_core->selectSession(0);
    const qint64 chatsBefore = m_core->statistic().SessionChats;

    // Holds the next initiate reply until it is released, so the visitor can leave while the
    // invitation is under way.
    m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::Initiate);
    m_core->inviteSelectedVisitor();
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    // The held invitation is the only request running.
    EXPECT_EQ(m_core->serviceRequestsRunning(), 1);
    m_sim->removeVisitor(id);
    // The poll drops the session the service no longer reports.
    poll();
    ASSERT_EQ(m_core->findSession(id), nullptr);

    // The reply now arrives for a session the core no longer has. No window may open and no chat
    // may be counted.
    m_sim->releaseHeldReplies();
    waitForServiceRequests();
    EXPECT_TRUE(m_view.chatWindows.empty());
    EXPECT_EQ(m_core->statistic().SessionChats, chatsBefore);
    EXPECT_TRUE(m_view.informations.isEmpty());
}

TEST_F(ChatRequestsTest, InvitationAppliesToTheVisitorSentNotTheSelection)
{
    createCore();
    const QString invited = addVisitor();
    const QString other = addVisitor();
    poll(true);
    m_core->selectSession(0);

    m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::Initiate);
    m_core->inviteSelectedVisitor();
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    // The selection moves to the other visitor while the reply is held. The reply must still apply
    // to the session id that was sent.
    m_core->selectSession(1);
    m_sim->releaseHeldReplies();
    waitForServiceRequests();

    EXPECT_TRUE(m_core->findSession(invited)->Invited);
    EXPECT_TRUE(m_core->findSession(invited)->Chat);
    EXPECT_FALSE(m_core->findSession(other)->Invited);
    EXPECT_FALSE(m_core->findSession(other)->Chat);
}

// ---------------------------------------------------- automatic invitations

TEST_F(ChatRequestsTest, QueuedVisitorsAreInvitedInOneRequest)
{
    createCore();
    const QString first = addVisitor();
    const QString second = addVisitor();
    poll(true);
    // Automatic invitations are turned on with a threshold of 60; the two minutes each visitor has
    // spent on the site exceed it.
    m_core->settings().AutoStartChat = true;
    m_core->settings().RequestChatIn = 60; // both have been on the site for two minutes

    // With these tick intervals the ticks run the automatic invitation; the wait below ends at its
    // first initiate request.
    m_core->setTickIntervals(1, 1000);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !requestsTo(SimScript::Initiate).empty(); }, 10000));
    waitForServiceRequests();

    const auto invitations = requestsTo(SimScript::Initiate);
    ASSERT_EQ(invitations.size(), 1u);
    // The clock walks the list from its last session to its first.
    EXPECT_EQ(invitations[0].fieldNames(), (QList<QByteArray>{"session0", "session1", "SessionCount"}));
    // The last session, second, comes first as session0, and the count field follows the numbered
    // ones.
    EXPECT_EQ(invitations[0].field("session0"), second.toLatin1());
    EXPECT_EQ(invitations[0].field("session1"), first.toLatin1());
    EXPECT_EQ(invitations[0].field("SessionCount"), "2");
    EXPECT_EQ(invitations[0].header("Authorization"), expectedAuthorization());
    // The queue is emptied once its batch has been sent.
    EXPECT_TRUE(m_core->inviteList().isEmpty());
    EXPECT_TRUE(m_sim->visitor(first)->invited);
    EXPECT_TRUE(m_sim->visitor(second)->invited);
    // Nothing is prepared on the operator's side until the visitor accepts.
    EXPECT_FALSE(m_core->findSession(first)->Chat);
    EXPECT_TRUE(m_view.chatWindows.empty());

    // Invited once: later ticks send nothing more.
    const int ticks = m_view.ticks;
    // Six more ticks with no second request show the two visitors are not queued again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view.ticks >= ticks + 6; }, 10000));
    EXPECT_EQ(requestsTo(SimScript::Initiate).size(), 1u);
}

// Without the service's time, or without the visitor's start, the time on
// the site means nothing: nobody is invited on it.
TEST_F(ChatRequestsTest, NobodyIsInvitedWithoutTheServiceTimeOrTheirStart)
{
    createCore();
    m_core->settings().AutoStartChat = true;
    m_core->settings().RequestChatIn = 60;
    // One session with an IP and a start stamp, in a reply that holds no service time.
    const QByteArray early = "<sn>early<sid>early</sid><ip>10.0.0.1</ip><ts>20261212085800</ts></sn>";
    // processReply hands the core a reply directly, with no request to the service.
    ASSERT_TRUE(m_core->processReply("<bql><ss>" + early + "</ss></bql>")); // no service time
    ASSERT_TRUE(m_core->serviceClock().isNull());

    m_core->setTickIntervals(1, 1000);
    int ticks = m_view.ticks;
    // Eight ticks pass without an invitation, and the service clock stays unset throughout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view.ticks >= ticks + 8; }, 10000));
    EXPECT_FALSE(m_core->findSession(u"early")->Invited);
    EXPECT_TRUE(m_core->serviceClock().isNull()) << "a clock that was never set does not run";

    // With the service's time the visitor with a start is invited; one without stays alone.
    ASSERT_TRUE(m_core->processReply("<bql><ts>20261212090000</ts><ss>" + early
                                     + "<sn>nostart<sid>nostart</sid><ip>10.0.0.2</ip></sn></ss></bql>"));
    // The new reply carries the service time 090000; early started at 085800, two minutes before
    // that and above the threshold of 60, while nostart has no stamp at all. The wait ends when
    // the tick flags early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_core->findSession(u"early")->Invited; }, 10000));
    ticks = m_view.ticks;
    // Eight more ticks give nostart every chance to be invited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view.ticks >= ticks + 8; }, 10000));
    EXPECT_FALSE(m_core->findSession(u"nostart")->Invited);
    waitForServiceRequests();
    const auto invitations = requestsTo(SimScript::Initiate);
    ASSERT_EQ(invitations.size(), 1u);
    // One batch holding a single numbered session.
    EXPECT_EQ(invitations[0].fieldNames(), (QList<QByteArray>{"session0", "SessionCount"}));
    EXPECT_EQ(invitations[0].field("session0"), "early");
}

TEST_F(ChatRequestsTest, QueueIsEmptiedEvenWhenTheServiceIsUnreachable)
{
    createCore();
    const QString id = addVisitor();
    poll(true);
    m_core->settings().AutoStartChat = true;
    // From here every request fails to connect, so the batch the tick sends cannot arrive.
    m_sim->refuseConnections();

    m_core->setTickIntervals(1, 1000);
    // The visitor is flagged as invited even though its request cannot arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_core->findSession(id)->Invited; }, 10000));
    // The queue is already empty while the request may still be running, and it stays empty after
    // the request ends.
    EXPECT_TRUE(m_core->inviteList().isEmpty());
    waitForServiceRequests();
    EXPECT_TRUE(m_core->inviteList().isEmpty());
    EXPECT_TRUE(m_view.informations.isEmpty());
    EXPECT_TRUE(m_view.errors.isEmpty());
    // The flag stays set after the failure; the ticks below send nothing more.
    EXPECT_TRUE(m_core->findSession(id)->Invited);

    m_sim->acceptConnections();
    const int ticks = m_view.ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view.ticks >= ticks + 6; }, 10000));
    EXPECT_TRUE(requestsTo(SimScript::Initiate).empty()) << "a failed batch is not sent again";
}

// ---------------------------------------------------------- sending a line

class SendPhraseTest : public ChatRequestsTest
{
protected:
    // A chatting visitor with a chat and a window, as after the first lines.
    void createChat(const QString &operatorId = QStringLiteral("1234-7"))
    {
        ASSERT_NO_FATAL_FAILURE(createCore(operatorId));
        m_id = addVisitor(true);
        // addVisitor(true) started a chat on the service, so its id is nonzero.
        ASSERT_NE(m_chatId, 0);
        poll(true);
        Session *session = m_core->findSession(m_id);
        ASSERT_NE(session, nullptr);
        // The poll's reply reported a chat for this visitor, which sendPhrase requires before it
        // sends.
        ASSERT_TRUE(m_core->statusOfSession(m_id).hasChat);
        m_core->ensureChat(*session);
        // The core's chat gets the service's chat id and loses any lines the poll brought, so the
        // counts below start at zero; the member window receives the updates.
        session->Chat->ChatId = m_chatId;
        session->Chat->Phrases.clear();
        session->Chat->Window = &m_window;
        // The service time set here is what a sent line's timestamp reads in the checks below.
        m_sim->setServiceTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    }

    void TearDown() override
    {
        // The window is a member of this fixture. It is detached before the base tear-down
        // releases the core, so the core never reaches it through the chat.
        if (m_core) {
            if (Session *session = m_core->findSession(m_id); session && session->Chat)
                session->Chat->Window = nullptr;
        }
        ChatRequestsTest::TearDown();
    }

    // Looks the chat up afresh on each call, and assumes the session and its chat still exist.
    Chat &chat() { return *m_core->findSession(m_id)->Chat; }

    QString m_id;
    // A fake window attached to the chat; it counts updates and closes.
    FakeChatWindow m_window;
};

TEST_F(SendPhraseTest, LineIsSentAndShownAtOnce)
{
    createChat();
    // The count before the send, so that exactly one update can be checked afterwards.
    const int updates = m_window.updates;

    EXPECT_EQ(send(m_id, {QStringLiteral("Hi there"), QStringLiteral("a<b")}), SendResult::Sent);

    const auto sent = requestsTo(SimScript::SayPhrase);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/site/op/sayphrase.php");
    EXPECT_EQ(sent[0].fieldNames(), (QList<QByteArray>{"chatid", "phrase"}));
    EXPECT_EQ(sent[0].field("chatid"), QByteArray::number(m_chatId));
    // Spaces become &nbsp;, the lines are joined with <br /> and < becomes &lt;.
    EXPECT_EQ(sent[0].field("phrase"), "Hi&nbsp;there<br />a&lt;b");
    EXPECT_EQ(sent[0].header("Authorization"), expectedAuthorization());

    ASSERT_EQ(chat().Phrases.count(), 1);
    const Phrase &line = *chat().Phrases.at(0);
    // Author 7 is the number after the hyphen in the operator id 1234-7.
    EXPECT_EQ(line.Author, 7);
    // The timestamp is the service's time, not the operator's clock.
    EXPECT_EQ(line.Timestamp, QStringLiteral("20240305070809"));
    EXPECT_EQ(line.Text, QStringLiteral("Hi there\na<b")) << "the line as the service will show it";
    // The window is updated once, after the reply.
    EXPECT_EQ(m_window.updates, updates + 1);
    EXPECT_TRUE(m_view.errors.isEmpty());
}

TEST_F(SendPhraseTest, LinesAreTranslatedConvertedAndJoined)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        QByteArray phrase;
    };
    // Each case gives the typed lines and the phrase field the service must receive. An empty box
    // still sends an empty field, two empty lines join into one separator, and the outgoing table
    // maps q to Q and z to Z before escaping, so quiz< becomes QuiZ&lt;.
    const Case cases[] = {
        {"one line", {QStringLiteral("Hello")}, "Hello"},
        {"an empty box", {}, ""},
        {"two empty lines", {QString(), QString()}, "<br />"},
        {"three lines", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, "a<br />b<br />c"},
        {"outgoing table", {QStringLiteral("quiz<")}, "QuiZ&lt;"},
    };
    createChat();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass, so the table set for one case does not reach the next.
        m_core->charSet().clear();
        if (QByteArray(c.name) == "outgoing table") {
            m_core->charSet().OutgoingTable['q'] = 'Q';
            m_core->charSet().OutgoingTable['z'] = 'Z';
        }
        // Cleared so that only this case's request is logged.
        m_sim->clearRequests();
        EXPECT_EQ(send(m_id, c.lines), SendResult::Sent);
        const auto sent = requestsTo(SimScript::SayPhrase);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].field("phrase"), c.phrase);
        // Tells an empty field apart from a missing one, which the value check alone does not.
        EXPECT_TRUE(sent[0].hasField("phrase"));
    }
    // Cleared so that nothing set in the loop outlives it.
    m_core->charSet().clear();
    EXPECT_EQ(chat().Phrases.at(chat().Phrases.count() - 1)->Text, QStringLiteral("QuiZ<"))
        << "the local line is the translated text, as the service stores it";
}

// One operator id and the author id expected from it.
struct AuthorCase
{
    const char *operatorId;
    std::optional<int> author; // none: the send fails
};

// Runs the author test once for each AuthorCase listed below.
class SendAuthorTest : public SendPhraseTest, public ::testing::WithParamInterface<AuthorCase>
{
};

TEST_P(SendAuthorTest, AuthorIdComesFromTheOperatorId)
{
    const AuthorCase &c = GetParam();
    createChat(QString::fromLatin1(c.operatorId));
    const auto result = send(m_id, {QStringLiteral("Hello")});
    EXPECT_EQ(requestsTo(SimScript::SayPhrase).size(), 1u) << "the id is checked after the request";
    // Only ids that yield an author lead to a local line.
    if (c.author) {
        EXPECT_EQ(result, SendResult::Sent);
        ASSERT_EQ(chat().Phrases.count(), 1);
        EXPECT_EQ(chat().Phrases.at(0)->Author, *c.author);
    } else {
        EXPECT_EQ(result, SendResult::Failed);
        // When no author can be taken, no line is added.
        EXPECT_EQ(chat().Phrases.count(), 0);
    }
}

// 1234-7 gives 7 and 15 gives 15. a-12-3, op-x and op- give no author, so those sends fail after
// reaching the service.
INSTANTIATE_TEST_SUITE_P(OperatorIds, SendAuthorTest,
                         ::testing::Values(AuthorCase{"1234-7", 7}, AuthorCase{"15", 15}, AuthorCase{"a-12-3", {}},
                                           AuthorCase{"op-x", {}}, AuthorCase{"op-", {}}));

TEST_F(SendPhraseTest, NoChatInTheLastReplyRefusesAtOnce)
{
    // createCore alone: the visitor is not chatting, so the poll reports no chat for it.
    createCore();
    const QString id = addVisitor();
    poll(true);
    ASSERT_FALSE(m_core->statusOfSession(id).hasChat);

    // A plain optional is enough here, because the callback runs before sendPhrase returns.
    std::optional<SendResult> result;
    m_core->sendPhrase(id, 0, {QStringLiteral("Hello")},
                       [&](ConsoleCore::SendOutcome outcome) { result = outcome.result; });
    EXPECT_EQ(result, SendResult::Refused) << "reported before sendPhrase returns";
    result.reset();
    // An unknown session with no lines is refused in the same way.
    m_core->sendPhrase(QStringLiteral("nobody"), 0, {},
                       [&](ConsoleCore::SendOutcome outcome) { result = outcome.result; });
    EXPECT_EQ(result, SendResult::Refused);
    EXPECT_EQ(m_core->serviceRequestsRunning(), 0);
    EXPECT_TRUE(requestsTo(SimScript::SayPhrase).empty());
}

TEST_F(SendPhraseTest, FailedRequestLeavesTheChatAlone)
{
    createChat();
    const std::pair<const char *, std::function<void()>> faults[] = {
        {"error status", [this] { m_sim->injectFault(SimFault::NotFound, FaultMode::Once, SimScript::SayPhrase); }},
        {"unreachable", [this] { m_sim->refuseConnections(); }},
    };
    for (const auto &[name, inject] : faults) {
        SCOPED_TRACE(name);
        // The update count before the send, to show that a failed send leaves the window alone.
        const int updates = m_window.updates;
        inject();
        EXPECT_EQ(send(m_id, {QStringLiteral("Hello")}), SendResult::Failed);
        m_sim->acceptConnections();
        EXPECT_EQ(chat().Phrases.count(), 0);
        EXPECT_EQ(m_window.updates, updates);
    }
    // A chat the service does not know answers with an error status too.
    m_chatId = 999;
    // send passes m_chatId, now 999, which the service does not know.
    EXPECT_EQ(send(m_id, {QStringLiteral("Hello")}), SendResult::Failed);
    EXPECT_EQ(chat().Phrases.count(), 0);
    EXPECT_TRUE(m_view.errors.isEmpty()) << "the chat window tells the operator";
}

TEST_F(SendPhraseTest, LineAlreadyBroughtByAPollIsNotAddedTwice)
{
    createChat();
    m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::SayPhrase);
    // A shared pointer gives the callback its storage for as long as it may run.
    auto result = std::make_shared<std::optional<SendResult>>();
    m_core->sendPhrase(m_id, m_chatId, {QStringLiteral("Hello")},
                       [result](ConsoleCore::SendOutcome outcome) { *result = outcome.result; });
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    // The line as a poll would have read it meanwhile.
    auto known = std::make_unique<Phrase>();
    // The same author, timestamp and text the sent line will get, so the reply must find the line
    // already shown.
    known->Author = 7;
    known->Timestamp = QStringLiteral("20240305070809");
    known->Text = QStringLiteral("Hello");
    chat().Phrases.Add(std::move(known));

    m_sim->releaseHeldReplies();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
    EXPECT_EQ(*result, SendResult::Sent);
    // Still one line: the reply's line matched the one added by hand.
    EXPECT_EQ(chat().Phrases.count(), 1);
}

TEST_F(SendPhraseTest, NextPollBringingTheLineBackAddsNothing)
{
    createChat();
    ASSERT_EQ(send(m_id, {QStringLiteral("Hello")}), SendResult::Sent);
    ASSERT_EQ(chat().Phrases.count(), 1);
    poll();
    // The service now stores one line, and the poll has brought it back.
    ASSERT_TRUE(m_sim->visitor(m_id)->phrases.size() == 1u);
    EXPECT_EQ(chat().Phrases.count(), 1);
    // The local line keeps its timestamp; the poll matched it rather than adding another.
    EXPECT_EQ(chat().Phrases.at(0)->Timestamp, QStringLiteral("20240305070809"));
}

// The service stores the HTML that was sent and the poll brings it back as
// plain text; the local line must read the same, or the operator sees the
// line twice. Each case differs between typed and stored text: dashes and
// bars become typographic characters, a tab and characters the code page
// lacks change, and a wrapped line comes back broken where it wrapped.
TEST_F(SendPhraseTest, TheNextPollFindsEachSentLineAlreadyShown)
{
    struct Case
    {
        const char *name;
        QStringList lines;
    };
    const Case cases[] = {
        {"dash and bar", {QStringLiteral("Hi - see a|b")}},
        {"tab", {QStringLiteral("a\tb")}},
        {"beyond the code page", {QStringLiteral("f\u00fcr")}},
        {"typographic quotes", {QStringLiteral("\u201cyes\u201d")}},
        // The box wrapped one typed line into two.
        {"wrapped", {QStringLiteral("first half "), QStringLiteral("second half")}},
    };
    createChat();
    // Each case sends one line, so the expected count grows by one per case.
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(send(m_id, c.lines), SendResult::Sent);
        ++expected;
        ASSERT_EQ(chat().Phrases.count(), expected);
        // Kept so it can be compared after the poll, which must not change it.
        const QString shown = chat().Phrases.at(expected - 1)->Text;
        poll();
        // The service holds one stored line for each case sent so far.
        ASSERT_EQ(m_sim->visitor(m_id)->phrases.size(), std::size_t(expected));
        EXPECT_EQ(chat().Phrases.count(), expected) << "the poll added the line again";
        EXPECT_EQ(chat().Phrases.at(expected - 1)->Text, shown);
    }
    EXPECT_EQ(chat().Phrases.at(0)->Text, QStringLiteral("Hi \u2013 see a\u00A6b"));
    // The character beyond ASCII is shown as it was typed.
    EXPECT_EQ(chat().Phrases.at(2)->Text, QStringLiteral("f\u00FCr"));
    // Typographic quotes come back as plain ones.
    EXPECT_EQ(chat().Phrases.at(3)->Text, QStringLiteral("\"yes\""));
    EXPECT_EQ(chat().Phrases.at(4)->Text, QStringLiteral("first half \nsecond half"));
}

// What the service receives for text beyond ASCII: the code page's own
// characters as its bytes or references, every other character as its
// numeric reference; the local line shows what was typed, and the poll that
// brings the line back finds it shown.
TEST_F(SendPhraseTest, NonAsciiTextReachesTheServiceWhole)
{
    struct Case
    {
        QString typed;
        QByteArray phrase;    // the field as the service decodes it (Windows-1251 bytes)
        QByteArray body;      // the field as it travels, form-encoded
        QString shown;
    };
    // Each case gives the typed text, the decoded field, its form-encoded form and the local line
    // expected.
    const Case cases[] = {
        {QStringLiteral("Привет"), "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;",
         "phrase=%26%231055%3B%26%231088%3B%26%231080%3B%26%231074%3B%26%231077%3B%26%231090%3B",
         QStringLiteral("Привет")},
        {QStringLiteral("№5 € — ok"), "\xB9" "5&nbsp;\x88&nbsp;\x97&nbsp;ok",
         "phrase=%B95%26nbsp%3B%88%26nbsp%3B%97%26nbsp%3Bok", QStringLiteral("№5 € — ok")},
        {QStringLiteral("Grüße 😀"), "Gr&#252;&#223;e&nbsp;&#128512;",
         "phrase=Gr%26%23252%3B%26%23223%3Be%26nbsp%3B%26%23128512%3B", QStringLiteral("Grüße 😀")},
        {QStringLiteral("中文 ok"), "&#20013;&#25991;&nbsp;ok", "phrase=%26%2320013%3B%26%2325991%3B%26nbsp%3Bok",
         QStringLiteral("中文 ok")},
    };
    createChat();
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        m_sim->clearRequests();
        ASSERT_EQ(send(m_id, {c.typed}), SendResult::Sent);
        const auto sent = requestsTo(SimScript::SayPhrase);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].field("phrase"), c.phrase);
        // endsWith is enough because the chatid field comes first in the body and the phrase field
        // last.
        EXPECT_TRUE(sent[0].body.endsWith(c.body)) << sent[0].body.toStdString();
        ++expected;
        ASSERT_EQ(chat().Phrases.count(), expected);
        // The local line is the text as typed.
        EXPECT_EQ(chat().Phrases.at(expected - 1)->Text, c.shown);
        poll();
        // The poll finds the returned line already shown.
        EXPECT_EQ(chat().Phrases.count(), expected) << "the poll added the line again";
    }
}

TEST_F(SendPhraseTest, VisitorLeavingDuringTheSendIsNotTouched)
{
    createChat();
    m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::SayPhrase);
    auto result = std::make_shared<std::optional<SendResult>>();
    m_core->sendPhrase(m_id, m_chatId, {QStringLiteral("Bye")},
                       [result](ConsoleCore::SendOutcome outcome) { *result = outcome.result; });
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    // The visitor leaves while the reply is held, and the poll then drops the session.
    m_sim->removeVisitor(m_id);
    poll();
    ASSERT_EQ(m_core->findSession(m_id), nullptr);
    // Dropping the session closed its window once.
    EXPECT_EQ(m_window.closed, 1);
    const int updates = m_window.updates;
    // The service still stores the line (its chat lives on under another
    // visitor the program has not seen yet).
    ASSERT_EQ(m_sim->startChat(m_sim->addVisitor(SimVisitor()), m_chatId), m_chatId);

    // The service still takes the line under the same chat id, so the reply is a success for a
    // session that is gone.
    m_sim->releaseHeldReplies();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
    EXPECT_EQ(*result, SendResult::Sent) << "the service has the line";
    // No update reaches the window of the dropped session.
    EXPECT_EQ(m_window.updates, updates);
}

TEST_F(SendPhraseTest, ShutdownDuringASendReturnsPromptlyWithoutAnAnswer)
{
    createChat();
    m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::SayPhrase);
    // A shared flag, so a late call would still have storage to write to.
    auto called = std::make_shared<bool>(false);
    m_core->sendPhrase(m_id, m_chatId, {QStringLiteral("Hello")},
                       [called](ConsoleCore::SendOutcome) { *called = true; });
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));

    QElapsedTimer timer;
    timer.start();
    // shutdown must not wait for the held reply; it has to return within 3 s.
    m_core->shutdown();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(m_core->serviceRequestsRunning(), 0);
    // Releasing the reply and flushing events gives any late answer its chance to run.
    m_sim->releaseHeldReplies();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // After shutdown the callback is never called and no line is added.
    EXPECT_FALSE(*called);
    EXPECT_EQ(chat().Phrases.count(), 0);
}

// ------------------------------------------------- the requests themselves

class ServiceRequestsTest : public ::testing::Test
{
protected:
    // A service for operator 7 with credential pw; ServiceRequests is used directly, with no core.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, QStringLiteral("7"), QStringLiteral("pw"))); }
    void TearDown() override
    {
        m_sim->clearFaults();
        m_sim->stop();
    }

    // A POST to the accept script for one session, carrying the Basic credentials of the service's
    // operator.
    HttpRequest acceptRequest(const QByteArray &session) const
    {
        HttpRequest request;
        request.url = "http://" + m_sim->scriptAddress().toLatin1() + "/op/accept.php";
        request.fields = {{"session", session}};
        request.basicAuthUser = m_sim->operatorId().toLatin1();
        request.basicAuthPassword = m_sim->credentialText().toLatin1();
        return request;
    }

    std::unique_ptr<SimService> m_sim;
};

TEST_F(ServiceRequestsTest, SeveralRunAtOnceAndAnswerOnTheOwnersThread)
{
    ServiceRequests requests;
    // UntilCleared holds every accept reply until clearFaults, not only the next one.
    m_sim->holdRepliesUntilReleased(FaultMode::UntilCleared, SimScript::Accept);
    QList<QByteArray> answered;
    bool onOwnerThread = true;
    // Each element is copied into a QByteArray and captured by value below, because the callback
    // runs after the loop has ended.
    for (const QByteArray session : {"s1", "s2", "s3"}) {
        requests.post(acceptRequest(session), [&, session](const HttpResponse &response) {
            // Answers must arrive on the application object's thread, where the requests were
            // posted; the flag stays false once any answer arrives elsewhere.
            onOwnerThread = onOwnerThread && QThread::currentThread() == qApp->thread();
            if (response.ok)
                answered.append(session);
        });
    }
    // All three count as running as soon as they are posted.
    EXPECT_EQ(requests.running(), 3);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_sim->heldReplies() == 3; }, 10000))
        << "the requests do not wait for one another";
    // None of them has answered while their replies are held.
    EXPECT_TRUE(answered.isEmpty());
    // Clearing the faults releases all three held replies.
    m_sim->clearFaults();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.running() == 0; }, 10000));
    // The answers may come in any order, so they are sorted before the comparison.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (QList<QByteArray>{"s1", "s2", "s3"}));
    EXPECT_TRUE(onOwnerThread);
}

TEST_F(ServiceRequestsTest, AbortedRequestsNeverAnswer)
{
    int answers = 0;
    {
        ServiceRequests requests;
        // Once: only the next accept reply is held.
        m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::Accept);
        requests.post(acceptRequest("held"), [&](const HttpResponse &) { ++answers; });
        ASSERT_TRUE(m_sim->waitForHeldReply(5s));
        // One that may already have its answer queued when the abort comes.
        requests.post(acceptRequest("quick"), [&](const HttpResponse &) { ++answers; });
        // Both requests have reached the service, so the reply to quick may already be on its way
        // back.
        ASSERT_TRUE(m_sim->waitForRequests(2, 5s));
        QElapsedTimer timer;
        timer.start();
        // Aborts both requests and waits; this must return within 3 s even though one reply is
        // held.
        requests.abortAllAndWait();
        EXPECT_LT(timer.elapsed(), 3000);
        EXPECT_EQ(requests.running(), 0);
        // Flushing the queued events shows that no answer was left queued for delivery after the
        // abort.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, 0);
        // The held reply is released now; the aborted request must still not answer.
        m_sim->releaseHeldReplies();

        // Still usable afterwards; the destructor aborts what is left.
        requests.post(acceptRequest("late"), [&](const HttpResponse &) { ++answers; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.running() == 0; }, 10000));
        // Only late has answered.
        EXPECT_EQ(answers, 1);
        // dropped is held, so it is still running when the scope ends and the destructor aborts
        // it.
        m_sim->holdRepliesUntilReleased(FaultMode::Once, SimScript::Accept);
        requests.post(acceptRequest("dropped"), [&](const HttpResponse &) { ++answers; });
        ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    }
    // With the destructor run, the reply is released and events are flushed; the count stays at
    // one.
    m_sim->releaseHeldReplies();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
}

} // namespace
