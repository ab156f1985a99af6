// The end of the desktop session (SIGTERM, SIGINT) at every stage of the
// start: while the first-run wizard is open, while a message box of a stage
// is open, and in the running program. Each ends the program with exit
// status 0 after the usual saves: in this process on the offscreen platform
// through the real signal path, and end to end with the real program.

#include "startup_fixture.h"

#include "app/session_end.h"
#include "common/fake_message_boxes.h"

#include "mainwindow/message_boxes.h"
#include "platform/ini_file.h"
#include "settings/first_run_wizard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

// A modal window that a broken shutdown would leave open is closed after
// this long, so that the test fails instead of hanging.
constexpr int HangGuardMs = 15000;

void closeModalWindows()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
}

class SessionEndTest : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        ASSERT_TRUE(SessionEndSignals::installHandlers());
        m_signals = std::make_unique<SessionEndSignals>();
    }

    void TearDown() override
    {
        m_hangGuard.reset();
        StartupFixture::TearDown();
        m_signals.reset();
        SessionEndSignals::removeHandlers();
        // The ended session told every event loop to end, later ones
        // included; the next loop of this process starts afresh.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }

    // The program's start, which the signals end as in main().
    Startup &makeStartup(MessageBoxes &boxes, std::function<int(FirstRunWizard &)> runWizard = {})
    {
        Startup &startup = StartupFixture::makeStartup(boxes, std::move(runWizard));
        QObject::connect(m_signals.get(), &SessionEndSignals::sessionEnded, m_signals.get(),
                         [&startup] { startup.endSession(); });
        return startup;
    }

    // What ends the test's wait if the program does not end it; it goes with
    // the test.
    void armHangGuard(std::function<void()> end)
    {
        m_hangGuard = std::make_unique<QTimer>();
        m_hangGuard->setSingleShot(true);
        QObject::connect(m_hangGuard.get(), &QTimer::timeout, std::move(end));
        m_hangGuard->start(HangGuardMs);
    }

    std::unique_ptr<SessionEndSignals> m_signals;
    std::unique_ptr<QTimer> m_hangGuard;
};

class WizardEndTest : public SessionEndTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(WizardEndTest, EndsTheFirstRunWizard)
{
    const int signal = GetParam();
    FakeMessageBoxes boxes;
    bool wizardShown = false;
    Startup &startup = makeStartup(boxes, [&](FirstRunWizard &wizard) {
        wizard.show();
        wizardShown = true;
        armHangGuard(closeModalWindows);
        ::raise(signal); // handled by the wizard's own event loop
        return wizard.exec();
    });
    int exitCode = -1;
    EXPECT_FALSE(startup.start(&exitCode));

    EXPECT_TRUE(wizardShown);
    EXPECT_TRUE(startup.sessionEnded());
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(startup.mainWindow().core().closing());
    EXPECT_FALSE(startup.mainWindow().core().pollTimerEnabled());
    EXPECT_TRUE(account().value(AccountStore::UserIdValue).isEmpty()) << "nothing of the wizard is stored";
    EXPECT_TRUE(boxes.boxes.isEmpty());
    expectTheUsualSaves();
}

INSTANTIATE_TEST_SUITE_P(Signals, WizardEndTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Interrupt");
                         });

