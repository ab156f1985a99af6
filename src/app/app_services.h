#pragma once

#include "mainwindow/main_window.h"

#include "core/ui_seams.h"

#include <QDialog>
#include <QPointer>

class PushUrlDialog;
class TAcceptStartChatForm;

// The windows that the main window's commands open, made once at start-up
// as the program's other windows are.
class AppServices final : public MainWindowServices
{
public:
    explicit AppServices(MessageBoxes &boxes);
    ~AppServices() override;

    void setMainWindow(MainWindow *window) { m_mainWindow = window; }

    void showSettings(int page) override;
    bool settingsDialogVisible() const override;
    std::optional<QString> askPushUrl() override;
    void showAbout() override;
    void showStatistics() override;
    void showSessionList() override;
    bool runAcceptanceDialog(const QString &sessionId) override;
    void closeSecondaryWindows() override;
    ChatWindow *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override;
    void historyChanged() override;

    PushUrlDialog &pushUrlDialog() { return *m_pushUrl; }

private:
    MessageBoxes &m_boxes;
    QPointer<MainWindow> m_mainWindow;
    DesktopUrlOpener m_mailOpener{true}; // the chat window's "Send" opens mailto: addresses
    std::unique_ptr<PushUrlDialog> m_pushUrl;
    std::unique_ptr<TAcceptStartChatForm> m_acceptance;
    std::unique_ptr<QDialog> m_settings;
    std::unique_ptr<QDialog> m_about;
    std::unique_ptr<QDialog> m_statistics;
    std::unique_ptr<QDialog> m_sessionList;
};
