// The operator's window as a whole: the real core polling the simulated
// service over loopback, driven through the window's own actions and widgets.
#include "fake_window_services.h"

#include "common/sim_fixture.h"
#include "common/test_files.h"

#include "core/fake_console_view.h"

#include "mainwindow/artwork.h"
#include "mainwindow/main_window.h"
#include "mainwindow/session_detail_panel.h"
#include "mainwindow/tray_icon.h"
#include "mainwindow/visitor_tree_model.h"
#include "mainwindow/visitor_tree_view.h"

#include "core/console_core.h"
#include "core/password_cipher.h"
#include "platform/account_store.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <chrono>
#include <future>
#include <thread>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

// The shutdown path asks the application to quit. Outside exec() that must
// not end anything: a quit event that reached a later test's event loop
// would end its wait early. Any that is posted is counted and eaten here.
class QuitGuard : public QObject
{
public:
    // The filter sits on the application object for the guard's lifetime and is removed in the
    // destructor, so a later fixture starts without it.
    QuitGuard() { qApp->installEventFilter(this); }
    ~QuitGuard() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit) {
            ++quitEvents;
            // Returning true eats the quit event, so no event loop ever receives it.
            return true;
        }
        return false;
    }
    int quitEvents = 0;
};

// These sections are appended after the [MainSettings] lines in createWindow. They give the filter
// box "Shoes" and "Cart" and give the push menu "Offer" and "Sale". The CRLF line ends keep the
// INI format that the window reads.
const QByteArray Lists = "[FilterList]\r\nCount=2\r\n"
                         "Name1=Shoes\r\nFilterString1=*shoes*\r\n"
                         "Name2=Cart\r\nFilterString2=*cart*\r\n"
                         "[PushUrlList]\r\nCount=2\r\n"
                         "Title1=Offer\r\nUrl1=http://shop.example/offer.html\r\n"
                         "Title2=Sale\r\nUrl2=http://shop.example/sale.html\r\n";

class MainWindowTest : public ::testing::Test
{
protected:
    // The simulated service starts before its account is stored, and the manual clock is set to a
    // fixed time, so that times in requests and in the window do not depend on when the test runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, QStringLiteral("op-7"), QStringLiteral("secret")));
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        storeSimAccount(*m_account, *m_sim);
        m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0, 0)));
    }

    void TearDown() override
    {
        // Held replies keep a server thread busy: let them go before anything stops.
        m_sim->clearFaults();
        // The window, and the core polling inside it, is destroyed before the service that it
        // talks to is stopped.
        m_window.reset();
        m_sim->stop();
    }

    // Creates and shows the window over `mainSettings` ([MainSettings] lines)
    // and the lists, as start-up does, without polling yet.
    void createWindow(const QByteArray &mainSettings = {})
    {
        // The file is written anew for each window. `mainSettings` must end with CRLF, so that the
        // "[FilterList]" header in Lists starts on a line of its own.
        ASSERT_NO_FATAL_FAILURE(
            writeFile(m_dir.filePath(QStringLiteral("config.ini")), "[MainSettings]\r\n" + mainSettings + Lists));
        // Every seam is a fake. The work-area lambda gives 1280x1024, which the popup test uses to
        // work out how many popups fit.
        m_window = std::make_unique<MainWindow>(
            AppPaths(m_dir.path(), m_dir.path()),
            MainWindow::Seams{*m_account, m_clock, m_sounds, m_urls, m_boxes, m_services,
                              [] { return QRect(0, 0, 1280, 1024); }});
        QString error;
        ASSERT_TRUE(m_window->initialise(&error)) << error.toStdString();
        m_window->show();
    }

    ConsoleCore &core() { return m_window->core(); }

    // Runs `trigger` and waits until the poll cycle it started has ended; a
    // trigger that starts no request must end the cycle at once.
    void runCycle(const std::function<void()> &trigger)
    {
        // The spy is created before the trigger, so a cycle that finishes synchronously inside
        // trigger() is already counted and is not waited for.
        QSignalSpy finished(&core(), &ConsoleCore::pollCycleFinished);
        trigger();
        if (finished.isEmpty()) {
            // If the spy caught nothing, the wait has up to 10 s for the worker's reply to end the
            // cycle.
            ASSERT_TRUE(finished.wait(10000)) << "the poll cycle did not end";
        }
    }
    void startPolling()
    {
        runCycle([this] { core().startPolling(); });
    }
    void poll()
    {
        runCycle([this] { core().pollNow(); });
    }

    QAction *action(const char *name)
    {
        QAction *a = m_window->action(QLatin1String(name));
        // ADD_FAILURE does not stop the test: the caller gets null, and trigger() then does
        // nothing.
        if (!a)
            ADD_FAILURE() << "no action " << name;
        return a;
    }
    void trigger(const char *name)
    {
        if (QAction *a = action(name))
            a->trigger();
    }

    std::vector<SimRequest> polls() const { return ::polls(*m_sim); }

    QString addVisitor(const QStringList &pages)
    {
        SimVisitor visitor;
        // The visitor started 60 s before the service did. Each page is one second later than the
        // one before: page 0 at -60 s, page 1 at -59 s.
        visitor.startTime = simServiceStart().addSecs(-60);
        for (int i = 0; i < pages.size(); ++i)
            visitor.pages.push_back({pages[i], simServiceStart().addSecs(-60 + i), QStringLiteral("0:01")});
        return m_sim->addVisitor(visitor);
    }

    QStringList filterItems()
    {
        QStringList items;
        for (int i = 0; i < m_window->filterBox().count(); ++i)
            items.append(m_window->filterBox().itemText(i));
        return items;
    }

    static QString trayHint(int total, int filtered)
    {
        // This is the tray tooltip's exact text. For 3 visitors of whom 2 pass the filter, it
        // reads "Total users: 3" and "Filtered users: 2", each padded with two spaces and on its
        // own CRLF line.
        return QStringLiteral("\r\n  Total users: %1  \r\n  Filtered users: %2  \r\n").arg(total).arg(filtered);
    }
    QImage expectedTray(int visitors, int status) const
    {
        // The expected tray picture is built by the same trayIconImage call from the badge cell
        // for `visitors` and the status.
        return trayIconImage(Artwork::badgeCell(visitors), status, Artwork::userOfflineIcon().toImage());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeSoundPlayer m_sounds;
    FakeUrlOpener m_urls;
    FakeMessageBoxes m_boxes;
    FakeWindowServices m_services;
    QuitGuard m_quitGuard;
    std::unique_ptr<MainWindow> m_window;
};