TEST_F(SessionEndTest, EndsAMessageBoxShownBeforeTheEventLoop)
{
    // A file where the database folder should be: the start-up step fails
    // and says so in a real message box, whose loop the signal reaches.
    ASSERT_NO_FATAL_FAILURE(writeFile(dataFile("db"), "not a folder"));
    WidgetMessageBoxes boxes;
    Startup &startup = makeStartup(boxes);
    armHangGuard(closeModalWindows);
    ::raise(SIGTERM);
    int exitCode = -1;
    EXPECT_FALSE(startup.start(&exitCode));
    EXPECT_TRUE(startup.sessionEnded());
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(startup.mainWindow().core().closing());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The running program (offline: it sends nothing), for the signal to end.
class RunningProgramEndTest : public SessionEndTest
{
protected:
    void SetUp() override
    {
        SessionEndTest::SetUp();
        storeOfflineAccount();
        m_startup = &makeStartup(m_boxes);
        int exitCode = -1;
        ASSERT_TRUE(m_startup->start(&exitCode));
        ASSERT_FALSE(m_startup->sessionEnded());
    }

    // The main event loop runs until the end of the session ends it.
    void expectTheEventLoopToEnd()
    {
        armHangGuard([] { QCoreApplication::exit(3); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_TRUE(m_startup->sessionEnded());
        EXPECT_TRUE(m_startup->mainWindow().core().closing());
        expectTheUsualSaves();
    }

    FakeMessageBoxes m_boxes;
    Startup *m_startup = nullptr;
};

TEST_F(RunningProgramEndTest, EndsTheRunningProgram)
{
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    expectTheEventLoopToEnd();
}

// The session ends while a poll reply is being applied: the reply stops
// there, and the event loop then takes the one way down.
TEST_F(RunningProgramEndTest, StopsAReplyBeingApplied)
{
    const QByteArray reply = "<bql><ts>20261212090000</ts><ss><sn>v<sid>v</sid><ip>10.0.0.1</ip>"
                             "<ts>20261212085900</ts></sn></ss></bql>";
    ConsoleCore &core = m_startup->mainWindow().core();
    ::raise(SIGTERM); // caught; no event loop has taken it up yet
    EXPECT_TRUE(SessionEndSignals::pending());
    EXPECT_FALSE(core.processReply(reply));
    EXPECT_EQ(core.findSession(u"v"), nullptr) << "nothing of the reply is applied";
    expectTheEventLoopToEnd();
    EXPECT_FALSE(SessionEndSignals::pending());
}

// ---- the real program

#ifdef BQ_PROGRAM

class RealProgramTest : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        // The program keeps its data beside itself when it may: a copy of
        // its own in the test's folder, its account under XDG_CONFIG_HOME.
        m_program = m_dir.filePath(QStringLiteral("brightquill"));
        if (::link(BQ_PROGRAM, m_program.toLocal8Bit().constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(BQ_PROGRAM), m_program));
        }
        m_accountFile = QStringLiteral("config/Brightquill/Brightquill.conf");
    }

    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the program; true once it catches `signal`.
    bool startProgram(int signal)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Only how the program ends is judged here.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(m_program);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // The kernel tells which signals a process catches.
        const QString status = QStringLiteral("/proc/%1/status").arg(m_process.processId());
        const quint64 bit = quint64(1) << (signal - 1);
        return QTest::qWaitFor(
            [&] {
                QFile file(status);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (line.startsWith("SigCgt:"))
                        return (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit) != 0;
                }
                return false;
            },
            20000);
    }

    // Sends the signal; the program's exit status, or -1 when it did not end.
    int endWith(int signal)
    {
        ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    QString m_program;
    QProcess m_process;
};

TEST_F(RealProgramTest, EndsDuringTheFirstRunWizard)
{
    // No account: the wizard's event loop is the first to run.
    ASSERT_TRUE(startProgram(SIGTERM));
    EXPECT_EQ(endWith(SIGTERM), 0) << m_process.readAllStandardError().toStdString();
    expectTheUsualSaves();
    EXPECT_TRUE(account().value(AccountStore::UserIdValue).isEmpty());
}

TEST_F(RealProgramTest, EndsDuringTheStartUpErrorBox)
{
    ASSERT_NO_FATAL_FAILURE(writeFile(dataFile("db"), "not a folder"));
    ASSERT_TRUE(startProgram(SIGINT));
    EXPECT_EQ(endWith(SIGINT), 0) << m_process.readAllStandardError().toStdString();
}

TEST_F(RealProgramTest, EndsWhileRunning)
{
    storeOfflineAccount();
    ASSERT_TRUE(startProgram(SIGTERM));
    EXPECT_EQ(endWith(SIGTERM), 0) << m_process.readAllStandardError().toStdString();
    expectTheUsualSaves();
}

#endif

} // namespace
