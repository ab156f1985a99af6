/*
 * Builds the operator's main window (menus, toolbar, title strip with the filter box, visitor
 * tree, detail panel, status bar and tray icon) and connects it to a ConsoleCore that it creates
 * and owns. The constructor builds all widgets. `initialise()` must then run once: it starts the
 * core and restores the window's placement and the tree's column widths. Commands from actions,
 * buttons and double-clicks go to the core or to MainWindowServices, and the core calls back
 * through the ConsoleView overrides to update the widgets. Actions are created once with object
 * names and later looked up by name, so `buildActions` must run before the menu, toolbar and tray
 * builders. Every way out goes through `closeApplication`, which `m_closing` keeps to a single
 * run.
 */
#include "main_window.h"

#include "artwork.h"
#include "long_hints.h"
#include "row_colours.h"
#include "session_detail_panel.h"
#include "tray_icon.h"
#include "visitor_tree_model.h"
#include "visitor_tree_view.h"
#include "window_placement.h"

#include "core/sound_player.h"
#include "core/ui_seams.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace {

// Shown both when no visitor is selected and when the selected visitor has gone by the time the
// push dialog closes.
const QString NobodyToPush = QStringLiteral("Can not Push HTML, because\n\rthere is nobody at your website!");
// The service's own web site.
const QString ServiceSite = QStringLiteral("https://www.brightquill.example/");

// Display name of an operator status, used by the status panel, its accessible name and the status
// actions; an unknown value gives an empty string.
QString statusText(int status)
{
    switch (status) {
    case StatusOffline:
        return QStringLiteral("Offline");
    case StatusOnline:
        return QStringLiteral("Online");
    case StatusInvisible:
        return QStringLiteral("Invisible");
    default:
        return QString();
    }
}

// Picture for an operator status; an unknown value gives a null pixmap, which StatusPanel treats
// as "draw nothing".
QPixmap statusPicture(int status)
{
    switch (status) {
    case StatusOffline:
        return Artwork::userOfflineIcon();
    case StatusOnline:
        return Artwork::userIcon();
    case StatusInvisible:
        return Artwork::userInvisibleIcon();
    default:
        return QPixmap();
    }
}

// A strip with white bold text on the button-shadow colour, as the title
// above the visitor tree and the "Session details" bar.
QLabel *stripLabel(const QString &text, int leftMargin, QWidget *parent)
{
    // Plain text, so characters in the caption are never read as rich-text markup.
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(13);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white;"));
    // Only the left margin is set; it indents the caption from the strip's edge (5 px for the tree
    // title, 4 px after the details button).
    label->setContentsMargins(leftMargin, 0, 0, 0);
    return label;
}

// A bar of fixed height filled with the palette's Dark colour; without autoFillBackground the
// Window colour set here would never be painted.
QWidget *strip(int height, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Dark));
    widget->setPalette(palette);
    widget->setFixedHeight(height);
    return widget;
}

} // namespace

// Status bar panel 0: the operator status's picture and name.
class StatusPanel : public QWidget
{
public:
    // Fixed width of 130 matches the sizeHint width, so the status bar cannot stretch or squeeze
    // the panel.
    explicit StatusPanel(QWidget *parent) : QWidget(parent) { setFixedWidth(130); }
    void setStatus(int status)
    {
        // Stored and repainted later; paintEvent reads m_status, so a status change shows only
        // after update().
        m_status = status;
        // Painted, not a label: assistive tools read the status from here.
        setAccessibleName(statusText(status));
        update();
    }
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPixmap picture = statusPicture(m_status);
        if (picture.isNull())
            return; // an unknown status draws nothing
        // The 16 px picture sits 4 px from the left, centred vertically (height 20 gives y = 2);
        // the text starts at x = 24, leaving 4 px after the picture.
        painter.drawPixmap(4, (height() - 16) / 2, picture);
        painter.drawText(QRect(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         statusText(m_status));
    }
    QSize sizeHint() const override { return {130, 20}; }

private:
    // Starts Offline so the panel shows a valid status before initialise() reads the real one from
    // the core.
    int m_status = StatusOffline;
};