// The picture in the status bar's status panel, as drawn.
QImage statusPanelIcon(QWidget &panel)
{
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // This takes the 16x16 square that starts 4 px from the panel's left edge and is centred
    // vertically: a panel 24 px high gives y = 4.
    return shot.copy(4, (panel.height() - 16) / 2, 16, 16);
}

// A status picture drawn over the panel's background as the panel draws it.
QImage statusIconOn(QWidget &panel, const QPixmap &icon)
{
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage expected(16, 16, QImage::Format_ARGB32);
    // The top-left pixel of the grab is taken as the panel's background, so the icon's transparent
    // parts blend as they do on the panel.
    expected.fill(shot.pixelColor(0, 0));
    QPainter painter(&expected);
    painter.drawPixmap(0, 0, icon);
    painter.end();
    return expected;
}

TEST_F(MainWindowTest, FilterBoxTrayHintAndBadgeFollowThePolls)
{
    createWindow();
    EXPECT_EQ(filterItems(), (QStringList{"All visitors (0)", "Shoes (0)", "Cart (0)"}));
    const QString a = addVisitor({QStringLiteral("http://shop.example/shoes.html")});
    addVisitor({QStringLiteral("http://shop.example/red-shoes.html"), QStringLiteral("http://shop.example/cart.php")});
    addVisitor({QStringLiteral("http://shop.example/index.html")});
    startPolling();

    // Visitors 1 and 2 have pages matching "*shoes*", and only visitor 2 has "cart.php", so the
    // counts are 3, 2 and 1.
    EXPECT_EQ(filterItems(), (QStringList{"All visitors (3)", "Shoes (2)", "Cart (1)"}));
    EXPECT_EQ(m_window->filterBox().currentIndex(), 0);
    EXPECT_EQ(m_window->treeModel().rowCount(), 3);
    EXPECT_EQ(m_window->trayToolTip(), trayHint(3, 3));
    EXPECT_EQ(m_window->trayImage(), expectedTray(3, StatusOnline));

    // The operator picks "Shoes" in the box.
    QComboBox &box = m_window->filterBox();
    box.setFocus();
    // Down moves the box from index 0 to index 1 ("Shoes"), and the core's filter becomes that
    // list entry's mask.
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(core().currentFilter(), QStringLiteral("*shoes*"));
    EXPECT_EQ(m_window->treeModel().rowCount(), 2);
    EXPECT_EQ(m_window->trayToolTip(), trayHint(3, 2));
    // The tooltip's filtered count drops to 2, but the badge still shows all 3 visitors.
    EXPECT_EQ(m_window->trayImage(), expectedTray(3, StatusOnline)) << "the badge counts every visitor";

    // A shoe buyer leaves: the counts, the narrowed tree and the badge follow.
    const QImage threeVisitors = m_window->trayImage();
    ASSERT_TRUE(m_sim->removeVisitor(a));
    poll();
    EXPECT_EQ(filterItems(), (QStringList{"All visitors (2)", "Shoes (1)", "Cart (1)"}));
    // The box is refilled with new counts after the poll, yet its chosen index stays at 1.
    EXPECT_EQ(box.currentIndex(), 1) << "the chosen filter stays chosen";
    EXPECT_EQ(m_window->treeModel().rowCount(), 1);
    EXPECT_EQ(m_window->trayToolTip(), trayHint(2, 1));
    EXPECT_EQ(m_window->trayImage(), expectedTray(2, StatusOnline));
    EXPECT_NE(m_window->trayImage(), threeVisitors);

    // "All visitors" again.
    QTest::keyClick(&box, Qt::Key_Up);
    // "All visitors" applies the mask "*", which matches any URL.
    EXPECT_EQ(core().currentFilter(), QStringLiteral("*"));
    EXPECT_EQ(m_window->treeModel().rowCount(), 2);
    EXPECT_EQ(m_window->trayToolTip(), trayHint(2, 2));
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// A reply that brings hundreds of new visitors raises only the popups that
// fit the corner's column; the tree and the tray count every visitor.
TEST_F(MainWindowTest, AFloodOfNewVisitorsRaisesOnlyThePopupsThatFit)
{
    createWindow("ShowPopups=1\r\nNewUserPopup=1\r\nShowPopupIn=0\r\n");
    for (int i = 0; i < 300; ++i)
        addVisitor({QStringLiteral("http://shop.example/item%1.html").arg(i)});
    startPolling();

    EXPECT_EQ(m_window->treeModel().rowCount(), 300);
    EXPECT_EQ(m_window->trayToolTip(), trayHint(300, 300));
    // The badge shows 100 for 300 visitors, because badge numbers above 100 draw as 100; the tree,
    // the tooltip and the box still count 300.
    EXPECT_EQ(m_window->trayImage(), expectedTray(100, StatusOnline));
    EXPECT_EQ(filterItems().value(0), QStringLiteral("All visitors (300)"));
    // 1024 pixels of work area hold 18 popups of 55 pixels, 57 apart.
    ASSERT_EQ(m_window->popups().count(), 18);
    for (int i = 0; i < m_window->popups().count(); ++i)
        EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(m_window->popups().at(i)->geometry())) << i;
}

