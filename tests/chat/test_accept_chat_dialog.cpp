// The acceptance dialog: what it shows, its countdown, and its answer.
#include "chat/accept_chat_dialog.h"

#include "core/session_model.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// A session whose request fills every field the dialog shows. The name carries markup characters
// to check that they appear as typed.
std::unique_ptr<Session> askingVisitor()
{
    auto session = std::make_unique<Session>(QStringLiteral("s1"));
    session->Ip = QStringLiteral("192.0.2.7");
    session->Visits = 3;
    session->Request = std::make_unique<ChatRequest>();
    session->Request->Id = 11;
    session->Request->Name = QStringLiteral("Ann <b>");
    session->Request->Email = QStringLiteral("ann@example.com");
    session->Request->Question = QStringLiteral("Do you ship abroad?\nAnd to Norway?");
    return session;
}

// Finds a child by object name; a missing one records a non-fatal failure and returns null.
template <typename T>
T *control(const QWidget &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The close button's caption carries the countdown, for example "Close (15)".
QString closeText(const AcceptChatDialog &dialog)
{
    return control<QPushButton>(dialog, "closeButton")->text();
}

} // namespace

TEST(AcceptStartChatForm, ShowsTheRequestOnAToolWindowOnTop)
{
    AcceptChatDialog dialog;
    const auto session = askingVisitor();
    dialog.fill(*session);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Acceptchat"));
    // Masked so that only the window type is compared and the other flags are ignored.
    EXPECT_TRUE((dialog.windowFlags() & Qt::WindowType_Mask) == Qt::Tool);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(control<QLabel>(dialog, "headingLabel")->text(), QStringLiteral("Accept/Decline chat"));
    EXPECT_EQ(control<QLineEdit>(dialog, "Ip_label")->text(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(control<QLineEdit>(dialog, "visits_label")->text(), QStringLiteral("3"));
    EXPECT_EQ(control<QLineEdit>(dialog, "Name_label")->text(), QStringLiteral("Ann <b>"));
    EXPECT_EQ(control<QLineEdit>(dialog, "Email_label")->text(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(control<QPlainTextEdit>(dialog, "Question_memo")->toPlainText(),
              QStringLiteral("Do you ship abroad?\nAnd to Norway?"));
    for (const char *field : {"Ip_label", "visits_label", "Name_label", "Email_label"})
        EXPECT_TRUE(control<QLineEdit>(dialog, field)->isReadOnly()) << field;
    EXPECT_TRUE(control<QPlainTextEdit>(dialog, "Question_memo")->isReadOnly());
    EXPECT_EQ(control<QPushButton>(dialog, "startChatButton")->text(), QStringLiteral("Start chat"));
    EXPECT_TRUE(control<QPushButton>(dialog, "startChatButton")->isDefault());
    EXPECT_EQ(closeText(dialog), QStringLiteral("Close (15)"));

    // A session without a request leaves the request's fields empty.
    Session bare(QStringLiteral("s2"));
    dialog.fill(bare);
    EXPECT_TRUE(control<QLineEdit>(dialog, "Name_label")->text().isEmpty());
    EXPECT_TRUE(control<QPlainTextEdit>(dialog, "Question_memo")->toPlainText().isEmpty());
}

// The button counts 15 down to 1, once a tick; the tick that reaches 0
// closes the dialog without a Yes.
TEST(AcceptStartChatForm, CountdownClosesUnansweredAfterFifteenTicks)
{
    AcceptChatDialog dialog;
    // An hour-long interval keeps the real timer from firing, so onCountdownTimer drives each
    // tick.
    dialog.setTickInterval(60 * 60 * 1000); // the test ticks by hand
    dialog.open();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.countdownRunning());
    EXPECT_EQ(closeText(dialog), QStringLiteral("Close (15)"));

    QStringList captions;
    // Captions read after ticks 1 to 15 run 15 down to 1, so tick k shows 16 minus k. The dialog
    // is still visible before the 15th tick and closed after it.
    for (int tick = 0; tick < 15; ++tick) {
        ASSERT_TRUE(dialog.isVisible()) << "closed early, at tick " << tick;
        dialog.onCountdownTimer();
        captions.append(closeText(dialog));
    }
    QStringList expected;
    for (int n = 15; n >= 1; --n)
        expected.append(QStringLiteral("Close (%1)").arg(n));
    EXPECT_EQ(captions, expected);
    EXPECT_FALSE(dialog.isVisible());
    // The closing tick ends the dialog as Rejected and stops the countdown.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.countdownRunning());
}

TEST(AcceptStartChatForm, EachShowingStartsAgainAtFifteen)
{
    AcceptChatDialog dialog;
    dialog.setTickInterval(60 * 60 * 1000);
    dialog.open();
    for (int tick = 0; tick < 6; ++tick)
        dialog.onCountdownTimer();
    // Six ticks: 16 minus 6 gives 10.
    EXPECT_EQ(closeText(dialog), QStringLiteral("Close (10)"));
    control<QPushButton>(dialog, "closeButton")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.countdownRunning());

    // Opening again resets the count to 15 and restarts the countdown.
    dialog.open();
    EXPECT_EQ(dialog.count(), 15);
    EXPECT_EQ(closeText(dialog), QStringLiteral("Close (15)"));
    EXPECT_TRUE(dialog.countdownRunning());
    // Closes the dialog so the restarted countdown stops, as the close button did above.
    dialog.reject();
}

TEST(AcceptStartChatForm, StartChatAnswersYes)
{
    AcceptChatDialog dialog;
    const auto session = askingVisitor();
    // run blocks in the dialog's loop, so the click is queued as a zero-delay single shot that
    // fires inside it; Start chat makes run return true.
    QTimer::singleShot(0, &dialog, [&dialog] { control<QPushButton>(dialog, "startChatButton")->click(); });
    EXPECT_TRUE(dialog.run(*session));
}

// The timer drives the countdown by itself: an unanswered run is a No.
TEST(AcceptStartChatForm, UnansweredRunEndsWithoutYes)
{
    AcceptChatDialog dialog;
    // A 1 ms interval lets the real timer finish all fifteen ticks quickly.
    dialog.setTickInterval(1);
    const auto session = askingVisitor();
    EXPECT_FALSE(dialog.run(*session));
    // After the closing tick the caption keeps its last shown value.
    EXPECT_EQ(closeText(dialog), QStringLiteral("Close (1)"));

    // The same dialog, run again, is answered.
    QTimer::singleShot(0, &dialog, [&dialog] { control<QPushButton>(dialog, "startChatButton")->click(); });
    EXPECT_TRUE(dialog.run(*session));
}