// The core is created before the popups and the centre widgets because PopupList, the tree model,
// the tree view and the detail panel all take a reference to it.
MainWindow::MainWindow(AppPaths paths, Seams seams, QWidget *parent)
    : QMainWindow(parent)
    , m_paths(std::move(paths))
    , m_seams(std::move(seams))
{
    setWindowTitle(ApplicationCaption);
    setWindowIcon(Artwork::applicationIcon());
    setMinimumWidth(250);
    resize(756, 673);
    // Single-shot 300 ms timer that moveEvent and resizeEvent restart, so a drag saves the
    // placement once, 300 ms after the last move.
    m_placementSaver.setSingleShot(true);
    m_placementSaver.setInterval(300);
    connect(&m_placementSaver, &QTimer::timeout, this, [this] { savePlacement(); });
    m_core = std::make_unique<ConsoleCore>(m_paths, m_seams.account, m_seams.clock, *this, m_seams.sounds, this);
    m_popups = new PopupList(*m_core, *this, m_seams.workArea, this);
    // Parented to the window, so the filter lives and dies with it.
    new LongHints(this);
    buildActions();
    buildMenus();
    buildToolBar();
    buildCentre();
    buildStatusBar();
    buildTray();
}

// m_closing is set first so a close event or closeApplication arriving during teardown accepts at
// once or returns without repeating the shutdown steps.
MainWindow::~MainWindow()
{
    m_closing = true;
    m_core->shutdown();
}

// If the core fails, returns before m_placement is made and m_initialised stays false, so
// savePlacement and changeEvent leave the placement alone.
bool MainWindow::initialise(QString *error)
{
    if (!m_core->initialize(error))
        return false;
    m_placement = std::make_unique<WindowPlacement>(m_core->config());
    m_placement->loadWindowParams();
    const QColor windowColour = palette().color(QPalette::Base);
    // The tree's alternate row colour is derived from the palette's Base colour (the first of the
    // pair alternativeRowColours returns).
    m_treeModel->setAlternativeRowColour(alternativeRowColours(windowColour).first);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1280x1024 screen is assumed for the start-up geometry.
    const QSize screenSize = screen ? screen->size() : QSize(1280, 1024);
    QRect frame = startupGeometry(m_core->config(), screenSize);
    QList<QRect> screens;
    for (const QScreen *s : QGuiApplication::screens())
        screens.append(s->availableGeometry());
    // The title-bar check needs at least one screen's available area; with none, the stored frame
    // is used as is.
    if (!screens.isEmpty())
        frame = keepTitleBarOnScreen(frame, screens);
    setGeometry(frame);
    m_tree->loadColumnWidths(m_core->config());
    m_statusPanel->setStatus(m_core->operatorStatus());
    // Set last, so placement saves triggered by the setGeometry above are skipped until the window
    // is fully restored.
    m_initialised = true;
    return true;
}

// ------------------------------------------------------------ building

QAction *MainWindow::action(const QString &objectName) const
{
    // Searches all children recursively by object name; gives nullptr for an unknown name and the
    // first match if two actions share one.
    return findChild<QAction *>(objectName);
}

