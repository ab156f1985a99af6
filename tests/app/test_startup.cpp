// The program's start: whether the first-run wizard runs, what quitting it
// leaves behind, and the first poll that a good start sends, against the
// simulated service over loopback.
#include "startup_fixture.h"

#include "common/fake_message_boxes.h"
#include "common/sim_fixture.h"

#include "core/password_cipher.h"
#include "mainwindow/artwork.h"
#include "platform/account_store.h"
#include "platform/clock.h"
#include "reports/session_list_window.h"
#include "settings/first_run_wizard.h"
#include "settings/settings_dialog.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace simservice;

namespace {

// Server picks the stored server name: the simulated service's script address, or an empty one.
enum class Server { Simulated, Empty };
// NotRun rows expect a usable account and no wizard. Finish and Quit choose whether finishWizard
// or quitWizard answers the wizard.
enum class Wizard { NotRun, Finish, Quit };

// One table row: the account stored before start, the wizard expected and its answer, the startup
// status written to the config, and the id the service accepts.
struct StartCase
{
    // The instantiation's name generator turns this into the gtest case name, so each must be a
    // distinct identifier.
    const char *name;
    QString storedUserId;
    Server storedServer;
    Wizard wizard; // what the wizard is expected to be and how it is answered
    // Written as StatusOnStartup under [MainSettings]. The first poll sends it as
    // SetOperatorStatus, and with StatusOffline no poll goes out at start.
    int statusOnStartup;
    // The operator id the service knows and the first poll logs in with.
    QString loginId;
};

// One password serves every step: the service is started with it, the account stores it
// enciphered, and the wizard types it into both password fields.
const QString Password = QStringLiteral("pass-\u0444\u0440");

// Fixture for the table and the single tests. It owns the simulated service, the recording message
// boxes and the hook that answers the first-run wizard.
class StartupTest : public StartupFixture
{
protected:
    // Tests that never call startService leave m_sim null, hence the check.
    void TearDown() override
    {
        StartupFixture::TearDown();
        if (m_sim)
            m_sim->stop();
    }

    void startService(const QString &operatorId) { startSimService(m_sim, operatorId, Password); }

    // Each wizard run is counted. With no answer set, the wizard is rejected, so an unexpected
    // wizard shows up in m_wizardRuns rather than blocking.
    Startup &makeStartup()
    {
        return StartupFixture::makeStartup(m_boxes, [this](FirstRunWizard &wizard) {
            ++m_wizardRuns;
            return m_answerWizard ? m_answerWizard(wizard) : int(QDialog::Rejected);
        });
    }

    // Answers the wizard as an operator would: Next, the account, Finish.
    int finishWizard(FirstRunWizard &wizard)
    {
        wizard.show();
        // Next leaves the first page, which holds the welcome picture, for the account fields.
        QTest::mouseClick(wizard.findChild<QPushButton *>(QStringLiteral("NextButton")), Qt::LeftButton);
        // Looks up a line edit by object name; a missing one records a non-fatal failure naming
        // the field.
        const auto edit = [&](const char *name) {
            auto *line = wizard.findChild<QLineEdit *>(QLatin1String(name));
            EXPECT_NE(line, nullptr) << name;
            return line;
        };
        // The running service's address and known id, so a Finish leaves an account the service
        // accepts.
        edit("servername")->setText(m_sim->scriptAddress());
        edit("OperatorId")->setText(m_sim->operatorId());
        edit("Password")->setText(Password);
        edit("PasswordAgain")->setText(Password);
        QTest::mouseClick(wizard.findChild<QPushButton *>(QStringLiteral("FinishButton")), Qt::LeftButton);
        // The dialog's result code reaches Startup through makeStartup's callback as the wizard's
        // answer.
        return wizard.result();
    }
    int quitWizard(FirstRunWizard &wizard)
    {
        wizard.show();
        QTest::mouseClick(wizard.findChild<QPushButton *>(QStringLiteral("QuitButton")), Qt::LeftButton);
        return wizard.result();
    }

    // Only the poll requests among those the service received, via the free function of the same
    // name.
    std::vector<SimRequest> polls() const { return ::polls(*m_sim); }

