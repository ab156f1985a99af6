// The chat window over the real core and the simulated service on
// loopback: a chat's lines open the window, what the operator types marks
// the chat as typed in, "Say!" sends the line and shows it, a failed send
// gives the text back.
#include "chat_fixture.h"

#include "common/sim_fixture.h"

#include "simservice/sim_service.h"

#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace simservice;

namespace {

class ChatOverService : public ChatFixture
{
protected:
    void TearDown() override
    {
        ChatFixture::TearDown();
        if (m_sim) {
            m_sim->clearFaults();
            m_sim->stop();
        }
    }

    void createServiceCore()
    {
        ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, QStringLiteral("1234-7"), QStringLiteral("secret")));
        storeSimAccount(*m_account, *m_sim);
        ASSERT_NO_FATAL_FAILURE(createCore());
    }

    void poll(bool start = false)
    {
        QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
        if (start)
            m_core->startPolling();
        else
            m_core->pollNow();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000)) << "the poll cycle did not end";
        }
        // Lets the windows finish what the reply started.
        QCoreApplication::processEvents();
    }

    std::vector<SimRequest> sends() const
    {
        std::vector<SimRequest> result;
        for (const SimRequest &request : m_sim->requests()) {
            if (request.script == SimScript::SayPhrase)
                result.push_back(request);
        }
        return result;
    }

    std::unique_ptr<SimService> m_sim;
};

} // namespace

TEST_F(ChatOverService, TheOperatorAnswersAVisitorsLine)
{
    ASSERT_NO_FATAL_FAILURE(createServiceCore());
    SimVisitor ann;
    ann.chatName = QStringLiteral("Ann");
    const QString id = m_sim->addVisitor(ann);
    const int chatId = m_sim->startChat(id);
    ASSERT_TRUE(m_sim->addVisitorPhrase(id, QStringLiteral("Hello, anybody there?")));
    ASSERT_NO_FATAL_FAILURE(poll(true));

    ChatWindow *window = windowOf(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->chatIdOfWindow(), chatId);
    ASSERT_EQ(window->messages().rowCount(), 1);
    EXPECT_EQ(window->messages().node(0).Text, QStringLiteral("Hello, anybody there?"));

    // What the operator types tells the service that the operator is typing.
    window->showNormal();
    auto *text = control<QPlainTextEdit>(window, "Text");
    QTest::keyClicks(text, QStringLiteral("Hi there"));
    ASSERT_NO_FATAL_FAILURE(poll());
    EXPECT_TRUE(m_sim->typingChatIds().contains(chatId));

    control<QPushButton>(window, "sayButton")->click();
    EXPECT_TRUE(text->toPlainText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->messages().rowCount() == 2; }, 10000))
        << "the sent line was not shown";
    EXPECT_EQ(window->messages().node(1).Text, QStringLiteral("Hi there"));
    EXPECT_EQ(window->messages().node(1).Author, 7);
    const auto said = sends();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].field("chatid"), QByteArray::number(chatId));
    EXPECT_EQ(said[0].field("phrase"), QByteArray("Hi&nbsp;there"));

    m_sim->injectFault(SimFault::NotFound, FaultMode::Once, SimScript::SayPhrase);
    QTest::keyClicks(text, QStringLiteral("Still there?"));
    control<QPushButton>(window, "sayButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.boxes.isEmpty(); }, 10000)) << "the failure was not told";
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Message could not be sent"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Still there?"));
    EXPECT_EQ(window->messages().rowCount(), 2);
}

// Without a chat in the last reply (an invitation not yet accepted) the
// line is not sent and stays in the box.
TEST_F(ChatOverService, ALineForAChatTheServiceDoesNotReportStaysInTheBox)
{
    ASSERT_NO_FATAL_FAILURE(createServiceCore());
    const QString id = m_sim->addVisitor(SimVisitor());
    ASSERT_NO_FATAL_FAILURE(poll(true));
    Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    m_core->ensureChat(*session);
    ChatWindow *window = openWindow(*session);
    auto *text = control<QPlainTextEdit>(window, "Text");
    text->setPlainText(QStringLiteral("Hello?"));
    control<QPushButton>(window, "sayButton")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Hello?"));
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_TRUE(sends().empty());
}

// The operator's own line comes back with the next poll as the service
// stores it: with typographic dashes and bars, a tab and quotes as the
// service's HTML gives them, characters beyond the code page as references,
// and broken where the box wrapped it. It is shown once all the same.
TEST_F(ChatOverService, TheOperatorsOwnLineShowsOnceWhateverItHolds)
{
    ASSERT_NO_FATAL_FAILURE(createServiceCore());
    SimVisitor ann;
    ann.chatName = QStringLiteral("Ann");
    const QString id = m_sim->addVisitor(ann);
    m_sim->startChat(id);
    ASSERT_NO_FATAL_FAILURE(poll(true));
    ChatWindow *window = windowOf(id);
    ASSERT_EQ(window, nullptr) << "no line yet, no window";
    Session *session = m_core->findSession(id);
    ASSERT_NE(session, nullptr);
    m_core->openChatWindow(*session);
    window = windowOf(id);
    ASSERT_NE(window, nullptr);
    window->showNormal();
    QCoreApplication::processEvents();
    auto *text = control<QPlainTextEdit>(window, "Text");

    QString wrapped;
    for (int word = 0; word < 30; ++word)
        wrapped += QStringLiteral("e-mail|\u201Cquote\u201D\tGr\u00FC\u00DFe ");
    struct Case
    {
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("e-mail me | or not"), QStringLiteral("e\u2013mail me \u00A6 or not")},
        {QStringLiteral("a\tb"), QStringLiteral("a b")},
        {QStringLiteral("\u201Cyes\u201D \u2018no\u2019 \u201Emaybe\u201C"), QStringLiteral("\"yes\" \u2018no\u2019 \"maybe\"")},
        {QStringLiteral("Gr\u00FC\u00DFe \U0001F600 \u4E2D\u6587"), QStringLiteral("Gr\u00FC\u00DFe \U0001F600 \u4E2D\u6587")},
        {wrapped, QString()},
    };
    int rows = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.left(20).toStdString());
        text->setPlainText(c.typed);
        QCoreApplication::processEvents();
        const QStringList boxLines = window->inputLines();
        control<QPushButton>(window, "sayButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->messages().rowCount() == rows + 1; }, 10000))
            << "the sent line was not shown";
        ++rows;
        const QString shown = window->messages().node(rows - 1).Text;
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(shown, c.shown);
        } else {
            // Broken where the box wrapped it, every character kept.
            ASSERT_GT(boxLines.size(), 1) << "the line must wrap for this case";
            EXPECT_EQ(sends().back().field("phrase").count("<br />"), boxLines.size() - 1);
            EXPECT_EQ(shown.count(QLatin1Char('\n')), boxLines.size() - 1);
            EXPECT_EQ(shown.count(QStringLiteral("Gr\u00FC\u00DFe")), 30);
        }

        ASSERT_NO_FATAL_FAILURE(poll());
        ASSERT_EQ(m_sim->visitor(id)->phrases.size(), std::size_t(rows));
        EXPECT_EQ(window->messages().rowCount(), rows) << "the poll showed the line again";
        EXPECT_EQ(m_core->findSession(id)->Chat->Phrases.count(), rows);
    }
}
