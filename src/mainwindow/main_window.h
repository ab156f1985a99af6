#pragma once

#include "popup_list.h"

#include "core/console_core.h"
#include "core/console_view.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;
class QWidget;
class MessageBoxes;
class SessionDetailPanel;
class SoundPlayer;
class UrlOpener;
class VisitorTreeModel;
class VisitorTreeView;
class WindowPlacement;
class StatusPanel;

// The windows of other folders that the main window's commands open. The
// program wires them; tests give fakes.
class MainWindowServices
{
public:
    virtual ~MainWindowServices() = default;
    // The settings dialog, modally, at a page of its page tree (0: the first,
    // 6: "Url filters").
    virtual void showSettings(int page) = 0;
    virtual bool settingsDialogVisible() const = 0;
    // The push-URL dialog, preset with "http://"; the address typed, or none
    // when cancelled.
    virtual std::optional<QString> askPushUrl() = 0;
    virtual void showAbout() = 0;
    virtual void showStatistics() = 0;
    virtual void showSessionList() = 0;
    // The chat acceptance dialog for the session's request, modally; true
    // for "Start chat". The session may be gone when it returns.
    virtual bool runAcceptanceDialog(const QString &sessionId) = 0;
    // Closes the settings dialog, the error form and the about box when they
    // are open (before the window is restored from the tray).
    virtual void closeSecondaryWindows() = 0;
    // A chat window for a session's chat (see ConsoleView::createChatWindow).
    virtual ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) = 0;
    // The history changed: the session list reloads.
    virtual void historyChanged() = 0;
    // Brings the error form forward before an information box is shown.
    virtual void bringErrorFormForward() {}
};

// The operator's window: toolbar, title strip with the filter box, visitor
// tree, detail panel, status bar, menus and the tray icon. It owns the core
// and shows what the core tells it.
class MainWindow : public QMainWindow, public ConsoleView, private PopupActions
{
    Q_OBJECT

public:
    struct Seams
    {
        AccountStore &account;
        const Clock &clock;
        SoundPlayer &sounds;
        UrlOpener &urls;
        MessageBoxes &boxes;
        MainWindowServices &services;
        // The desktop's work area for the popups.
        std::function<QRect()> workArea;
    };
    MainWindow(AppPaths paths, Seams seams, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The main window's start-up steps. False with *error when one failed.
    bool initialise(QString *error);
    // Shows the tray icon (when the desktop has a tray).
    void showTrayIcon();
    bool trayIconVisible() const;

    ConsoleCore &core() { return *m_core; }
    VisitorTreeView &tree() { return *m_tree; }
    VisitorTreeModel &treeModel() { return *m_treeModel; }
    SessionDetailPanel &detailPanel() { return *m_panel; }
    QComboBox &filterBox() { return *m_filterBox; }
    PopupList &popups() { return *m_popups; }
    QMenu &pushUrlMenu() { return *m_pushMenu; }
    QString connectionText() const;
    QString trayToolTip() const { return m_trayHint; }
    QImage trayImage() const { return m_trayImage; }
    QAction *action(const QString &objectName) const;

    // The one way down, for "Exit", the tray's "Close", a confirmed close of
    // the window and the end of the desktop session: stops polling, waits for
    // a running request to end, saves the placement and the statistics,
    // writes the history rows still owed, closes the database and quits the
    // application. What could not be saved is told to the operator in a
    // message box, or, when the desktop session is ending (nobody is there
    // to answer a box), written to the standard error.
    void closeApplication(bool sessionEnding = false);
    // Restores the window from the tray.
    void restoreFromTray();
    // Shows the window un-minimised, in front (also a popup's action).
    void showMainWindow() override;
    // The push command: with no selected visitor a message; `url` empty asks
    // for the address with the push-URL dialog.
    void onPushUrlTriggered(std::optional<int> pushUrlIndex);
    // The double-click on the visitor tree: a pending chat request is offered
    // for acceptance, a chat's window is opened.
    void onVisitorDoubleClicked();

    // ConsoleView
    void visitorTreeRebuilt(const VisitorTreeState &state) override;
    void visitorTreeTick() override;
    void filterBoxChanged(const FilterBoxContents &contents) override;
    void pushMenuChanged(const QList<PushMenuItem> &items) override;
    void fillSessionFields(int index) override;
    void setConnectionText(const QString &text) override;
    void operatorStatusChanged(int status) override;
    void showInformation(const QString &text) override;
    void showError(const QString &text) override;
    bool settingsDialogVisible() const override;
    void raisePopup(const PopupRequest &popup) override;
    void closeAllPopups() override;
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override;
    void historyChanged() override;

protected:
    // Presses on the status bar's panels open the status menu.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // PopupActions
    void acceptChatRequest(const QString &sessionId) override;
    bool runAcceptanceDialog(const QString &sessionId) override;

    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildCentre();
    void buildStatusBar();
    void buildTray();
    void openServicePage(const QString &path);
    void toggleDetailPanel();
    void showStatusMenu(const QPoint &globalPos);
    void savePlacement();
    void updateTrayIcon();

    AppPaths m_paths;
    Seams m_seams;
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<WindowPlacement> m_placement;
    VisitorTreeModel *m_treeModel = nullptr;
    VisitorTreeView *m_tree = nullptr;
    SessionDetailPanel *m_panel = nullptr;
    QWidget *m_detailsStrip = nullptr;
    QToolButton *m_detailsButton = nullptr;
    QComboBox *m_filterBox = nullptr;
    StatusPanel *m_statusPanel = nullptr;
    QLabel *m_connectionLabel = nullptr;
    QMenu *m_statusMenu = nullptr;
    QMenu *m_pushMenu = nullptr;
    QMenu *m_treeMenu = nullptr;
    QMenu *m_trayMenu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    PopupList *m_popups = nullptr;
    QTimer m_placementSaver;
    QString m_trayHint;
    QImage m_trayImage;
    QImage m_badge;
    bool m_closing = false;
    bool m_initialised = false;
    bool m_fillingFilterBox = false;
};
