// Where the program uses its error form: a chat line that could not be sent
// is told there, and the form comes forward before the box of an "error"
// reply and before "Can not Push HTML".

#include "startup_fixture.h"

#include "chat/chat_window.h"
#include "settings/error_form.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Message boxes that note which window was in front when each was shown
// (after the events that a real box's own event loop would handle first).
class FrontNotingBoxes final : public MessageBoxes
{
public:
    struct Box
    {
        QString kind;
        QString text;
        QWidget *front = nullptr;
    };
    void information(const QString &, const QString &text) override { note(QStringLiteral("information"), text); }
    void error(const QString &, const QString &text) override { note(QStringLiteral("error"), text); }
    bool question(const QString &, const QString &text) override
    {
        note(QStringLiteral("question"), text);
        return false;
    }

    QList<Box> boxes;

private:
    void note(const QString &kind, const QString &text)
    {
        QCoreApplication::processEvents();
        boxes.append({kind, text, QApplication::activeWindow()});
    }
};

class ErrorFormUseTest : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        storeOfflineAccount();
        int exitCode = -1;
        ASSERT_TRUE(makeStartup(m_boxes, {}).start(&exitCode));
    }

    ConsoleCore &core() { return m_startup->mainWindow().core(); }
    ErrorForm &errorForm() { return m_startup->services().errorForm(); }

    FrontNotingBoxes m_boxes;
};

TEST_F(ErrorFormUseTest, ALineThatCouldNotBeSentIsToldInTheErrorForm)
{
    // A visitor chatting, and a line for them: its window opens by itself.
    ASSERT_TRUE(core().processReply(
        "<bql><ts>20261212100000</ts><ss><sn>v1<sid>v1</sid><ip>198.51.100.1</ip>"
        "<chat><id>5</id><name>Ann</name><phrases><phrase><author>0</author><ts>20261212095900</ts>"
        "<text>Hello</text></phrase></phrases></chat></sn></ss></bql>"));
    auto *window = dynamic_cast<ChatWindow *>(core().findSession(u"v1")->Chat->Window);
    ASSERT_NE(window, nullptr);
    std::function<void(ChatWindow::SendOutcome)> finish;
    window->setPhraseSender([&](const QString &, int, const QStringList &, std::function<void(ChatWindow::SendOutcome)> done) {
        finish = std::move(done);
    });
    window->showNormal();
    window->findChild<QPlainTextEdit *>(QStringLiteral("Text"))->setPlainText(QStringLiteral("Our offer"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("sayButton")), Qt::LeftButton);
    ASSERT_TRUE(finish);

    // The form is modal: note what it shows, then close it.
    bool shown = false;
    QString message;
    QTimer::singleShot(0, [&] {
        shown = errorForm().isVisible() && QApplication::activeModalWidget() == &errorForm();
        message = errorForm().findChild<QLabel *>(QStringLiteral("error_label"))->text();
        errorForm().accept();
    });
    finish(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Failed});

    EXPECT_TRUE(shown);
    EXPECT_EQ(message, QStringLiteral("Message could not be sent"));
    EXPECT_EQ(errorForm().windowTitle(), QStringLiteral("Brightquill"));
    EXPECT_TRUE(m_boxes.boxes.isEmpty()) << "no other box";
}

TEST_F(ErrorFormUseTest, TheErrorFormComesForwardBeforeTheInformationBoxes)
{
    errorForm().setMessage(QStringLiteral("Message could not be sent"));
    errorForm().show();
    m_startup->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_startup->mainWindow()));

    // An "error" reply.
    core().chooseStatus(StatusOnline);
    EXPECT_FALSE(core().processReply("<error>Your account has expired</error>"));
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Your account has expired"));
    EXPECT_EQ(m_boxes.boxes[0].front, &errorForm());

    // A push with nobody to push to.
    m_startup->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_startup->mainWindow()));
    m_startup->mainWindow().onPushUrlTriggered(std::nullopt);
    ASSERT_EQ(m_boxes.boxes.size(), 2);
    EXPECT_EQ(m_boxes.boxes[1].text, QStringLiteral("Can not Push HTML, because\n\rthere is nobody at your website!"));
    EXPECT_EQ(m_boxes.boxes[1].front, &errorForm());

    // A hidden error form stays hidden.
    errorForm().hide();
    m_startup->mainWindow().onPushUrlTriggered(std::nullopt);
    ASSERT_EQ(m_boxes.boxes.size(), 3);
    EXPECT_FALSE(errorForm().isVisible());
}

} // namespace