    std::unique_ptr<SimService> m_sim;
    FakeMessageBoxes m_boxes;
    // Empty by default; a test sets it before makeStartup when it expects a wizard.
    std::function<int(FirstRunWizard &)> m_answerWizard;
    int m_wizardRuns = 0;
};

class StartupTable : public StartupTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartupTable, AccountDecidesTheWizardAndTheFirstPoll)
{
    const StartCase &c = GetParam();
    // The service knows c.loginId, which can differ from the stored id: Finish rows type the
    // service's id into the wizard.
    startService(c.loginId);
    writeConfig("[MainSettings]\r\nStatusOnStartup=" + QByteArray::number(c.statusOnStartup) + "\r\n");
    account().setValue(AccountStore::UserIdValue, c.storedUserId);
    account().setValue(AccountStore::ServerNameValue,
                       c.storedServer == Server::Simulated ? m_sim->scriptAddress() : QString());
    // The password is stored enciphered in every row, so only the user id and the server decide
    // usability.
    account().setValue(AccountStore::PasswordValue, encipherPassword(Password));
    // Checks the decision on its own before start, for example stored "test" is unusable while
    // "Test" is usable.
    EXPECT_EQ(Startup::accountUsable(account()), c.wizard == Wizard::NotRun);
    // NotRun rows leave m_answerWizard empty, so a wizard that appeared anyway would be rejected
    // and counted.
    if (c.wizard == Wizard::Finish)
        m_answerWizard = [this](FirstRunWizard &w) { return finishWizard(w); };
    else if (c.wizard == Wizard::Quit)
        m_answerWizard = [this](FirstRunWizard &w) { return quitWizard(w); };

    Startup &startup = makeStartup();
    int exitCode = -1;
    // start returns whether the program goes on. The exit code is checked to be 0 in every row,
    // Quit included.
    const bool running = startup.start(&exitCode);

    EXPECT_EQ(m_wizardRuns, c.wizard == Wizard::NotRun ? 0 : 1);
    EXPECT_EQ(startup.wizardRan(), c.wizard != Wizard::NotRun);
    EXPECT_EQ(exitCode, 0);
    // No message box is shown in any row.
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    ConsoleCore &core = startup.mainWindow().core();

    // Quit: start reports not running, nothing is enabled or sent, and the stored server name
    // reads back as it was stored before start.
    if (c.wizard == Wizard::Quit) {
        EXPECT_FALSE(running);
        EXPECT_FALSE(core.pollTimerEnabled()) << "the poll timer is never enabled";
        EXPECT_FALSE(core.requestRunning());
        EXPECT_FALSE(startup.mainWindow().trayIconVisible());
        EXPECT_TRUE(m_sim->requests().empty());
        EXPECT_EQ(account().value(AccountStore::ServerNameValue),
                  c.storedServer == Server::Simulated ? m_sim->scriptAddress() : QString())
            << "Quit stores nothing";
        return;
    }

