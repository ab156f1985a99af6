// "Say!" and Ctrl+Enter: the lines as the input box shows them, the box
// emptied while the line goes, and what each outcome of the send does to
// the box, the list and the operator.
#include "chat_fixture.h"

#include <QFontMetrics>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

// Records each send and keeps its completion for the test to call.
struct RecordedSend
{
    QString sessionId;
    int chatId = 0;
    QStringList lines;
    std::function<void(ChatWindow::SendOutcome)> done;
};

class ChatSend : public ChatFixture
{
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createCore());
        m_session = &addChatSession(QStringLiteral("v"));
        m_window = openWindow(*m_session);
        recordSends(m_window);
        m_window->refreshChat();
        m_window->show();
        QCoreApplication::processEvents();
        m_text = control<QPlainTextEdit>(m_window, "Text");
        m_say = control<QPushButton>(m_window, "sayButton");
    }

    void recordSends(ChatWindow *window)
    {
        window->setPhraseSender([this](const QString &id, int chatId, const QStringList &lines,
                                       std::function<void(ChatWindow::SendOutcome)> done) {
            sends.push_back({id, chatId, lines, std::move(done)});
        });
    }

    void finish(ChatWindow::SendOutcome::Result result)
    {
        ASSERT_FALSE(sends.empty());
        sends.back().done(ChatWindow::SendOutcome{result});
    }

    Session *m_session = nullptr;
    ChatWindow *m_window = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_say = nullptr;
    std::vector<RecordedSend> sends;
};

} // namespace

TEST_F(ChatSend, SayIsEnabledExactlyWhileTheBoxHoldsText)
{
    EXPECT_FALSE(m_say->isEnabled());
    QTest::keyClicks(m_text, QStringLiteral("H"));
    EXPECT_TRUE(m_say->isEnabled());
    EXPECT_TRUE(m_window->hasUnsentText());
    QTest::keyClick(m_text, Qt::Key_Backspace);
    EXPECT_FALSE(m_say->isEnabled());
    EXPECT_FALSE(m_window->hasUnsentText());
    m_text->setPlainText(QStringLiteral("\n"));
    EXPECT_TRUE(m_say->isEnabled());

    // A finished chat: box and button off until the chat goes on.
    m_window->setInputEnabled(false);
    EXPECT_FALSE(m_text->isEnabled());
    EXPECT_FALSE(m_say->isEnabled());
    m_window->setInputEnabled(true);
    EXPECT_TRUE(m_text->isEnabled());
    EXPECT_TRUE(m_say->isEnabled());
    m_window->setTextBoxEnabled(false);
    EXPECT_FALSE(m_text->isEnabled());
}

TEST_F(ChatSend, SentLineIsShownAndTheBoxStaysEmpty)
{
    QTest::keyClicks(m_text, QStringLiteral("Hello"));
    m_say->click();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].sessionId, QStringLiteral("v"));
    EXPECT_EQ(sends[0].chatId, 7);
    EXPECT_EQ(sends[0].lines, QStringList{QStringLiteral("Hello")});
    // The box is emptied while the line goes.
    EXPECT_TRUE(m_text->toPlainText().isEmpty());
    EXPECT_FALSE(m_say->isEnabled());

    // The core adds the line and refreshes the window before it reports
    // Sent; the window does not refresh a second time.
    addPhrase(*m_session, 5, QStringLiteral("20261212090005"), QStringLiteral("Hello"));
    finish(ChatWindow::SendOutcome::Sent);
    EXPECT_EQ(m_window->messages().rowCount(), 0);
    m_window->refreshChat();
    ASSERT_EQ(m_window->messages().rowCount(), 1);
    EXPECT_EQ(m_window->messages().node(0).Text, QStringLiteral("Hello"));
    EXPECT_TRUE(m_text->toPlainText().isEmpty());
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

TEST_F(ChatSend, RefusedLineStaysInTheBoxSilently)
{
    QTest::keyClicks(m_text, QStringLiteral("Are you there?"));
    m_say->click();
    finish(ChatWindow::SendOutcome::Refused);
    EXPECT_EQ(m_text->toPlainText(), QStringLiteral("Are you there?"));
    EXPECT_TRUE(m_say->isEnabled());
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(m_window->messages().rowCount(), 0);
}

TEST_F(ChatSend, FailedLineComesBackAndIsReported)
{
    m_text->setPlainText(QStringLiteral("Two\nlines"));
    m_say->click();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].lines, (QStringList{QStringLiteral("Two"), QStringLiteral("lines")}));
    // The operator goes on typing while the request runs.
    QTest::keyClicks(m_text, QStringLiteral(" more"));
    finish(ChatWindow::SendOutcome::Failed);
    EXPECT_EQ(m_text->toPlainText(), QStringLiteral("Two\nlines more"));
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Message could not be sent"));
    EXPECT_EQ(m_window->messages().rowCount(), 0);
}