void MainWindow::buildActions()
{
    // Each action is named so menus, the tray and tests can fetch it through action(); `slot` is
    // any callable, connected to triggered.
    auto make = [this](const char *name, const QString &text, auto slot) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    make("updateNowAction", QStringLiteral("Update now"), [this] { m_core->pollNow(); });
    make("exitAction", QStringLiteral("Exit"), [this] { closeApplication(); });
    make("settingsAction", QStringLiteral("Settings"), [this] { m_seams.services.showSettings(0); });
    make("sessionListAction", QStringLiteral("Session list"), [this] { m_seams.services.showSessionList(); });
    make("trafficAction", QStringLiteral("Traffic"), [this] { m_seams.services.showStatistics(); });
    make("aboutAction", QStringLiteral("About"), [this] { m_seams.services.showAbout(); });
    make("myAccountAction", QStringLiteral("My account"), [this] { openServicePage(QStringLiteral("account")); });
    make("checkForUpdatesAction", QStringLiteral("Check for updates"), [this] { openServicePage(QStringLiteral("download")); });
    make("customerSupportAction", QStringLiteral("Customer support"), [this] { openServicePage(QStringLiteral("support")); });
    make("onlineHelpAction", QStringLiteral("Online help"), [this] { openServicePage(QStringLiteral("help")); });
    make("subscribeAction", QStringLiteral("Subscribe to service"), [this] { openServicePage(QStringLiteral("subscribe")); });
    // A second action with the same text and page as subscribeAction; buildMenus puts this one in
    // the "?" menu.
    make("helpSubscribeAction", QStringLiteral("Subscribe to service"), [this] { openServicePage(QStringLiteral("subscribe")); });
    make("inviteAction", QStringLiteral("Initiate a chat"), [this] { m_core->inviteSelectedVisitor(); });
    make("pushUrlAction", QStringLiteral("Push Url"), [this] { onPushUrlTriggered(std::nullopt); });
    make("expandAllAction", QStringLiteral("Expand all"), [this] { m_core->setAllExpanded(true); });
    make("collapseAllAction", QStringLiteral("Collapse all"), [this] { m_core->setAllExpanded(false); });
    make("expandAllPagesAction", QStringLiteral("Expand all pages"), [this] { m_core->setAllPagesExpanded(true); });
    make("collapseAllPagesAction", QStringLiteral("Collapse all pages"), [this] { m_core->setAllPagesExpanded(false); });
    make("restoreAction", QStringLiteral("Restore"), [this] { restoreFromTray(); });
    make("closeAction", QStringLiteral("Close"), [this] { closeApplication(); });

    // The three status menus: main menu, status bar and tray.
    const struct
    {
        int status;
        const char *names[3];
    } statuses[] = {{StatusOnline, {"onlineAction", "onlineStatusBarAction", "onlineTrayAction"}},
                    {StatusOffline, {"offlineAction", "offlineStatusBarAction", "offlineTrayAction"}},
                    {StatusInvisible, {"invisibleAction", "invisibleStatusBarAction", "invisibleTrayAction"}}};
    for (const auto &entry : statuses) {
        for (const char *name : entry.names) {
            // Copied into a local so the lambda captures the status by value, not the loop entry.
            const int status = entry.status;
            QAction *a = make(name, statusText(status), [this, status] { m_core->chooseStatus(status); });
            a->setIcon(statusPicture(status));
        }
    }
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(action(QStringLiteral("updateNowAction")));
    QMenu *setStatus = file->addMenu(QStringLiteral("Set status"));
    setStatus->addAction(action(QStringLiteral("onlineAction")));
    setStatus->addAction(action(QStringLiteral("offlineAction")));
    setStatus->addAction(action(QStringLiteral("invisibleAction")));
    file->addSeparator();
    file->addAction(action(QStringLiteral("subscribeAction")));
    file->addSeparator();
    file->addAction(action(QStringLiteral("exitAction")));

    QMenu *preferences = menuBar()->addMenu(QStringLiteral("Preferences"));
    preferences->addAction(action(QStringLiteral("myAccountAction")));
    preferences->addSeparator();
    preferences->addAction(action(QStringLiteral("settingsAction")));

    QMenu *reports = menuBar()->addMenu(QStringLiteral("Reports"));
    reports->addAction(action(QStringLiteral("sessionListAction")));
    reports->addSeparator();
    reports->addAction(action(QStringLiteral("trafficAction")));

    QMenu *help = menuBar()->addMenu(QStringLiteral("?"));
    help->addAction(action(QStringLiteral("customerSupportAction")));
    help->addAction(action(QStringLiteral("onlineHelpAction")));
    help->addAction(action(QStringLiteral("checkForUpdatesAction")));
    help->addSeparator();
    help->addAction(action(QStringLiteral("helpSubscribeAction")));
    help->addSeparator();
    help->addAction(action(QStringLiteral("aboutAction")));

    // Popped up by presses on the status bar; its order (offline, online, invisible) differs from
    // the File menu's.
    m_statusMenu = new QMenu(this);
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    m_statusMenu->addAction(action(QStringLiteral("offlineStatusBarAction")));
    m_statusMenu->addAction(action(QStringLiteral("onlineStatusBarAction")));
    m_statusMenu->addAction(action(QStringLiteral("invisibleStatusBarAction")));

    // Created here because buildToolBar attaches it to the push button; the empty list leaves only
    // the separator and the custom-address entry until the core sends items.
    m_pushMenu = new QMenu(this);
    m_pushMenu->setObjectName(QStringLiteral("PushUrlDropDown"));
    pushMenuChanged({});

    // Context menu for the visitor tree, popped up at the position the view reports.
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("MainPopup"));
    m_treeMenu->addAction(action(QStringLiteral("inviteAction")));
    m_treeMenu->addAction(action(QStringLiteral("pushUrlAction")));
    m_treeMenu->addSeparator();
    m_treeMenu->addAction(action(QStringLiteral("expandAllAction")));
    m_treeMenu->addAction(action(QStringLiteral("collapseAllAction")));
    m_treeMenu->addSeparator();
    m_treeMenu->addAction(action(QStringLiteral("expandAllPagesAction")));
    m_treeMenu->addAction(action(QStringLiteral("collapseAllPagesAction")));
}

void MainWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Commands"));
    bar->setObjectName(QStringLiteral("toolBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(32, 32));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // `picture` is an index passed to Artwork::toolbarPicture; the hint serves as both the action
    // text and the tooltip, since the buttons show icons only.
    auto button = [this, bar](const char *name, const QString &hint, int picture, auto slot) {
        auto *a = new QAction(QIcon(Artwork::toolbarPicture(picture)), hint, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        connect(a, &QAction::triggered, this, slot);
        bar->addAction(a);
        return a;
    };
    button("refreshButton", QStringLiteral("Refresh"), 0, [this] { m_core->pollNow(); });
    bar->addSeparator();
    button("inviteButton", QStringLiteral("Initiate a chat"), 2, [this] { m_core->inviteSelectedVisitor(); });
    QAction *push = button("pushUrlButton", QStringLiteral("Push HTML to visitor"), 3,
                           [this] { onPushUrlTriggered(std::nullopt); });
    // With MenuButtonPopup, a click on the button asks for an address, while its arrow opens the
    // list of configured URLs.
    push->setMenu(m_pushMenu);
    // widgetForAction can return something other than a QToolButton or nothing, so the popup mode
    // is set only when the cast succeeds.
    if (auto *pushButton = qobject_cast<QToolButton *>(bar->widgetForAction(push)))
        pushButton->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addSeparator();
    // The view buttons have no command; they stay hidden.
    button("btnSimpleMode", QStringLiteral("Standard view"), 5, [] {})->setVisible(false);
    button("btnFullMode", QStringLiteral("Advanced view"), 6, [] {})->setVisible(false);
    button("settingsButton", QStringLiteral("Settings"), 8, [this] { m_seams.services.showSettings(0); });
    bar->addSeparator();
    button("aboutButton", QStringLiteral("About"), 10, [this] { m_seams.services.showAbout(); });
}

void MainWindow::buildCentre()
{
    auto *centre = new QWidget(this);
    auto *layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget *title = strip(33, centre);
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 8, 0);
    titleLayout->addWidget(stripLabel(QStringLiteral("Online visitors of your website"), 5, title));
    titleLayout->addStretch();
    m_filterBox = new QComboBox(title);
    m_filterBox->setObjectName(QStringLiteral("FilterCombo"));
    m_filterBox->setFixedWidth(201);
    // activated reacts to the operator's choices; while filterBoxChanged refills the box,
    // m_fillingFilterBox keeps the core from being told.
    connect(m_filterBox, &QComboBox::activated, this, [this](int entry) {
        if (!m_fillingFilterBox)
            m_core->chooseFilterEntry(entry);
    });
    titleLayout->addWidget(m_filterBox);
    auto *plus = new QToolButton(title);
    plus->setObjectName(QStringLiteral("editFiltersButton"));
    plus->setText(QStringLiteral("+"));
    plus->setToolTip(QStringLiteral("Edit the URL filters"));
    plus->setFixedSize(17, 17);
    // Opens the settings at page 6, the URL-filter page according to MainWindowServices.
    connect(plus, &QToolButton::clicked, this, [this] { m_seams.services.showSettings(6); });
    titleLayout->addWidget(plus);
    layout->addWidget(title);

    // The model is parented to the window and the view to the centre widget; both act on the same
    // core.
    m_treeModel = new VisitorTreeModel(*m_core, this);
    m_tree = new VisitorTreeView(*m_core, centre);
    m_tree->setObjectName(QStringLiteral("visitorTree"));
    m_tree->setVisitorModel(m_treeModel);
    // The clicked index is ignored: onVisitorDoubleClicked acts on the core's selected session.
    connect(m_tree, &QTreeView::doubleClicked, this, [this] { onVisitorDoubleClicked(); });
    connect(m_tree, &VisitorTreeView::contextMenuRequested, this,
            [this](const QPoint &pos) { m_treeMenu->popup(pos); });
    connect(m_tree, &VisitorTreeView::columnWidthsChanged, this,
            [this] { m_tree->saveColumnWidths(m_core->config()); });
    // Stretch 1 gives the tree all spare height; the strips (33 and 24 px) and the panel (113 px)
    // have fixed heights.
    layout->addWidget(m_tree, 1);

    m_detailsStrip = strip(24, centre);
    auto *detailsLayout = new QHBoxLayout(m_detailsStrip);
    detailsLayout->setContentsMargins(4, 0, 0, 0);
    m_detailsButton = new QToolButton(m_detailsStrip);
    m_detailsButton->setObjectName(QStringLiteral("detailsButton"));
    m_detailsButton->setText(QStringLiteral("-"));
    m_detailsButton->setFixedSize(17, 17);
    // The button reads "-" while the panel is shown and "+" while it is hidden.
    connect(m_detailsButton, &QToolButton::clicked, this, [this] { toggleDetailPanel(); });
    detailsLayout->addWidget(m_detailsButton);
    detailsLayout->addWidget(stripLabel(QStringLiteral("Session details"), 4, m_detailsStrip));
    detailsLayout->addStretch();
    layout->addWidget(m_detailsStrip);

    m_panel = new SessionDetailPanel(*m_core, m_seams.urls, centre);
    m_panel->setObjectName(QStringLiteral("detailPanel"));
    m_panel->setFixedHeight(113);
    layout->addWidget(m_panel);

    setCentralWidget(centre);
}

void MainWindow::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setSizeGripEnabled(true);
    m_statusPanel = new StatusPanel(bar);
    m_statusPanel->setObjectName(QStringLiteral("statusPanel"));
    // addWidget places these panels on the left; addPermanentWidget below puts the fixed label at
    // the right end.
    bar->addWidget(m_statusPanel);
    m_connectionLabel = new QLabel(bar);
    m_connectionLabel->setObjectName(QStringLiteral("connectionPanel"));
    m_connectionLabel->setTextFormat(Qt::PlainText);
    m_connectionLabel->setAlignment(Qt::AlignCenter);
    m_connectionLabel->setMinimumWidth(180);
    bar->addWidget(m_connectionLabel);
    auto *fixed = new QLabel(QStringLiteral("Live support"), bar);
    fixed->setObjectName(QStringLiteral("liveSupportPanel"));
    fixed->setAlignment(Qt::AlignCenter);
    fixed->setMinimumWidth(50);
    bar->addPermanentWidget(fixed);
    // A left or right press anywhere on the bar (its size grip aside) opens
    // the status menu.
    for (QWidget *part : std::initializer_list<QWidget *>{bar, m_statusPanel, m_connectionLabel, fixed})
        part->installEventFilter(this);
}