class StatusMenuTest : public MainWindowTest, public ::testing::WithParamInterface<const char *>
{
protected:
    // The menu's action for a status: "online" + the menu's suffix.
    void choose(const char *status) { trigger((QByteArray(status).toLower() + GetParam()).constData()); }

    // The status bar's panel and the tray (no visitors: badge 0) show the status.
    void expectStatusShown(int status, const QPixmap &icon)
    {
        EXPECT_EQ(core().operatorStatus(), status);
        QWidget *panel = m_window->findChild<QWidget *>(QStringLiteral("statusPanel"));
        ASSERT_NE(panel, nullptr);
        // The panel as drawn is compared with the icon painted on the panel's own background, not
        // with the bare icon.
        EXPECT_EQ(statusPanelIcon(*panel), statusIconOn(*panel, icon));
        EXPECT_EQ(m_window->trayImage(), expectedTray(0, status));
    }
};

TEST_P(StatusMenuTest, StatusChangesReachTheServiceAndTheStatusBar)
{
    // The window starts Offline, but the poll timer is still enabled, as the next check shows.
    createWindow("StatusOnStartup=0\r\n");
    startPolling();
    expectStatusShown(StatusOffline, Artwork::userOfflineIcon());
    EXPECT_TRUE(core().pollTimerEnabled());
    // Offline: neither "Update now" nor "Refresh" sends anything.
    trigger("updateNowAction");
    trigger("refreshButton");
    // Neither command sends a request while Offline, so the service has received none.
    EXPECT_FALSE(core().requestRunning());
    EXPECT_TRUE(m_sim->requests().empty());

    // Leaving Offline takes effect at once and polls.
    runCycle([this] {
        choose("Online");
        expectStatusShown(StatusOnline, Artwork::userIcon());
        EXPECT_TRUE(core().requestRunning());
    });
    expectStatusShown(StatusOnline, Artwork::userIcon());
    ASSERT_EQ(polls().size(), 1u);
    // The start-up status queued at start-up goes first, the choice after it.
    const SimRequest first = polls()[0];
    // One request carries both status lines, the queued start-up value "0" first and the chosen
    // "1" after it, followed by the credentials.
    EXPECT_EQ(first.fieldNames(), (QList<QByteArray>{"SetOperatorStatus", "SetOperatorStatus", "user", "pass"}));
    ASSERT_EQ(first.fields.size(), 4u);
    EXPECT_EQ(first.fields[0].second, "0");
    EXPECT_EQ(first.fields[1].second, "1");
    EXPECT_EQ(m_sim->operatorStatus(), StatusOnline);

    // Online -> Invisible waits for the service's "setstatus".
    runCycle([this] {
        choose("Invisible");
        // The status shown stays Online until the reply to the request that carries "2" has been
        // applied.
        EXPECT_EQ(core().operatorStatus(), StatusOnline);
        EXPECT_TRUE(core().requestRunning());
    });
    EXPECT_EQ(polls().back().field("SetOperatorStatus"), "2");
    EXPECT_EQ(core().operatorStatus(), StatusInvisible);
    expectStatusShown(StatusInvisible, Artwork::userInvisibleIcon());

    // Chosen while a request is in flight: that reply is dropped and a fresh
    // request carries the line.
    m_sim->holdRepliesUntilReleased();
    QSignalSpy finished(&core(), &ConsoleCore::pollCycleFinished);
    trigger("updateNowAction");
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    const std::size_t before = polls().size();
    choose("Online");
    EXPECT_EQ(core().operatorStatus(), StatusInvisible);
    m_sim->releaseHeldReplies();
    ASSERT_TRUE(finished.wait(10000));
    const auto sent = polls();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_FALSE(sent[before - 1].hasField("SetOperatorStatus"));
    EXPECT_EQ(sent[before].field("SetOperatorStatus"), "1");
    EXPECT_EQ(core().operatorStatus(), StatusOnline);
    EXPECT_EQ(finished.size(), 1);
    expectStatusShown(StatusOnline, Artwork::userIcon());

    // Going Offline also waits for the reply, then polling stops.
    runCycle([this] {
        choose("Offline");
        EXPECT_EQ(core().operatorStatus(), StatusOnline);
    });
    EXPECT_EQ(polls().back().field("SetOperatorStatus"), "0");
    EXPECT_EQ(core().operatorStatus(), StatusOffline);
    EXPECT_EQ(m_sim->operatorStatus(), StatusOffline);
    expectStatusShown(StatusOffline, Artwork::userOfflineIcon());
    // This is the request count once Offline; the "Update now" after it must add none.
    const std::size_t offline = m_sim->requests().size();
    trigger("updateNowAction");
    EXPECT_FALSE(core().requestRunning());
    EXPECT_EQ(m_sim->requests().size(), offline);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// 1: the main menu's "Set status", 3: the status bar's menu, 4: the tray's.
INSTANTIATE_TEST_SUITE_P(Menus, StatusMenuTest, ::testing::Values("Action", "StatusBarAction", "TrayAction"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // The parameter string becomes the test's name suffix.
                             return std::string(info.param);
                         });

// A left or right press on any panel of the status bar opens the status menu
// at the pointer.
TEST_F(MainWindowTest, EveryStatusBarPanelOpensTheStatusMenu)
{
    createWindow();
    QMenu *menu = m_window->findChild<QMenu *>(QStringLiteral("statusMenu"));
    ASSERT_NE(menu, nullptr);
    QList<QAction *> items = menu->actions();
    // The menu holds exactly three status entries, starting with "Offline"; the full order is
    // checked in EveryMenuHasItsCaptionsInOrder.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Offline");
    for (const char *name : {"statusPanel", "connectionPanel", "liveSupportPanel", "statusBar"}) {
        QWidget *panel = m_window->findChild<QWidget *>(QLatin1String(name));
        ASSERT_NE(panel, nullptr) << name;
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            const QPoint at(3, 3);
            // Each panel is pressed at (3, 3) with each button. The menu is hidden and the button
            // released before the next press, so each press must open it anew.
            QTest::mousePress(panel, button, {}, at);
            EXPECT_TRUE(menu->isVisible()) << name << " " << button;
            // At the pointer (moved when it would leave the screen).
            EXPECT_TRUE(menu->geometry().contains(panel->mapToGlobal(at))) << name << " " << button;
            menu->hide();
            QTest::mouseRelease(panel, button, {}, at);
        }
        // The middle button opens no menu.
        QTest::mousePress(panel, Qt::MiddleButton, {}, QPoint(3, 3));
        EXPECT_FALSE(menu->isVisible()) << name;
        QTest::mouseRelease(panel, Qt::MiddleButton, {}, QPoint(3, 3));
    }
}

