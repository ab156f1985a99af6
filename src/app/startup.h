#pragma once

#include "app_services.h"

#include "mainwindow/main_window.h"
#include "mainwindow/message_boxes.h"
#include "core/ui_seams.h"

#include <functional>
#include <memory>

class FirstRunWizard;

// The program's start: the windows are made once, the account decides
// whether the first-run wizard runs, and polling begins.
class Startup
{
public:
    struct Environment
    {
        AppPaths paths;
        AccountStore &account;
        const Clock &clock;
        SoundPlayer &sounds;
        UrlOpener &urls;
        MessageBoxes &boxes;
        std::function<QRect()> workArea;
        // Runs the wizard modally; its QDialog result. Tests answer it.
        std::function<int(FirstRunWizard &)> runWizard;
        // Opens a local help page of the wizard.
        std::function<void(const QString &)> openHelpPage;
    };

    explicit Startup(Environment environment);
    ~Startup();

    // An account is usable when the operator id is set and is not "test"
    // (letter case counts) and a script address is set.
    static bool accountUsable(const AccountStore &account);

    // Makes the windows, runs the wizard when needed and starts polling.
    // False when the program is to end at once: *exitCode is 0 when the
    // operator quit the wizard or the session ended, 1 when a start-up step
    // failed (its message has been shown).
    bool start(int *exitCode);

    // The end of the desktop session, at whatever stage: the one way down
    // (polling stopped, the statistics and the placement saved, the database
    // closed), and every event loop ends, the main one and those of windows
    // shown modally during start-up (the first-run wizard, a message box);
    // none runs after it. The program then ends with exit status 0.
    void endSession();
    // Another start on the same files asked for this copy: the window that
    // waits for the operator comes forward: the first-run wizard or a box
    // while one is up, else the main window (from the tray too), leaving
    // every other window as it is.
    void bringForward();
    bool sessionEnded() const { return m_sessionEnded; }

    MainWindow &mainWindow() { return *m_mainWindow; }
    AppServices &services() { return *m_services; }
    bool wizardRan() const { return m_wizardRan; }

private:
    Environment m_env;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<FirstRunWizard> m_wizard;
    bool m_wizardRan = false;
    bool m_sessionEnded = false;
};