// Reacts only to presses on widgets of this window, i.e. the status bar parts the filter was
// installed on.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton || press->button() == Qt::RightButton) {
            showStatusMenu(press->globalPosition().toPoint());
            // Consuming the press keeps the bar parts from handling it too; other buttons and
            // other events pass on.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The tray menu reuses the restore, close and tray status actions made by buildActions.
void MainWindow::buildTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("TrayPopupMenu"));
    m_trayMenu->addAction(action(QStringLiteral("restoreAction")));
    m_trayMenu->addSeparator();
    QMenu *setStatus = m_trayMenu->addMenu(QStringLiteral("Set Status"));
    setStatus->addAction(action(QStringLiteral("offlineTrayAction")));
    setStatus->addAction(action(QStringLiteral("onlineTrayAction")));
    setStatus->addAction(action(QStringLiteral("invisibleTrayAction")));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(action(QStringLiteral("closeAction")));

    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_trayMenu);
    // The first tray image uses badge 0 and the offline status until the core reports otherwise.
    m_badge = Artwork::badgeCell(0);
    m_trayImage = trayIconImage(m_badge, StatusOffline, Artwork::userOfflineIcon().toImage());
    m_tray->setIcon(QIcon(QPixmap::fromImage(m_trayImage)));
    // A single click (Trigger) and a double click both restore the window; the context menu
    // handles the right click.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            restoreFromTray();
    });
}