// Hints stay up for a minute: on the toolbar, the "+" button and the
// visitors' rows alike.
TEST_F(MainWindowTest, HintsStayUpAMinute)
{
    createWindow("ShowSessionHint=1\r\n");
    addVisitor({QStringLiteral("http://shop.example/index.html")});
    startPolling();
    ASSERT_EQ(m_window->treeModel().rowCount(), 1);

    // QTipLabel is the class of the widget that Qt uses to show tooltips; the visible top-level
    // one is the hint on screen.
    const auto tipLabel = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return widget;
        }
        return static_cast<QWidget *>(nullptr);
    };
    // This sends a tooltip help event at `at`, then reads the longest timer registered on the tip
    // label as the time the hint stays up, or -1 if no hint appeared. It then hides the hint and
    // flushes posted events, so each check starts with no tip showing.
    const auto hintShownFor = [&](QWidget *widget, QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        QWidget *tip = tipLabel();
        if (!tip)
            return -1;
        int longest = 0;
        for (const auto &timer : QAbstractEventDispatcher::instance()->registeredTimers(tip))
            longest = std::max(longest, timer.interval);
        QToolTip::hideText();
        QApplication::sendPostedEvents();
        return longest;
    };

    auto *toolbar = m_window->findChild<QToolBar *>(QStringLiteral("toolBar"));
    ASSERT_NE(toolbar, nullptr);
    QWidget *refresh = toolbar->widgetForAction(action("refreshButton"));
    ASSERT_NE(refresh, nullptr);
    // 60000 ms is one minute.
    EXPECT_EQ(hintShownFor(refresh, QPoint(5, 5)), 60000);
    QWidget *plus = m_window->findChild<QWidget *>(QStringLiteral("editFiltersButton"));
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(hintShownFor(plus, QPoint(5, 5)), 60000);
    VisitorTreeView &tree = m_window->tree();
    const QRect row = tree.visualRect(m_window->treeModel().index(0, VisitorTreeModel::ReferColumn));
    EXPECT_EQ(hintShownFor(tree.viewport(), row.center()), 60000);
}

TEST_F(MainWindowTest, FailedPollShowsOfflineInTheTray)
{
    createWindow();
    addVisitor({QStringLiteral("http://shop.example/index.html")});
    startPolling();
    ASSERT_EQ(m_window->trayImage(), expectedTray(1, StatusOnline));
    // After a 404 the operator is shown Offline. The badge still counts the one visitor from the
    // last good poll.
    m_sim->injectFault(SimFault::NotFound);
    poll();
    ASSERT_EQ(core().operatorStatus(), StatusOffline);
    EXPECT_EQ(m_window->connectionText(), QStringLiteral("Brightquill not found (404)"));
    EXPECT_EQ(m_window->trayImage(), expectedTray(1, StatusOffline))
        << "the tray must not go on showing the operator online";
}

// This is the information text for a push with nobody selected, with its line break exactly as the
// window shows it.
const QString NobodyToPush = QStringLiteral("Can not Push HTML, because\n\rthere is nobody at your website!");

