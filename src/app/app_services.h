#pragma once

#include "mainwindow/main_window.h"

#include "core/ui_seams.h"
#include "platform/autostart.h"

#include <QDialog>
#include <QPointer>

class PushUrlDialog;
class AccountStore;
class ErrorForm;
class AboutBox;
class SettingsDialog;
class AcceptChatDialog;
class SessionListWindow;
class StatisticsWindow;

// The windows that the main window's commands open, made once at start-up
// as the program's other windows are.
class AppServices final : public MainWindowServices
{
public:
    AppServices(MessageBoxes &boxes, UrlOpener &urls, AccountStore &account);
    ~AppServices() override;

    // The windows that show the core's state are made once the main window
    // (which owns the core) exists.
    void setMainWindow(MainWindow *window);

    void showSettings(int page) override;
    bool settingsDialogVisible() const override;
    std::optional<QString> askPushUrl() override;
    void showAbout() override;
    void showStatistics() override;
    void showSessionList() override;
    bool runAcceptanceDialog(const QString &sessionId) override;
    void closeSecondaryWindows() override;
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override;
    void historyChanged() override;
    void bringErrorFormForward() override;

    PushUrlDialog &pushUrlDialog() { return *m_pushUrl; }
    // Shows one message modally ("Message could not be sent").
    ErrorForm &errorForm() { return *m_errorForm; }
    // Null until setMainWindow().
    SessionListWindow *sessionList() { return m_sessionList.get(); }

private:
    MessageBoxes &m_boxes;
    UrlOpener &m_urls;
    AccountStore &m_account;
    AutostartEntry m_autostart;
    QPointer<MainWindow> m_mainWindow;
    DesktopUrlOpener m_mailOpener; // the chat window's "Send" opens mailto: addresses
    std::unique_ptr<PushUrlDialog> m_pushUrl;
    std::unique_ptr<ErrorForm> m_errorForm;
    std::unique_ptr<AcceptChatDialog> m_acceptance;
    std::unique_ptr<SettingsDialog> m_settings;
    std::unique_ptr<AboutBox> m_about;
    std::unique_ptr<StatisticsWindow> m_statistics;
    std::unique_ptr<SessionListWindow> m_sessionList;
};