// When the desktop has no tray, the icon stays hidden, so trayIconVisible stays false and
// minimising does not hide the window.
void MainWindow::showTrayIcon()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

bool MainWindow::trayIconVisible() const
{
    return m_tray->isVisible();
}

QString MainWindow::connectionText() const
{
    return m_connectionLabel->text();
}

// ------------------------------------------------------------ commands

void MainWindow::openServicePage(const QString &path)
{
    // The page name is appended to the site address, which ends with a slash, so "account" becomes
    // the site plus "account".
    m_seams.urls.open(QUrl(ServiceSite + path));
}

void MainWindow::toggleDetailPanel()
{
    // Toggles from the panel's current visibility, so no separate state is kept.
    const bool show = !m_panel->isVisible();
    m_panel->setVisible(show);
    m_detailsButton->setText(show ? QStringLiteral("-") : QStringLiteral("+"));
}

void MainWindow::showStatusMenu(const QPoint &globalPos)
{
    m_statusMenu->popup(globalPos);
}

// An index picks a configured URL; nullopt asks for one. An out-of-range index, a cancelled dialog
// or an empty address ends silently, and a visitor gone meanwhile gets the "nobody" message.
void MainWindow::onPushUrlTriggered(std::optional<int> pushUrlIndex)
{
    const Session *selected = m_core->selectedSession();
    if (!selected) {
        showInformation(NobodyToPush);
        return;
    }
    // The visitor is held by id across the dialog: the poll may remove them meanwhile.
    const QString sessionId = selected->SessionId;
    QString url;
    if (pushUrlIndex) {
        // QList::value returns nullptr for an index outside the list, so a stale menu entry does
        // nothing.
        const PushUrl *const pushUrl = m_core->pushUrls().value(*pushUrlIndex);
        if (!pushUrl)
            return;
        url = pushUrl->Url;
    } else {
        const std::optional<QString> typed = m_seams.services.askPushUrl();
        if (!typed)
            return;
        url = *typed;
    }
    if (url.isEmpty())
        return;
    if (!m_core->findSession(sessionId)) {
        showInformation(NobodyToPush);
        return;
    }
    m_core->pushUrl(url, sessionId);
}