    ASSERT_TRUE(running);
    EXPECT_TRUE(startup.mainWindow().isVisible());
    // The offscreen platform has no tray: the icon stays off there.
    EXPECT_EQ(startup.mainWindow().trayIconVisible(), QSystemTrayIcon::isSystemTrayAvailable());
    // Offline: the poll timer is on but no request is in flight, so the service has seen nothing.
    if (c.statusOnStartup == StatusOffline) {
        EXPECT_FALSE(core.requestRunning());
        EXPECT_TRUE(core.pollTimerEnabled());
        EXPECT_TRUE(m_sim->requests().empty());
        return;
    }
    // Otherwise a request is already in flight when start returns, before any timer tick.
    ASSERT_TRUE(core.requestRunning()) << "the first poll cycle runs at once";
    // The reply arrives through the event loop, so a spy made after start still catches the first
    // cycle's finish; the wait allows up to 10 s.
    QSignalSpy finished(&core, &ConsoleCore::pollCycleFinished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(core.pollTimerEnabled());
    const auto sent = polls();
    // Exactly one request, the startup poll.
    ASSERT_EQ(sent.size(), 1u);
    // Field order is part of the check: status, then user, then pass.
    EXPECT_EQ(sent[0].fieldNames(), (QList<QByteArray>{"SetOperatorStatus", "user", "pass"}));
    EXPECT_EQ(sent[0].field("SetOperatorStatus"), QByteArray::number(c.statusOnStartup));
    // For Finish rows whose stored id was "test" or empty, this is "op-7", the id the wizard
    // typed.
    EXPECT_EQ(sent[0].field("user"), c.loginId.toUtf8());
    // Compared with the service's own credentialText, as Latin-1 bytes.
    EXPECT_EQ(sent[0].field("pass"), m_sim->credentialText().toLatin1());
    // Both the core and the service hold the startup status once the reply is processed.
    EXPECT_EQ(core.operatorStatus(), c.statusOnStartup);
    EXPECT_EQ(m_sim->operatorStatus(), c.statusOnStartup);
    EXPECT_TRUE(m_boxes.boxes.isEmpty()) << "the service took the login";
    // A Finish stores the id and the server address typed into the wizard.
    if (c.wizard == Wizard::Finish) {
        EXPECT_EQ(account().value(AccountStore::UserIdValue), c.loginId);
        EXPECT_EQ(account().value(AccountStore::ServerNameValue), m_sim->scriptAddress());
    }
}

// Operator id for most rows and for the single tests.
const QString Op = QStringLiteral("op-7");

// Usable accounts in all three statuses skip the wizard. Lowercase "test", an empty id or an empty
// server bring the wizard up, answered by Finish or Quit.
INSTANTIATE_TEST_SUITE_P(
    Accounts, StartupTable,
    ::testing::Values(
        StartCase{"UsableAccount", Op, Server::Simulated, Wizard::NotRun, StatusOnline, Op},
        StartCase{"UsableAccountInvisible", Op, Server::Simulated, Wizard::NotRun, StatusInvisible, Op},
        StartCase{"UsableAccountOffline", Op, Server::Simulated, Wizard::NotRun, StatusOffline, Op},
        StartCase{"CapitalTestIsAnOperator", QStringLiteral("Test"), Server::Simulated, Wizard::NotRun,
                  StatusOnline, QStringLiteral("Test")},
        StartCase{"TestRunsTheWizardFinish", QStringLiteral("test"), Server::Simulated, Wizard::Finish,
                  StatusOnline, Op},
        StartCase{"TestWithoutServerQuit", QStringLiteral("test"), Server::Empty, Wizard::Quit, StatusOnline, Op},
        StartCase{"EmptyIdFinish", QString(), Server::Simulated, Wizard::Finish, StatusInvisible, Op},
        StartCase{"EmptyIdQuit", QString(), Server::Simulated, Wizard::Quit, StatusOnline, Op},
        StartCase{"NoServerFinish", Op, Server::Empty, Wizard::Finish, StatusOnline, Op},
        StartCase{"NoServerFinishOffline", Op, Server::Empty, Wizard::Finish, StatusOffline, Op},
        StartCase{"NoServerQuit", Op, Server::Empty, Wizard::Quit, StatusOnline, Op},
        StartCase{"NothingStoredFinish", QString(), Server::Empty, Wizard::Finish, StatusOnline, Op}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

// Nothing is stored, so the wizard comes up. The callback records the welcome label's visibility
// and picture before any click, then rejects.
TEST_F(StartupTest, TheWizardsWelcomePageShowsTheProgramsPicture)
{
    QImage shown;
    bool pictureVisible = false;
    m_answerWizard = [&](FirstRunWizard &wizard) {
        wizard.show();
        const auto *picture = wizard.findChild<QLabel *>(QStringLiteral("WelcomePicture"));
        if (picture) {
            pictureVisible = picture->isVisible();
            shown = picture->pixmap().toImage();
        }
        return int(QDialog::Rejected);
    };
    int exitCode = -1;
    // A rejected wizard ends start with the program not running.
    EXPECT_FALSE(makeStartup().start(&exitCode));
    ASSERT_EQ(m_wizardRuns, 1);
    EXPECT_TRUE(pictureVisible);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(48, 48));
    // The program's own picture, not an empty one.
    const QImage expected = Artwork::applicationIcon().pixmap(48, 48).toImage().convertToFormat(shown.format());
    EXPECT_EQ(shown, expected);
}

// The database step fails before the wizard, the window and the poll. start reports it in a single
// error box and exits with code 1.
TEST_F(StartupTest, FailedStartUpStepShowsTheDatabaseErrorAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(startService(Op));
    // A usable account, so the wizard path plays no part.
    storeSimAccount(account(), *m_sim);
    // A file where the database folder should be.
    ASSERT_NO_FATAL_FAILURE(writeFile(m_dir.filePath(QStringLiteral("db")), "not a folder"));

    Startup &startup = makeStartup();
    int exitCode = -1;
    EXPECT_FALSE(startup.start(&exitCode));

    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    // The expected path comes from AppPaths given the temporary folder as both of its paths. Only
    // the prefix is fixed; the reason after it just has to be non-empty.
    const QString prefix = QStringLiteral("Failed to open database \"%1\" : ")
                               .arg(AppPaths(m_dir.path(), m_dir.path()).databaseFile());
    EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(prefix)) << m_boxes.boxes[0].text.toStdString();
    EXPECT_GT(m_boxes.boxes[0].text.size(), prefix.size()) << "the reason follows";
    EXPECT_EQ(m_wizardRuns, 0);
    EXPECT_FALSE(startup.mainWindow().isVisible());
    EXPECT_FALSE(startup.mainWindow().core().pollTimerEnabled());
    EXPECT_FALSE(startup.mainWindow().core().requestRunning());
    EXPECT_TRUE(m_sim->requests().empty());
}

// The buttons and commands that open the settings dialog open it on their
// own page: the "+" beside the filter box on "Url filters", a chat window's
// "+" on "Canned responses", "Settings" on the first page.
TEST_F(StartupTest, EachOpenerShowsItsSettingsPage)
{
    ASSERT_NO_FATAL_FAILURE(startService(Op));
    storeSimAccount(account(), *m_sim);
    writeConfig("[MainSettings]\r\nStatusOnStartup=1\r\n");
    // A visitor in a started chat with one line, so the first poll reply opens a chat window whose
    // "+" can be pressed.
    SimVisitor visitor;
    const QString id = m_sim->addVisitor(visitor);
    m_sim->startChat(id);
    ASSERT_TRUE(m_sim->addVisitorPhrase(id, QStringLiteral("Hello?")));
    Startup &startup = makeStartup();
    int exitCode = -1;
    ASSERT_TRUE(startup.start(&exitCode));
    MainWindow &window = startup.mainWindow();
    // Waits for the first poll cycle, which opens the chat window.
    QSignalSpy finished(&window.core(), &ConsoleCore::pollCycleFinished);
    ASSERT_TRUE(finished.wait(10000));

    QWidget *chatWindow = nullptr;
    // Finds the chat window by class name among top-level widgets; the last match is kept.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("ChatWindow"))
            chatWindow = widget;
    }
    ASSERT_NE(chatWindow, nullptr) << "the visitor's line opens the chat window";