TEST_F(MainWindowTest, PushWithNobodySelectedOnlyTellsTheOperator)
{
    createWindow();
    startPolling();
    ASSERT_EQ(core().selectedIndex(), -1);
    const std::size_t sent = m_sim->requests().size();
    const QList<QAction *> menu = m_window->pushUrlMenu().actions();
    // The push menu holds four actions: "Offer", "Sale", a separator and "Push custom Url".
    ASSERT_EQ(menu.size(), 4); // Offer, Sale, a separator, "Push custom Url"
    // The four entry points are the toolbar button, the tree menu's item and the push menu's first
    // and last items. With nobody selected, each one must only show the box.
    QAction *entries[] = {action("pushUrlButton"), action("pushUrlAction"), menu[0], menu[3]};
    for (QAction *entry : entries) {
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(entry->text().toStdString());
        m_boxes.boxes.clear();
        entry->trigger();
        ASSERT_EQ(m_boxes.boxes.size(), 1);
        EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("information"));
        EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Information"));
        EXPECT_EQ(m_boxes.boxes[0].text, NobodyToPush);
        EXPECT_TRUE(core().pushQueue().isEmpty());
        EXPECT_FALSE(core().requestRunning());
    }
    // The push-URL dialog is never opened without a selection.
    EXPECT_EQ(m_services.pushUrlAsked, 0);
    EXPECT_EQ(m_sim->requests().size(), sent);
}

// Each case gives one push entry point, the scripted dialog answer, whether the dialog must be
// asked, and the URL expected at the service.
struct PushCase
{
    const char *name;
    const char *entry; // an action's name, or "menu0".."menu3" for the push menu's items
    std::optional<QString> dialogAnswer; // asked only for the dialog's entries
    bool asked;
    QString pushed; // empty: nothing is queued
};

class PushTest : public MainWindowTest, public ::testing::WithParamInterface<PushCase>
{
};

