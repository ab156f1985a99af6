#include "startup.h"

#include "session_end.h"

#include "mainwindow/artwork.h"
#include "settings/first_run_wizard.h"

#include "platform/account_store.h"

#include <QApplication>

Startup::Startup(Environment environment)
    : m_env(std::move(environment))
{
}

Startup::~Startup() = default;

bool Startup::accountUsable(const AccountStore &account)
{
    const QString userId = account.value(AccountStore::UserIdValue);
    if (userId.isEmpty() || userId == QLatin1String("test"))
        return false;
    return !account.value(AccountStore::ServerNameValue).isEmpty();
}

bool Startup::start(int *exitCode)
{
    if (m_sessionEnded) {
        *exitCode = 0;
        return false;
    }
    // The program's picture stands for every window that has none of its
    // own, the first-run wizard's welcome page among them.
    QApplication::setWindowIcon(Artwork::applicationIcon());
    m_services = std::make_unique<AppServices>(m_env.boxes, m_env.urls, m_env.account);
    MainWindow::Seams seams{m_env.account, m_env.clock, m_env.sounds, m_env.urls,
                            m_env.boxes,   *m_services, m_env.workArea};
    m_mainWindow = std::make_unique<MainWindow>(m_env.paths, seams);
    // A reply being applied when the session ends stops, so that the end is
    // taken up at once (the signal waits for the event loop).
    m_mainWindow->core().setSessionEndCheck(&SessionEndSignals::pending);

    // The session may end while a message box of a stage runs: nothing
    // after that stage runs then.
    const auto ended = [&] {
        if (m_sessionEnded)
            *exitCode = 0;
        return m_sessionEnded;
    };
    QString error;
    if (!m_mainWindow->initialise(&error)) {
        m_env.boxes.error(ApplicationCaption, error);
        *exitCode = 1;
        ended();
        return false;
    }
    if (ended())
        return false;
    // The windows that show the core's state are made once it has loaded the
    // settings, the lists and the history.
    m_services->setMainWindow(m_mainWindow.get());
    // The main window is on the screen from here on, also while the wizard runs.
    m_mainWindow->show();

    m_wizard = std::make_unique<FirstRunWizard>(m_mainWindow->core().settings(), m_mainWindow->core().config(),
                                                m_env.account, m_env.boxes, m_env.paths, m_env.openHelpPage,
                                                m_mainWindow.get());
    if (accountUsable(m_env.account)) {
        m_mainWindow->showTrayIcon();
    } else {
        m_wizardRan = true;
        const int result = m_env.runWizard ? m_env.runWizard(*m_wizard) : m_wizard->exec();
        if (result != QDialog::Accepted || ended()) {
            *exitCode = 0;
            return false;
        }
        m_mainWindow->showTrayIcon();
    }
    m_mainWindow->core().startPolling();
    *exitCode = 0;
    return true;
}

void Startup::endSession()
{
    m_sessionEnded = true;
    if (m_mainWindow)
        m_mainWindow->closeApplication(true);
    // quit() ends nothing before the main event loop has started; exit()
    // ends every loop running now, and any loop started later returns at
    // once, so that no message box of a start-up stage still in progress
    // can hold the program.
    QCoreApplication::exit(0);
}

void Startup::bringForward()
{
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
        return;
    }
    if (m_mainWindow)
        m_mainWindow->showMainWindow();
}