    // Presses `opener`, then reads and closes the modal settings dialog.
    const auto pageOpenedBy = [](const std::function<void()> &opener) {
        QString page;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&page] {
            if (auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget())) {
                page = dialog->activePageName();
                // Rejecting closes the dialog, so the next opener starts with none open.
                dialog->reject();
            }
        });
        watch.start();
        opener();
        QElapsedTimer guard;
        guard.start();
        while (page.isEmpty() && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return page;
    };
    // Builds an opener that clicks a named button. A missing button fails inside the inner lambda
    // only, and pageOpenedBy then returns empty after its 10 s wait.
    const auto click = [](QWidget *parent, const char *name) {
        return [parent, name] {
            auto *button = parent->findChild<QAbstractButton *>(QLatin1String(name));
            ASSERT_NE(button, nullptr) << name;
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    EXPECT_EQ(pageOpenedBy(click(&window, "editFiltersButton")).toStdString(), "Url filters");
    EXPECT_EQ(pageOpenedBy(click(chatWindow, "addCannedPhraseButton")).toStdString(), "Canned responses");
    // The menu action and the toolbar button both open on the first page.
    EXPECT_EQ(pageOpenedBy([&window] { window.action(QStringLiteral("settingsAction"))->trigger(); }).toStdString(),
              "Account settings");
    EXPECT_EQ(pageOpenedBy([&window] { window.action(QStringLiteral("settingsButton"))->trigger(); }).toStdString(),
              "Account settings");
}

} // namespace

namespace {

// Two visitors chatting: each chat's "id" records the chat in the history
// and tells the session list so.
const QByteArray ChatReply =
    "<bql><ts>20261212100000</ts><ss>"
    "<sn>a1<sid>a1</sid><ts>20261212095000</ts><ip>198.51.100.1</ip><visits>1</visits>"
    "<chat><id>71</id><name>Ann</name></chat></sn>"
    "<sn>b2<sid>b2</sid><ts>20261212095100</ts><ip>198.51.100.2</ip><visits>1</visits>"
    "<chat><name>Bob</name><id>72</id></chat></sn>"
    "</ss></bql>";

// Offline start with no service running, so replies go straight into processReply. The list
// reloads only while shown, and at most once per reply.
TEST_F(StartupTest, TheSessionListFollowsThePollOnlyWhileShownAndOncePerReply)
{
    // Offline at start: nothing is sent; the replies are applied by hand.
    storeOfflineAccount();
    Startup &startup = makeStartup();
    int exitCode = -1;
    ASSERT_TRUE(startup.start(&exitCode));
    ConsoleCore &core = startup.mainWindow().core();
    SessionListWindow *list = startup.services().sessionList();
    ASSERT_NE(list, nullptr);

    // Never opened: the replies cost the list nothing.
    ASSERT_TRUE(core.processReply(ChatReply));
    ASSERT_TRUE(core.processReply(ChatReply));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->reloadCount(), 0);
    EXPECT_EQ(list->sessionModel().rowCount(), 0);

    // Showing the list loads it once, from what the earlier replies recorded: two chats, 71 and
    // 72.
    startup.services().showSessionList();
    EXPECT_EQ(list->reloadCount(), 1);
    ASSERT_EQ(list->sessionModel().rowCount(), 2);
    // The name column joins the visitor name in parentheses with the address.
    EXPECT_EQ(SessionListModel::nameColumnText(list->sessionModel().node(0)), "(Bob) 198.51.100.2");

    // Shown: one update for a reply, however many chats it records.
    ASSERT_TRUE(core.processReply(ChatReply));
    EXPECT_EQ(list->reloadCount(), 1);
    // Waits until no load runs and none is pending; the count then rose by exactly one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isLoading() && !list->reloadPending(); }, 10000));
    EXPECT_EQ(list->reloadCount(), 2);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

} // namespace