// The text of a line that failed after its window went is lost with the
// window, but the operator is still told.
TEST_F(ChatSend, AFailureAfterTheWindowWentIsStillReported)
{
    for (int i = 0; i < 3; ++i) {
        QTest::keyClicks(m_text, QStringLiteral("Hello"));
        m_say->click();
    }
    ASSERT_EQ(sends.size(), 3u);
    delete m_window;
    m_window = nullptr;
    sends[0].done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Sent});
    sends[1].done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Refused});
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    sends[2].done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Failed});
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Message could not be sent"));
}

// The screen may give its own way of telling a failed send; it is used
// whether or not the window is still there.
TEST_F(ChatSend, TheScreensSendErrorIsUsedWhenGiven)
{
    QStringList shown;
    ChatWindowResources r = resources();
    r.showSendError = [&shown](const QString &text) { shown.append(text); };
    auto *window = new ChatWindow(*m_core, m_urls, m_boxes, r, m_session->SessionId, 0, QStringLiteral("Ann"));
    m_ownWindows.append(window);
    recordSends(window);
    auto *text = control<QPlainTextEdit>(window, "Text");
    for (int i = 0; i < 2; ++i) {
        text->setPlainText(QStringLiteral("Hello"));
        control<QPushButton>(window, "sayButton")->click();
    }
    ASSERT_EQ(sends.size(), 2u);
    sends[0].done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Failed});
    EXPECT_EQ(shown, QStringList{QStringLiteral("Message could not be sent")});
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Hello"));
    delete window;
    sends[1].done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Failed});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

TEST_F(ChatSend, CtrlEnterSendsAndNeverReachesTheBox)
{
    QTest::keyClicks(m_text, QStringLiteral("Hi"));
    QTest::keyClick(m_text, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].lines, QStringList{QStringLiteral("Hi")});
    EXPECT_TRUE(m_text->toPlainText().isEmpty());

    // The key sends an empty box too (the button is disabled for it).
    QTest::keyClick(m_text, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].lines, QStringList{QString()});
    EXPECT_FALSE(m_say->isEnabled());

    // Enter alone is a line break.
    QTest::keyClicks(m_text, QStringLiteral("a"));
    QTest::keyClick(m_text, Qt::Key_Return);
    EXPECT_EQ(sends.size(), 2u);
    EXPECT_EQ(m_text->toPlainText(), QStringLiteral("a\n"));
}

namespace {

struct LinesCase
{
    const char *text;
    QStringList lines;
};

class InputLines : public ChatSend, public testing::WithParamInterface<LinesCase>
{
};

} // namespace

TEST_P(InputLines, AsTheBoxDividesTheText)
{
    m_text->setPlainText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(m_window->inputLines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InputLines,
    testing::Values(LinesCase{"", {QString()}}, LinesCase{"Hi", {QStringLiteral("Hi")}},
                    LinesCase{"abc\n", {QStringLiteral("abc")}}, LinesCase{"\n", {QString()}},
                    LinesCase{"abc\n\n", {QStringLiteral("abc"), QString()}},
                    LinesCase{"a\n\nb", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
                    LinesCase{"Hi there\na<b", {QStringLiteral("Hi there"), QStringLiteral("a<b")}}));

// A long line typed without a break goes as the lines the box wrapped it
// into; a forced break inside a paragraph (Shift+Enter) ends a line too.
TEST_F(ChatSend, WrappedLinesCountAsTheBoxShowsThem)
{
    QString text;
    for (int word = 0; word < 40; ++word)
        text += QStringLiteral("word%1 ").arg(word);
    text += QStringLiteral("end");
    m_text->setPlainText(text);
    QCoreApplication::processEvents();
    const QStringList lines = m_window->inputLines();
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()), text);
    const QFontMetrics metrics(m_text->font());
    for (const QString &line : lines) {
        EXPECT_FALSE(line.isEmpty());
        EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), m_text->viewport()->width());
    }

    // The box is narrower: more lines.
    m_window->resize(m_window->width() / 2 + 100, m_window->height());
    QCoreApplication::processEvents();
    EXPECT_GT(m_window->inputLines().size(), lines.size());

    m_text->clear();
    QTest::keyClicks(m_text, QStringLiteral("ab"));
    QTest::keyClick(m_text, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(m_text, QStringLiteral("cd"));
    EXPECT_EQ(m_window->inputLines(), (QStringList{QStringLiteral("ab"), QStringLiteral("cd")}));
    QTest::keyClick(m_text, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].lines, (QStringList{QStringLiteral("ab"), QStringLiteral("cd")}));
}