TEST_P(PushTest, PushReachesTheServiceForTheSelectedVisitor)
{
    const PushCase &c = GetParam();
    createWindow();
    addVisitor({QStringLiteral("http://shop.example/index.html")});
    const QString second = addVisitor({QStringLiteral("http://shop.example/shoes.html")});
    startPolling();
    // The operator selects the second visitor in the tree.
    const int index = core().sessions().indexOf(core().findSession(second));
    ASSERT_GE(index, 0);
    m_window->tree().setCurrentIndex(m_window->treeModel().sessionRow(index));
    ASSERT_EQ(core().selectedIndex(), index);
    // An answer is queued only when the dialog is expected, because an unexpected ask in
    // FakeWindowServices adds a failure.
    if (c.asked)
        m_services.pushUrlAnswers.push_back(c.dialogAnswer);
    const std::size_t before = polls().size();

    const QByteArray entry(c.entry);
    // A name such as "menu3" gives mid(4) = "3", which is the fourth action; value() gives null
    // for an index out of range.
    QAction *a = entry.startsWith("menu") ? m_window->pushUrlMenu().actions().value(entry.mid(4).toInt())
                                          : action(c.entry);
    ASSERT_NE(a, nullptr);
    // No cycle starts when nothing is pushed, so runCycle would wait in vain; the action is
    // triggered directly and must send nothing.
    if (c.pushed.isEmpty()) {
        a->trigger();
        EXPECT_FALSE(core().requestRunning());
        EXPECT_EQ(polls().size(), before);
    } else {
        runCycle([a] { a->trigger(); });
        ASSERT_EQ(polls().size(), before + 1);
        const SimRequest request = polls().back();
        // A single push travels as item 0 of the request's push fields, with SUCountVars "1".
        EXPECT_EQ(request.field("SUUrl0"), c.pushed.toLatin1());
        EXPECT_EQ(request.field("SUSid0"), second.toLatin1());
        EXPECT_EQ(request.field("SUCountVars"), "1");
        ASSERT_EQ(m_sim->pushes().size(), 1u);
        EXPECT_EQ(m_sim->pushes()[0].url, c.pushed);
        EXPECT_EQ(m_sim->pushes()[0].sessionId, second);
    }
    EXPECT_EQ(m_services.pushUrlAsked, c.asked ? 1 : 0);
    EXPECT_TRUE(core().pushQueue().isEmpty());
    if (c.pushed.isEmpty()) {
        EXPECT_TRUE(m_sim->pushes().empty());
    }
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

const QString Offer = QStringLiteral("http://example.com/offer");

INSTANTIATE_TEST_SUITE_P(
    Entries, PushTest,
    ::testing::Values(
        PushCase{"FirstPushUrl", "menu0", std::nullopt, false, QStringLiteral("http://shop.example/offer.html")},
        PushCase{"SecondPushUrl", "menu1", std::nullopt, false, QStringLiteral("http://shop.example/sale.html")},
        PushCase{"CustomUrl", "menu3", Offer, true, Offer},
        PushCase{"CustomCancelled", "menu3", std::nullopt, true, QString()},
        PushCase{"CustomEmpty", "menu3", QString(), true, QString()},
        PushCase{"ToolbarPresetUnchanged", "pushUrlButton", QStringLiteral("http://"), true, QStringLiteral("http://")},
        PushCase{"TreeMenu", "pushUrlAction", Offer, true, Offer},
        PushCase{"TreeMenuCancelled", "pushUrlAction", std::nullopt, true, QString()}),
    [](const ::testing::TestParamInfo<PushCase> &info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, VisitorWhoLeavesWhileTheDialogIsOpenGetsNothing)
{
    createWindow();
    const QString id = addVisitor({QStringLiteral("http://shop.example/index.html")});
    startPolling();
    ASSERT_EQ(core().selectedIndex(), 0);
    // While the dialog is open, the only visitor leaves and a poll removes their session. The
    // answer then finds no selected visitor, so only the "nobody" box appears.
    m_services.onAskPushUrl = [this, id] {
        m_sim->removeVisitor(id);
        poll();
        EXPECT_EQ(core().sessions().count(), 0);
    };
    m_services.pushUrlAnswers.push_back(Offer);

    trigger("pushUrlButton");

    EXPECT_EQ(m_services.pushUrlAsked, 1);
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(m_boxes.boxes[0].text, NobodyToPush);
    EXPECT_TRUE(core().pushQueue().isEmpty());
    EXPECT_FALSE(core().requestRunning());
    EXPECT_TRUE(m_sim->pushes().empty());
    for (const SimRequest &request : polls())
        EXPECT_FALSE(request.hasField("SUUrl0"));
}

class ShutdownTest : public MainWindowTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(ShutdownTest, ExitDoesNotWaitForAHeldReply)
{
    createWindow();
    addVisitor({QStringLiteral("http://shop.example/index.html")});
    startPolling();
    // The reply to the next request is held, so a request is still running when the shutdown
    // command is triggered.
    m_sim->holdRepliesUntilReleased();
    trigger("updateNowAction");
    ASSERT_TRUE(m_sim->waitForHeldReply(5s));
    ASSERT_TRUE(core().requestRunning());

    const QString stats = m_dir.filePath(QStringLiteral("stats.ini"));
    // The statistics file is removed, so its presence after shutdown proves that shutdown wrote
    // it.
    ASSERT_TRUE(QFile::remove(stats));
    m_window->setGeometry(QRect(123, 87, 640, 480));
    const QRect placed = m_window->geometry();

    // Should the close wait for the reply after all, the safety net lets the
    // reply go so that the failure shows instead of a hang.
    std::promise<void> closed;
    // If the close blocks on the held reply for 20 s, this thread releases it, so the test fails
    // on its checks instead of hanging.
    std::thread safetyNet([this, done = closed.get_future()] {
        if (done.wait_for(20s) == std::future_status::timeout)
            m_sim->releaseHeldReplies();
    });
    trigger(GetParam());
    // The held-reply count is read before anything releases it: 1 means the close returned without
    // waiting.
    const int stillHeld = m_sim->heldReplies();
    closed.set_value();
    safetyNet.join();

    EXPECT_EQ(stillHeld, 1) << "the close waited for the service's reply";
    EXPECT_TRUE(core().closing());
    EXPECT_FALSE(core().requestRunning()) << "the worker is joined";
    EXPECT_FALSE(core().pollTimerEnabled());
    EXPECT_FALSE(m_window->trayIconVisible());
    EXPECT_TRUE(QFile::exists(stats));
    const IniFile statistics(stats);
    EXPECT_TRUE(statistics.sectionExists(QStringLiteral("Statistic")));
    const IniFile config(m_dir.filePath(QStringLiteral("config.ini")));
    // The window's last geometry is saved under [MainWindowFull].
    EXPECT_EQ(config.readInteger(QStringLiteral("MainWindowFull"), QStringLiteral("Left"), -1), placed.x());
    EXPECT_EQ(config.readInteger(QStringLiteral("MainWindowFull"), QStringLiteral("Top"), -1), placed.y());
    EXPECT_EQ(config.readInteger(QStringLiteral("MainWindowFull"), QStringLiteral("Width"), -1), placed.width());
    EXPECT_EQ(config.readInteger(QStringLiteral("MainWindowFull"), QStringLiteral("Height"), -1), placed.height());

    // The reply that comes after all is not applied, and nothing polls again.
    const std::size_t sent = m_sim->requests().size();
    m_sim->releaseHeldReplies();
    // processEvents gives the late reply a chance to arrive; it must change nothing.
    QCoreApplication::processEvents();
    trigger("updateNowAction");
    EXPECT_FALSE(core().requestRunning());
    EXPECT_EQ(m_sim->requests().size(), sent);
    // Any quit event posted during shutdown would have been eaten and counted by m_quitGuard.
    EXPECT_EQ(m_quitGuard.quitEvents, 0) << "quit() outside exec() posts nothing";
}

// "Exit" in the main menu and "Close" in the tray's.
INSTANTIATE_TEST_SUITE_P(Commands, ShutdownTest, ::testing::Values("exitAction", "closeAction"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Each case gives the ConfirmOnExit setting, the scripted answer to the exit question (none when
// no question is expected), and whether the close shuts the core down.
struct CloseCase
{
    const char *name;
    bool confirmOnExit;
    std::optional<bool> answer; // the question's answer; none: not asked
    bool shutsDown;
};

class CloseWindowTest : public MainWindowTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(CloseWindowTest, ClosingTheWindowAsksWhenConfirmOnExitIsSet)
{
    const CloseCase &c = GetParam();
    createWindow(c.confirmOnExit ? "ConfirmOnExit=1\r\n" : "ConfirmOnExit=0\r\n");
    startPolling();
    // An answer is scripted only when a question is expected.
    if (c.answer)
        m_boxes.answers.push_back(*c.answer);
    // The statistics file is removed, so its presence afterwards shows whether shutdown ran.
    QFile::remove(m_dir.filePath(QStringLiteral("stats.ini")));

    m_window->close();

    const auto questions = m_boxes.ofKind(QStringLiteral("question"));
    ASSERT_EQ(questions.size(), c.answer ? 1 : 0);
    if (c.answer) {
        EXPECT_EQ(questions[0].caption, QStringLiteral("Exit"));
        EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to close this Brightquill session?"));
    }
    EXPECT_EQ(core().closing(), c.shutsDown);
    EXPECT_EQ(core().pollTimerEnabled(), !c.shutsDown);
    // The statistics file is written only when the close goes through.
    EXPECT_EQ(QFile::exists(m_dir.filePath(QStringLiteral("stats.ini"))), c.shutsDown);
    if (!c.shutsDown) {
        // Everything goes on: the next poll is sent and applied.
        EXPECT_TRUE(m_window->isVisible());
        const std::size_t before = polls().size();
        poll();
        EXPECT_EQ(polls().size(), before + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseWindowTest,
    ::testing::Values(CloseCase{"NoQuestion", false, std::nullopt, true},
                      CloseCase{"AnsweredNo", true, false, false},
                      CloseCase{"AnsweredYes", true, true, true}),
    [](const ::testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

// Every menu of the main window, its captions in order: "-" a separator,
// "a > b, c" a submenu.
TEST_F(MainWindowTest, EveryMenuHasItsCaptionsInOrder)
{
    createWindow();
    // describe is a std::function so that it can call itself for submenus. A submenu's "|"
    // separators become ", ", which gives "Set status > Online, Offline, Invisible".
    const std::function<QString(const QMenu *)> describe = [&describe](const QMenu *menu) {
        QStringList items;
        for (const QAction *item : menu->actions()) {
            if (item->isSeparator())
                items.append(QStringLiteral("-"));
            else if (item->menu())
                items.append(item->text() + QStringLiteral(" > ") + describe(item->menu()).replace(u'|', QStringLiteral(", ")));
            else
                items.append(item->text());
        }
        return items.join(u'|');
    };
    QStringList bar;
    for (const QAction *title : m_window->menuBar()->actions())
        bar.append(title->text());
    EXPECT_EQ(bar.join(u'|').toStdString(), "File|Preferences|Reports|?");

    const struct
    {
        const char *menu; // a title of the menu bar, or the object name of a pop-up menu
        const char *items;
    } menus[] = {
        {"File", "Update now|Set status > Online, Offline, Invisible|-|Subscribe to service|-|Exit"},
        {"Preferences", "My account|-|Settings"},
        {"Reports", "Session list|-|Traffic"},
        {"?", "Customer support|Online help|Check for updates|-|Subscribe to service|-|About"},
        {"MainPopup", "Initiate a chat|Push Url|-|Expand all|Collapse all|-|Expand all pages|Collapse all pages"},
        {"statusMenu", "Offline|Online|Invisible"},
        {"TrayPopupMenu", "Restore|-|Set Status > Offline, Online, Invisible|-|Close"},
        {"PushUrlDropDown", "Offer|Sale|-|Push custom Url"},
    };
    for (const auto &m : menus) {
        // A menu bar title takes precedence over the object-name lookup, so "File" finds the bar's
        // menu even without a child of that name.
        const QMenu *menu = m_window->findChild<QMenu *>(QLatin1String(m.menu));
        for (const QAction *title : m_window->menuBar()->actions()) {
            if (title->text() == QLatin1String(m.menu))
                menu = title->menu();
        }
        ASSERT_NE(menu, nullptr) << m.menu;
        EXPECT_EQ(describe(menu).toStdString(), m.items) << m.menu;
    }
}

// The double-click on a visitor: a pending chat request is offered for
// acceptance, a chat's window is opened or brought back; anything else does
// nothing. It acts on the selected visitor, held by id across the dialog.
TEST_F(MainWindowTest, DoubleClickOnAVisitor)
{
    m_services.makeChatWindows = true;
    createWindow();
    // This waits up to 10 s for running service requests to end, then lists, joined by commas, the
    // session of every Accept request the service has ever received. A later step that sends
    // nothing therefore leaves the result unchanged.
    const auto accepts = [this] {
        QElapsedTimer guard;
        guard.start();
        while (core().serviceRequestsRunning() > 0 && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QStringList sessions;
        for (const SimRequest &request : m_sim->requests()) {
            if (request.script == SimScript::Accept)
                sessions.append(QString::fromLatin1(request.field("session")));
        }
        return sessions.join(u',').toStdString();
    };
    const auto doubleClickRow = [this](int row) {
        VisitorTreeView &tree = m_window->tree();
        const QPoint at = tree.visualRect(m_window->treeModel().index(row, VisitorTreeModel::ReferColumn)).center();
        // As the window system sends it: a click, then the second press as a double-click.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
        // A click followed by a separate double-click event is the order in which the window
        // system delivers a double-click.
        QMouseEvent second(QEvent::MouseButtonDblClick, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &second);
        QTest::mouseRelease(tree.viewport(), Qt::LeftButton, {}, at);
    };

    // 1. Nobody there, nobody selected: nothing.
    startPolling();
    ASSERT_EQ(core().selectedIndex(), -1);
    // Called directly, with no visitor selected, it does nothing.
    m_window->onVisitorDoubleClicked();
    EXPECT_TRUE(m_services.acceptanceAsked.isEmpty());
    EXPECT_TRUE(m_services.chatWindows.empty());

    // 2. A chat request, accepted in the dialog: the service is told.
    const QString asking = addVisitor({QStringLiteral("http://shop.example/index.html")});
    m_sim->raiseChatRequest(asking, QStringLiteral("Ann"), QStringLiteral("ann@example.com"), QStringLiteral("Hi?"));
    poll();
    ASSERT_EQ(m_window->treeModel().rowCount(), 1);
    m_services.acceptanceAnswer = true;
    doubleClickRow(0);
    EXPECT_EQ(m_services.acceptanceAsked.join(u',').toStdString(), asking.toStdString());
    // The accepted request reaches the service for the asking visitor.
    EXPECT_EQ(accepts(), asking.toStdString());

    // 3. Refused in the dialog: nothing is sent.
    m_services.acceptanceAnswer = false;
    doubleClickRow(0);
    EXPECT_EQ(m_services.acceptanceAsked.size(), 2);
    // The dialog was asked a second time, but no second Accept was sent.
    EXPECT_EQ(accepts(), asking.toStdString());

    // 4. The visitor leaves while the dialog is open: accepted, nothing sent.
    m_services.acceptanceAnswer = true;
    m_services.duringAcceptance = [this, asking] {
        m_sim->removeVisitor(asking);
        poll();
        EXPECT_EQ(core().sessions().count(), 0);
    };
    doubleClickRow(0);
    m_services.duringAcceptance = nullptr;
    EXPECT_EQ(m_services.acceptanceAsked.size(), 3);
    // The answer was yes, but the visitor's session had gone, so still only the first Accept
    // exists.
    EXPECT_EQ(accepts(), asking.toStdString());

    // 5. A visitor in a chat: the chat's window is brought back, or made
    // again when the operator had closed it; no dialog.
    const QString chatting = addVisitor({QStringLiteral("http://shop.example/lamps.html")});
    m_sim->startChat(chatting);
    ASSERT_TRUE(m_sim->addVisitorPhrase(chatting, QStringLiteral("Hello?")));
    poll();
    ASSERT_EQ(m_window->treeModel().rowCount(), 1);
    ASSERT_EQ(m_services.chatWindows.size(), 1u) << "the visitor's line opened a window";
    FakeChatWindow &first = *m_services.chatWindows[0];
    doubleClickRow(0);
    EXPECT_EQ(first.restored, 1);
    // Forgetting the window stands for the operator closing it, so the next double-click must make
    // a second window.
    core().forgetChatWindow(chatting, &first); // the operator closed it
    doubleClickRow(0);
    ASSERT_EQ(m_services.chatWindows.size(), 2u);
    const FakeChatWindow &again = *m_services.chatWindows[1];
    EXPECT_EQ(again.sessionId, chatting);
    EXPECT_EQ(again.shownInFront, 1);
    EXPECT_GE(again.updates, 1);
    EXPECT_EQ(m_services.acceptanceAsked.size(), 3);

    // 6. A visitor with neither: nothing.
    m_sim->endChat(chatting);
    poll();
    const QString browsing = addVisitor({QStringLiteral("http://shop.example/a.html")});
    // The chatting visitor is removed after the browsing one is added, which leaves the browsing
    // visitor alone in row 0.
    m_sim->removeVisitor(chatting);
    poll();
    ASSERT_EQ(core().sessions().count(), 1);
    ASSERT_EQ(core().sessions().at(0)->SessionId, browsing);
    doubleClickRow(0);
    EXPECT_EQ(m_services.acceptanceAsked.size(), 3);
    EXPECT_EQ(m_services.chatWindows.size(), 2u);
    EXPECT_EQ(accepts(), asking.toStdString());
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

TEST_F(MainWindowTest, DetailButtonFoldsAndUnfoldsThePanel)
{
    createWindow();
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("detailsButton"));
    ASSERT_NE(button, nullptr);
    QWidget &panel = m_window->detailPanel();
    QWidget *strip = button->parentWidget();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("-"));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("+"));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("-"));
    // The layout is activated so that the geometries reflect the panel shown again before they are
    // compared.
    panel.parentWidget()->layout()->activate();
    // QRect::bottom() is inclusive, so the strip's last row plus one is the panel's first row.
    EXPECT_EQ(strip->geometry().bottom() + 1, panel.geometry().top()) << "the strip sits right above the panel";
}

TEST_F(MainWindowTest, WebLinksOpenWebAddresses)
{
    createWindow();
    const char *items[] = {"myAccountAction", "checkForUpdatesAction", "customerSupportAction",
                           "onlineHelpAction", "subscribeAction", "helpSubscribeAction"};
    for (const char *item : items)
        trigger(item);
    ASSERT_EQ(m_urls.opened.size(), 6);
    for (const QUrl &url : std::as_const(m_urls.opened)) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_TRUE(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
        EXPECT_TRUE(isOpenableWebAddress(url));
        EXPECT_FALSE(url.host().isEmpty());
    }
    // Account, download, support and help are pages of their own; both
    // "Subscribe to service" items open the same one.
    const QSet<QUrl> firstFive(m_urls.opened.begin(), m_urls.opened.begin() + 5);
    EXPECT_EQ(firstFive.size(), 5);
    EXPECT_EQ(m_urls.opened[4], m_urls.opened[5]);
    // Opening these links sends nothing to the service.
    EXPECT_TRUE(m_sim->requests().empty());
}

} // namespace