// Order matters: the timer is stopped before the final save so no pending save runs after
// shutdown, and m_closing is set first so the close event that quit() causes is accepted.
void MainWindow::closeApplication(bool sessionEnding)
{
    if (m_closing)
        return;
    m_closing = true;
    m_tray->hide();
    m_core->shutdown();
    m_placementSaver.stop();
    savePlacement();
    m_popups->closeAll();
    // Each item that could not be saved becomes a paragraph, joined by blank lines.
    if (const QStringList &notSaved = m_core->notSavedAtExit(); !notSaved.isEmpty()) {
        const QString text = notSaved.join(QStringLiteral("\n\n"));
        if (sessionEnding)
            qWarning("%s", qPrintable(text));
        else
            m_seams.boxes.error(ApplicationCaption, text);
    }
    QCoreApplication::quit();
}

void MainWindow::restoreFromTray()
{
    m_seams.services.closeSecondaryWindows();
    showMainWindow();
}

// Also the target of popups' "show main window" action.
void MainWindow::showMainWindow()
{
    // Un-minimise only: a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::acceptChatRequest(const QString &sessionId)
{
    m_core->acceptChatRequest(sessionId);
}

// A session whose Request has a non-zero Id counts as pending: it goes through the acceptance
// dialog. Only sessions without one open a chat window, and only if they have a Chat.
void MainWindow::onVisitorDoubleClicked()
{
    Session *selected = m_core->selectedSession();
    if (!selected)
        return;
    if (selected->Request && selected->Request->Id != 0) {
        // The poll runs while the dialog is open: hold the visitor by id.
        const QString sessionId = selected->SessionId;
        // The chat is accepted only if the operator chose to start it and the session still exists
        // when the dialog returns.
        if (m_seams.services.runAcceptanceDialog(sessionId) && m_core->findSession(sessionId))
            m_core->acceptChatRequest(sessionId);
        return;
    }
    if (selected->Chat)
        m_core->openChatWindow(*selected);
}

// PopupActions' route to the acceptance dialog, forwarded unchanged.
bool MainWindow::runAcceptanceDialog(const QString &sessionId)
{
    return m_seams.services.runAcceptanceDialog(sessionId);
}

// ------------------------------------------------------------ the view

void MainWindow::visitorTreeRebuilt(const VisitorTreeState &state)
{
    // The model is rebuilt before the view applies the rebuild, so the view works on the new rows.
    m_treeModel->rebuild(state);
    m_tree->applyRebuild();
    m_trayHint = state.trayHint;
    m_tray->setToolTip(state.trayHint);
    // The badge count is capped at 100: 250 visitors give badgeCell(100). The new badge reaches
    // the tray only when updateTrayIcon runs, here or on the next status change.
    m_badge = Artwork::badgeCell(std::min(state.totalCount, 100));
    if (state.updateTrayIcon)
        updateTrayIcon();
    // Repaints the status panel without changing its status.
    m_statusPanel->update();
}

void MainWindow::updateTrayIcon()
{
    // Combines the latest badge with the core's current operator status.
    m_trayImage = trayIconImage(m_badge, m_core->operatorStatus(), Artwork::userOfflineIcon().toImage());
    m_tray->setIcon(QIcon(QPixmap::fromImage(m_trayImage)));
}

void MainWindow::visitorTreeTick()
{
    // Only the time columns are refreshed; the tree's structure is unchanged.
    m_treeModel->refreshTimes();
}

void MainWindow::filterBoxChanged(const FilterBoxContents &contents)
{
    // Refilled after every poll: unchanged entries are left as they are.
    if (m_filterBox->currentIndex() == contents.currentIndex && m_filterBox->count() == contents.items.size()) {
        bool same = true;
        for (int i = 0; i < contents.items.size() && same; ++i)
            same = m_filterBox->itemText(i) == contents.items[i];
        if (same)
            return;
    }
    // The flag blocks the activated handler while the box is cleared and refilled.
    m_fillingFilterBox = true;
    m_filterBox->clear();
    m_filterBox->addItems(contents.items);
    m_filterBox->setCurrentIndex(contents.currentIndex);
    m_fillingFilterBox = false;
}

void MainWindow::pushMenuChanged(const QList<PushMenuItem> &items)
{
    m_pushMenu->clear();
    for (const PushMenuItem &item : items) {
        // A title from config.ini: "&" is text, not a keyboard shortcut.
        QAction *a = m_pushMenu->addAction(QString(item.title).replace(u'&', QStringLiteral("&&")));
        // Each entry keeps its item's index into the core's push-URL list, not its position in the
        // menu.
        const int index = item.index;
        connect(a, &QAction::triggered, this, [this, index] { onPushUrlTriggered(index); });
    }
    // The menu always ends with a separator and the custom-address entry, even when there are no
    // items.
    m_pushMenu->addSeparator();
    QAction *custom = m_pushMenu->addAction(QString::fromLatin1(PushCustomUrlCaption));
    connect(custom, &QAction::triggered, this, [this] { onPushUrlTriggered(std::nullopt); });
}

void MainWindow::fillSessionFields(int index)
{
    m_panel->showSession(index);
}

void MainWindow::setConnectionText(const QString &text)
{
    m_connectionLabel->setText(text);
}

void MainWindow::operatorStatusChanged(int status)
{
    m_statusPanel->setStatus(status);
    // A failed poll goes Offline without a rebuild of the tree: the tray must
    // not go on showing the operator online.
    updateTrayIcon();
}

void MainWindow::showInformation(const QString &text)
{
    // The error form is brought forward before the information box is shown.
    m_seams.services.bringErrorFormForward();
    m_seams.boxes.information(QStringLiteral("Information"), text);
}

void MainWindow::showError(const QString &text)
{
    m_seams.boxes.error(ApplicationCaption, text);
}

bool MainWindow::settingsDialogVisible() const
{
    return m_seams.services.settingsDialogVisible();
}

void MainWindow::raisePopup(const PopupRequest &popup)
{
    m_popups->raise(popup);
}

void MainWindow::closeAllPopups()
{
    m_popups->closeAll();
}

ChatView *MainWindow::createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption)
{
    return m_seams.services.createChatWindow(sessionId, charSetIndex, caption);
}

void MainWindow::historyChanged()
{
    m_seams.services.historyChanged();
}

// ------------------------------------------------------------ the frame

void MainWindow::savePlacement()
{
    // Does nothing before initialise() succeeds, so a failed start never overwrites the stored
    // placement.
    if (m_initialised && m_placement)
        m_placement->saveWindowParams(geometry());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // Ignored first, so answering "no" leaves the window open; closeApplication then ends the
    // application through quit().
    event->ignore();
    if (m_core->settings().ConfirmOnExit
        && !m_seams.boxes.question(QStringLiteral("Exit"), QStringLiteral("Do you want to close this Brightquill session?")))
        return;
    closeApplication();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Only window-state changes matter here, and only once initialise() has made m_placement.
    if (event->type() != QEvent::WindowStateChange || !m_placement)
        return;
    // The placement learns whether the window is maximised, separately from the saved geometry.
    if (isMaximized())
        m_placement->windowMaximised();
    else
        m_placement->windowRestoredOrOther();
    // Minimising hands the window to the tray, when the desktop has one.
    if (isMinimized() && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // A drag moves the window many times a second: save once it rests.
    m_placementSaver.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_placementSaver.start();
}
