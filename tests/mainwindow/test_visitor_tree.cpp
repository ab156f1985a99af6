// The visitor tree: rows and texts for each kind of session, icons, fills,
// fonts and hints, the filter, stale nodes, keyboard and mouse focus moving
// between sessions, opening and closing rows, the selection following the
// visitor, and the stored column widths.
#include "visitor_fixture.h"

#include "mainwindow/artwork.h"
#include "mainwindow/visitor_tree_delegate.h"
#include "platform/ini_file.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

using Model = VisitorTreeModel;

const QColor Alternative(241, 241, 241);

QString text(const QModelIndex &index, int column = 0)
{
    return index.siblingAtColumn(column).data(Qt::DisplayRole).toString();
}

qint64 iconKey(const QModelIndex &index)
{
    const QVariant icon = index.data(Qt::DecorationRole);
    return icon.isValid() ? icon.value<QPixmap>().cacheKey() : 0;
}

QColor fill(const QModelIndex &index)
{
    return index.data(Qt::BackgroundRole).value<QColor>();
}

// Collects the regions a widget paints.
class PaintRecorder : public QObject
{
public:
    PaintRecorder(QWidget *widget, QRegion &region) : m_widget(widget), m_region(region)
    {
        widget->installEventFilter(this);
    }
    ~PaintRecorder() override { m_widget->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QWidget *m_widget;
    QRegion &m_region;
};

class VisitorTreeTest : public VisitorFixture
{
protected:
    // Four visitors: one with pages, referrer and keywords; one with nothing;
    // one asking for a chat; one in a chat.
    void addFourVisitors()
    {
        addSession({.id = "s0", .ip = "10.0.0.1", .country = "DE", .visits = 3,
                    .pages = {"http://shop.example/a.html", "http://shop.example/b.html"},
                    .referrerHost = "www.google.com", .searchPhrase = "red shoes", .pagesExpanded = true,
                    .onSite = "00:01:05"});
        addSession({.id = "s1", .ip = "10.0.0.2", .country = "FR"});
        addSession({.id = "s2", .ip = "10.0.0.3", .pages = {"http://blog.example/"}, .requestId = 7});
        addSession({.id = "s3", .ip = "10.0.0.4", .pages = {"http://shop.example/c.html"}, .chatId = 12,
                    .expanded = false});
    }

    QModelIndex row(int sessionIndex) { return model().sessionRow(sessionIndex); }
    QModelIndex keywordsRow(int sessionIndex) { return model().index(0, 0, row(sessionIndex)); }
    QModelIndex pagesRow(int sessionIndex) { return model().index(1, 0, row(sessionIndex)); }
    QModelIndex pageRow(int sessionIndex, int page) { return model().index(page, 0, pagesRow(sessionIndex)); }

    // The sessions whose rows the view's selection holds; -1 for any
    // selected row that is not a session row.
    QList<int> viewSelection()
    {
        QList<int> result;
        for (const QModelIndex &index : view().selectionModel()->selectedRows()) {
            const bool sessionRow = index.data(Model::NodeKindRole).toInt() == Model::SessionRow;
            result.append(sessionRow ? index.data(Model::SessionIndexRole).toInt() : -1);
        }
        return result;
    }

    void showView()
    {
        view().resize(900, 600);
        view().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view()));
    }

    // What is on the screen now, against the view painted whole.
    void expectScreenIsCurrent(const char *when)
    {
        QCoreApplication::processEvents();
        const QImage onScreen = view().screen()->grabWindow(view().winId()).toImage();
        const QImage painted = view().grab().toImage();
        ASSERT_EQ(onScreen.size(), painted.size()) << when;
        EXPECT_EQ(onScreen.convertToFormat(QImage::Format_RGB32), painted.convertToFormat(QImage::Format_RGB32))
            << when;
    }
    // What the view paints after the change.
    QRegion repaintedRegion(const std::function<void()> &change)
    {
        QRegion region;
        PaintRecorder recorder(view().viewport(), region);
        change();
        QCoreApplication::processEvents();
        return region;
    }
};

} // namespace

// ------------------------------------------------------- rows and texts

TEST_F(VisitorTreeTest, EverySessionGetsItsRowsWithTheirTexts)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();

    ASSERT_EQ(model().rowCount(), 4);
    ASSERT_EQ(model().columnCount(), 5);
    const QStringList captions = {"IP", "V", "P", "On Site", "Refer"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);

    // A session with pages, a referrer and keywords.
    EXPECT_EQ(text(row(0), 0), "10.0.0.1 (DE)");
    EXPECT_EQ(text(row(0), 1), "3");
    EXPECT_EQ(text(row(0), 2), "2");
    EXPECT_EQ(text(row(0), 3), "00:01:05");
    EXPECT_EQ(text(row(0), 4), "www.google.com");
    ASSERT_EQ(model().rowCount(row(0)), 2);
    EXPECT_EQ(text(keywordsRow(0)), "Keywords: red shoes");
    EXPECT_EQ(text(pagesRow(0)), "[2] http://shop.example/b.html");
    ASSERT_EQ(model().rowCount(pagesRow(0)), 2);
    EXPECT_EQ(text(pageRow(0, 0)), "http://shop.example/a.html");
    EXPECT_EQ(text(pageRow(0, 1)), "http://shop.example/b.html");
    for (int c = 1; c < 5; ++c) {
        EXPECT_EQ(text(keywordsRow(0), c), "") << c;
        EXPECT_EQ(text(pageRow(0, 1), c), "") << c;
    }

    // A session with nothing: the fallbacks.
    EXPECT_EQ(text(row(1), 0), "10.0.0.2 (FR)");
    EXPECT_EQ(text(row(1), 2), "0");
    EXPECT_EQ(text(row(1), 4), "Direct request");
    EXPECT_EQ(text(keywordsRow(1)), "Keywords: None");
    EXPECT_EQ(text(pagesRow(1)), "[Have no visited pages]");
    EXPECT_EQ(model().rowCount(pagesRow(1)), 0);
    EXPECT_EQ(text(row(2), 0), "10.0.0.3 ()");

    // The node data, and the raw values to sort by.
    EXPECT_EQ(row(0).data(Model::NodeKindRole).toInt(), Model::SessionRow);
    EXPECT_EQ(keywordsRow(0).data(Model::NodeKindRole).toInt(), Model::KeywordsRow);
    EXPECT_EQ(pagesRow(0).data(Model::NodeKindRole).toInt(), Model::PagesRow);
    EXPECT_EQ(pageRow(0, 1).data(Model::NodeKindRole).toInt(), Model::PageRow);
    EXPECT_EQ(pageRow(0, 1).data(Model::PageIndexRole).toInt(), 1);
    EXPECT_EQ(pageRow(3, 0).data(Model::SessionIndexRole).toInt(), 3);
    EXPECT_EQ(row(0).siblingAtColumn(1).data(Model::RawValueRole).typeId(), QMetaType::Int);
    EXPECT_EQ(row(0).siblingAtColumn(1).data(Model::RawValueRole).toInt(), 3);
    EXPECT_EQ(row(0).siblingAtColumn(2).data(Model::RawValueRole).toInt(), 2);
    EXPECT_EQ(row(0).siblingAtColumn(4).data(Model::RawValueRole).toString(), "www.google.com");
    EXPECT_EQ(model().nodeData(row(2)).HasRequest, true);
    EXPECT_EQ(model().nodeData(row(3)).InChat, true);
    EXPECT_EQ(model().nodeData(row(0)).HasRequest || model().nodeData(row(0)).InChat, false);

    // Child rows are one cell across; rows open as the sessions say.
    EXPECT_FALSE(view().isFirstColumnSpanned(0, QModelIndex()));
    EXPECT_TRUE(view().isFirstColumnSpanned(0, row(0)));
    EXPECT_TRUE(view().isFirstColumnSpanned(1, row(0)));
    EXPECT_TRUE(view().isFirstColumnSpanned(1, pagesRow(0)));
    EXPECT_TRUE(view().isExpanded(row(0)));
    EXPECT_TRUE(view().isExpanded(pagesRow(0)));
    EXPECT_FALSE(view().isExpanded(pagesRow(2)));
    EXPECT_FALSE(view().isExpanded(row(3)));
    EXPECT_EQ(m_wiring.lastState.totalCount, 4);
}

TEST_F(VisitorTreeTest, ServiceTextIsShownAsItCame)
{
    createCore();
    addSession({.id = "x", .ip = "<b>1.2.3.4</b>", .pages = {"http://e.example/?a=1&b=<i>"},
                .referrerHost = "<script>x</script>"});
    core().rebuildVisitorTree();
    EXPECT_EQ(text(row(0), 0), "<b>1.2.3.4</b> ()");
    EXPECT_EQ(text(row(0), 4), "<script>x</script>");
    EXPECT_EQ(text(pageRow(0, 0)), "http://e.example/?a=1&b=<i>");
}

TEST_F(VisitorTreeTest, EmptyListGivesAnEmptyTreeAndNoSelection)
{
    createCore();
    core().rebuildVisitorTree();
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(core().selectedIndex(), -1);
    EXPECT_FALSE(view().currentIndex().isValid());
    QSignalSpy changes(&model(), &QAbstractItemModel::dataChanged);
    model().refreshTimes();
    EXPECT_EQ(changes.count(), 0);
}

// ------------------------------------------------------- icons

TEST_F(VisitorTreeTest, SessionIconsShowChatRequestAndChat)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    ASSERT_EQ(core().blinkPhase(), 0);

    EXPECT_EQ(iconKey(row(0)), Artwork::userIcon().cacheKey());
    EXPECT_EQ(iconKey(row(1)), Artwork::userIcon().cacheKey());
    EXPECT_EQ(iconKey(row(2)), Artwork::chatRequestIcon().cacheKey());
    EXPECT_EQ(iconKey(row(3)), Artwork::chatIcon().cacheKey());
    EXPECT_EQ(iconKey(pageRow(0, 0)), Artwork::pageIcon().cacheKey());
    EXPECT_EQ(iconKey(keywordsRow(0)), 0);
    EXPECT_EQ(iconKey(pagesRow(0)), 0);
    for (int c = 1; c < 5; ++c)
        EXPECT_EQ(iconKey(row(2).siblingAtColumn(c)), 0) << c;

    // A request blinks with the phase; a chat does not; a chat wins over a request.
    EXPECT_EQ(Model::sessionIcon(false, true, 1).cacheKey(), Artwork::chatRequestFreeIcon().cacheKey());
    EXPECT_EQ(Model::sessionIcon(false, true, 0).cacheKey(), Artwork::chatRequestIcon().cacheKey());
    EXPECT_EQ(Model::sessionIcon(true, true, 1).cacheKey(), Artwork::chatIcon().cacheKey());
    EXPECT_EQ(Model::sessionIcon(true, false, 0).cacheKey(), Artwork::chatIcon().cacheKey());
    EXPECT_EQ(Model::sessionIcon(false, false, 1).cacheKey(), Artwork::userIcon().cacheKey());

    // The flags are those of the rebuild: a request answered since shows
    // until the next one.
    core().sessions().at(2)->Request->Id = 0;
    EXPECT_EQ(iconKey(row(2)), Artwork::chatRequestIcon().cacheKey());
    core().rebuildVisitorTree();
    EXPECT_EQ(iconKey(row(2)), Artwork::userIcon().cacheKey());
}

TEST_F(VisitorTreeTest, TheTickRefreshesTimesAndSessionIcons)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    QSignalSpy changes(&model(), &QAbstractItemModel::dataChanged);
    core().sessions().at(1)->OnSiteTime = QStringLiteral("00:00:09");
    model().refreshTimes();

    ASSERT_EQ(changes.count(), 2);
    const auto covers = [&](int column, int role) {
        for (const QList<QVariant> &change : changes) {
            const auto from = change[0].value<QModelIndex>();
            const auto to = change[1].value<QModelIndex>();
            const auto roles = change[2].value<QList<int>>();
            if (from == model().index(0, column) && to == model().index(3, column) && roles.contains(role))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(covers(Model::OnSiteColumn, Qt::DisplayRole));
    EXPECT_TRUE(covers(Model::IpColumn, Qt::DecorationRole));
    EXPECT_EQ(text(row(1), 3), "00:00:09");
}

// ------------------------------------------------------- fills, fonts, hints

TEST_F(VisitorTreeTest, SelectedSessionAndOddSessionsAreFilledRowByRow)
{
    createCore();
    addFourVisitors();
    model().setAlternativeRowColour(Alternative);
    core().rebuildVisitorTree();
    ASSERT_EQ(core().selectedIndex(), 0) << "nothing selected: the first session row is";

    const QColor window = QApplication::palette().color(QPalette::Base);
    // The selected session's own row is the tree's selected row (deep blue);
    // its other rows are light blue.
    const QColor selected(166, 202, 241);
    const QColor selectedRow(58, 110, 165);
    for (const QModelIndex &index : {keywordsRow(0), pagesRow(0), pageRow(0, 1)})
        EXPECT_EQ(fill(index), selected);
    EXPECT_EQ(fill(row(0)), selectedRow);
    EXPECT_EQ(fill(row(0).siblingAtColumn(4)), selectedRow);
    for (const QModelIndex &index : {row(1), keywordsRow(1), pagesRow(1), row(3), pageRow(3, 0)})
        EXPECT_EQ(fill(index), Alternative);
    for (const QModelIndex &index : {row(2), pagesRow(2), pageRow(2, 0)})
        EXPECT_EQ(fill(index), window);

    // Session rows bold, the selected one in yellow; the rest plain.
    EXPECT_TRUE(row(0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(row(1).siblingAtColumn(3).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(keywordsRow(0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(pageRow(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(row(0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 0));
    EXPECT_FALSE(keywordsRow(0).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(row(1).data(Qt::ForegroundRole).isValid());

    // Selecting another session moves all of it.
    core().selectSession(3);
    EXPECT_EQ(fill(pageRow(3, 0)), selected);
    EXPECT_EQ(fill(row(0)), window);
    EXPECT_EQ(fill(pagesRow(1)), Alternative);
}

TEST_F(VisitorTreeTest, DelegatePaintsTheModelsColoursNotTheStyleHighlight)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    VisitorTreeDelegate delegate;
    QStyleOptionViewItem base;
    base.initFrom(&view());
    base.state |= QStyle::State_Selected | QStyle::State_HasFocus;

    const QStyleOptionViewItem selectedRow = delegate.cellOption(base, row(0));
    EXPECT_FALSE(selectedRow.state & QStyle::State_Selected);
    EXPECT_FALSE(selectedRow.state & QStyle::State_HasFocus) << "no focus rectangle";
    EXPECT_EQ(selectedRow.backgroundBrush.color(), QColor(58, 110, 165));
    EXPECT_EQ(selectedRow.palette.color(QPalette::Text), QColor(255, 255, 0));
    EXPECT_TRUE(selectedRow.font.bold());
    EXPECT_EQ(selectedRow.text, "10.0.0.1 (DE)");

    const QStyleOptionViewItem page = delegate.cellOption(base, pageRow(0, 0));
    EXPECT_FALSE(page.font.bold());
    EXPECT_EQ(page.decorationSize, QSize(16, 16));
    EXPECT_EQ(delegate.sizeHint(base, row(1)).height(), 24);
    EXPECT_EQ(delegate.sizeHint(base, pageRow(0, 0)).height(), 24);
}

// A visitor's field of a megabyte is laid out only as far as its cell can
// show; the model and the hint keep the whole value.
TEST_F(VisitorTreeTest, HugeFieldsAreCutToTheirCellWhenPainted)
{
    createCore();
    const QString huge(1 << 20, u'7');
    for (int i = 0; i < 30; ++i)
        addSession({.id = QStringLiteral("v%1").arg(i), .ip = huge, .country = huge, .pages = {huge}});
    core().settings().ShowSessionHint = true;
    core().rebuildVisitorTree();
    core().setAllExpanded(true);
    core().setAllPagesExpanded(true);
    ASSERT_NO_FATAL_FAILURE(showView());

    EXPECT_EQ(text(row(0)).size(), 2 * huge.size() + 3);
    EXPECT_TRUE(row(0).data(Model::HintRole).toString().contains(huge));
    auto *delegate = qobject_cast<VisitorTreeDelegate *>(view().itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem base;
    base.initFrom(&view());
    base.rect = QRect(0, 0, 200, 24);
    for (const QModelIndex &cell : {row(0), pageRow(0, 0), pagesRow(0)}) {
        const QString shown = delegate->cellOption(base, cell).text;
        EXPECT_LE(shown.size(), 1000);
        EXPECT_TRUE(text(cell).startsWith(shown));
    }

    // Painting every row on view ends (a guard against a hang, not a timing).
    QElapsedTimer timer;
    timer.start();
    view().grab();
    EXPECT_LT(timer.elapsed(), 60000);
}

TEST_F(VisitorTreeTest, HintsAreShownOnlyWhenSwitchedOnAndAsPlainText)
{
    createCore();
    ASSERT_TRUE(applyReply("20261212100000", {})); // the service time: 10:00:00
    addSession({.id = "a", .ip = "10.0.0.9", .pages = {"http://e.example/1", "http://e.example/2"},
                .firstRefer = "http://ref.example/?q=<b>x</b>&y", .start = serviceTime(8, 57, 57)});
    addSession({.id = "b", .ip = "10.0.0.8", .start = serviceTime(8, 59, 30, 11)});
    core().rebuildVisitorTree();

    EXPECT_EQ(pageRow(0, 1).data(Model::HintRole).toString(),
              "User IP: 10.0.0.9\nDuration: 01:02:03\nCurrent page: http://e.example/2\n"
              "Referrer: http://ref.example/?q=<b>x</b>&y\nEntry page: http://e.example/1\n");
    // Without pages both page entries are "Unknown"; the hours wrap at 24
    // (25:00:30 between them).
    EXPECT_EQ(row(1).data(Model::HintRole).toString(),
              "User IP: 10.0.0.8\nDuration: 01:00:30\nCurrent page: Unknown\nReferrer: \nEntry page: Unknown\n");

    core().settings().ShowSessionHint = false;
    EXPECT_FALSE(row(0).data(Qt::ToolTipRole).isValid());
    core().settings().ShowSessionHint = true;
    const QString tip = keywordsRow(0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("&lt;b&gt;x&lt;/b&gt;&amp;y")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("<b>x"));
    EXPECT_TRUE(tip.contains("User IP: 10.0.0.9"));
}

// ------------------------------------------------------- the filter

TEST_F(VisitorTreeTest, FilterShowsFewerRowsWhileCountsStay)
{
    createCore("[FilterList]\r\nCount=1\r\nName1=Shop\r\nFilterString1=*shop.example*\r\n");
    addFourVisitors();
    core().rebuildVisitorTree();
    core().selectSession(2);
    core().rebuildVisitorTree();

    core().chooseFilterEntry(1);
    // s0 and s3 have shop pages; s1 has no pages and passes every filter.
    ASSERT_EQ(model().rowCount(), 3);
    EXPECT_EQ(text(model().index(0, 0)), "10.0.0.1 (DE)");
    EXPECT_EQ(text(model().index(1, 0)), "10.0.0.2 (FR)");
    EXPECT_EQ(text(model().index(2, 0)), "10.0.0.4 ()");
    EXPECT_FALSE(model().sessionRow(2).isValid());
    EXPECT_EQ(model().sessionRow(3).row(), 2);
    EXPECT_EQ(m_wiring.lastState.totalCount, 4);
    EXPECT_EQ(m_wiring.lastState.filteredCount, 3);

    // The hidden visitor stays selected; no row shows a selection.
    EXPECT_EQ(core().selectedIndex(), 2);
    EXPECT_TRUE(viewSelection().isEmpty());
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.0.0.3");
    for (int r = 0; r < 3; ++r)
        EXPECT_NE(fill(model().index(r, 0)), QColor(166, 202, 241)) << r;

    core().chooseFilterEntry(0);
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_EQ(viewSelection(), QList<int>{2});
}

// ------------------------------------------------------- stale nodes

TEST_F(VisitorTreeTest, NodesThatWentStaleGiveEmptyTextsAndAreIgnored)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    const QPersistentModelIndex lastRow = row(3);
    const QPersistentModelIndex secondPage = pageRow(0, 1);

    // The list changes before the next rebuild.
    core().sessions().remove(3);
    core().sessions().at(0)->Pages->remove(1);
    EXPECT_EQ(text(lastRow, 0), "");
    EXPECT_EQ(text(lastRow, 4), "");
    EXPECT_FALSE(lastRow.data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(lastRow.data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(lastRow.data(Model::HintRole).isValid());
    EXPECT_EQ(text(secondPage), "[Have no visited pages]");
    EXPECT_EQ(text(pagesRow(0)), "[1] http://shop.example/a.html");

    // Focusing a stale row selects nothing and does not crash.
    const int filledBefore = int(m_wiring.filled.size());
    view().setCurrentIndex(lastRow);
    EXPECT_EQ(core().selectedIndex(), 0);
    EXPECT_EQ(m_wiring.filled.size(), filledBefore);
    view().collapse(lastRow);

    // Indexes of an older build, and foreign ones.
    const QModelIndex old = pageRow(0, 0);
    core().sessions().clear();
    core().rebuildVisitorTree();
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(model().nodeData(old).SessionIndex, -1);
    EXPECT_EQ(model().nodeData(QModelIndex()).SessionIndex, -1);
    EXPECT_FALSE(model().index(0, 0).isValid());
    EXPECT_FALSE(model().index(0, 7).isValid());
}

// ------------------------------------------------------- focus

TEST_F(VisitorTreeTest, DownAndUpStepFromSessionToSession)
{
    createCore();
    addFourVisitors(); // s0 open with its pages open, s1 and s2 open, s3 closed
    core().rebuildVisitorTree();
    showView();
    view().setFocus();
    ASSERT_EQ(core().selectedIndex(), 0);

    const QList<int> downs = {1, 2, 3, 3};
    for (const int expected : downs) {
        QTest::keyClick(&view(), Qt::Key_Down);
        EXPECT_EQ(core().selectedIndex(), expected);
        EXPECT_EQ(view().currentIndex().siblingAtColumn(0), row(expected));
        EXPECT_EQ(viewSelection(), QList<int>{expected});
    }
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.0.0.4");

    const QList<int> ups = {2, 1, 0, 0};
    for (const int expected : ups) {
        QTest::keyClick(&view(), Qt::Key_Up);
        EXPECT_EQ(core().selectedIndex(), expected);
        EXPECT_EQ(viewSelection(), QList<int>{expected});
    }
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.0.0.1");

    // The last session open: Down into its own rows stays on it.
    core().selectSession(2);
    core().rebuildVisitorTree();
    core().sessions().at(3)->Expanded = true;
    core().rebuildVisitorTree();
    QTest::keyClick(&view(), Qt::Key_Down);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(core().selectedIndex(), 3);
    EXPECT_EQ(view().currentIndex().siblingAtColumn(0), row(3));
}

TEST_F(VisitorTreeTest, ClickOnAPageOrInformationRowSelectsItsSession)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    showView();
    ASSERT_EQ(core().selectedIndex(), 0);

    core().sessions().at(2)->PagesExpanded = true;
    core().rebuildVisitorTree();
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, view().visualRect(pageRow(2, 0)).center());
    EXPECT_EQ(core().selectedIndex(), 2);
    EXPECT_EQ(view().currentIndex().siblingAtColumn(0), row(2));
    EXPECT_EQ(viewSelection(), QList<int>{2});
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.0.0.3");
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::CurrentPage), "http://blog.example/");

    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, view().visualRect(keywordsRow(1)).center());
    EXPECT_EQ(core().selectedIndex(), 1);
    EXPECT_EQ(viewSelection(), QList<int>{1});

    // Ctrl+click on the selected row does not unselect it.
    QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::ControlModifier, view().visualRect(row(1)).center());
    EXPECT_EQ(core().selectedIndex(), 1);
    EXPECT_EQ(viewSelection(), QList<int>{1});
}

TEST_F(VisitorTreeTest, RightClickSelectsTheRowThenAsksForTheMenu)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    showView();
    QSignalSpy menu(&view(), &VisitorTreeView::contextMenuRequested);

    const QPoint pos = view().visualRect(pagesRow(1)).center();
    QTest::mousePress(view().viewport(), Qt::RightButton, {}, pos);
    EXPECT_EQ(core().selectedIndex(), 1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view().viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view().viewport(), &event);
    QTest::mouseRelease(view().viewport(), Qt::RightButton, {}, pos);

    ASSERT_GE(menu.count(), 1);
    EXPECT_EQ(menu.last().at(0).toPoint(), view().viewport()->mapToGlobal(pos));
    EXPECT_EQ(viewSelection(), QList<int>{1});
}

// ------------------------------------------------------- opening and closing

TEST_F(VisitorTreeTest, OpeningAndClosingRowsKeepsTheSessionsFlags)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    Session &plain = *core().sessions().at(1);
    Session &chatting = *core().sessions().at(3);

    view().collapse(row(1));
    EXPECT_FALSE(plain.Expanded);
    view().expand(row(1));
    EXPECT_TRUE(plain.Expanded);
    view().expand(pagesRow(1));
    EXPECT_TRUE(plain.PagesExpanded);
    view().collapse(pagesRow(1));
    EXPECT_FALSE(plain.PagesExpanded);

    // A visitor in a chat cannot be closed by hand ...
    view().expand(row(3));
    ASSERT_TRUE(chatting.Expanded);
    view().collapse(row(3));
    EXPECT_TRUE(view().isExpanded(row(3)));
    EXPECT_TRUE(chatting.Expanded);
    // ... not by the keyboard either ...
    core().selectSession(3);
    core().rebuildVisitorTree();
    QTest::keyClick(&view(), Qt::Key_Left);
    EXPECT_TRUE(view().isExpanded(row(3)));
    EXPECT_TRUE(chatting.Expanded);
    // ... but "Collapse all" closes it, and the flags survive rebuilds.
    core().setAllExpanded(false);
    EXPECT_FALSE(chatting.Expanded);
    EXPECT_FALSE(view().isExpanded(row(3)));
    EXPECT_FALSE(view().isExpanded(row(0)));
    core().setAllPagesExpanded(true);
    EXPECT_TRUE(plain.PagesExpanded);
    core().setAllExpanded(true);
    EXPECT_TRUE(view().isExpanded(row(1)));
    EXPECT_TRUE(view().isExpanded(pagesRow(1)));

    // A chat that ended (id 0 again) closes normally.
    chatting.Chat->ChatId = 0;
    core().rebuildVisitorTree();
    view().collapse(row(3));
    EXPECT_FALSE(chatting.Expanded);
}

// ------------------------------------------------------- rebuilding at scale

// Rows on view are spanned at the rebuild, the rest when their parent opens:
// the tree looks exactly as when every child row was spanned.
TEST_F(VisitorTreeTest, SpansOnlyOnOpenRowsLookAsSpansOnEveryRow)
{
    createCore();
    const QStringList pages = {"http://shop.example/catalog/a-rather-long-page-address-that-runs-on.html",
                               "http://shop.example/b.html"};
    // Open with pages open, open with pages closed, closed with pages open, closed.
    addSession({.id = "a", .ip = "10.0.0.1", .pages = pages, .searchPhrase = "red shoes", .pagesExpanded = true});
    addSession({.id = "b", .ip = "10.0.0.2", .pages = pages, .pagesExpanded = false});
    addSession({.id = "c", .ip = "10.0.0.3", .pages = pages, .expanded = false, .pagesExpanded = true});
    addSession({.id = "d", .ip = "10.0.0.4", .pages = pages, .expanded = false});
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());

    const auto spanEveryChildRow = [this] {
        for (int r = 0; r < model().rowCount(); ++r) {
            for (int child = 0; child < model().rowCount(row(r)); ++child) {
                view().setFirstColumnSpanned(child, row(r), true);
                const QModelIndex childIndex = model().index(child, 0, row(r));
                for (int page = 0; page < model().rowCount(childIndex); ++page)
                    view().setFirstColumnSpanned(page, childIndex, true);
            }
        }
    };
    const auto looksAsWithSpansEverywhere = [&](const char *when) {
        const QImage shown = view().grab().toImage();
        spanEveryChildRow();
        EXPECT_EQ(shown, view().grab().toImage()) << when;
    };

    // Every row of every visitor is there, open as the sessions say.
    EXPECT_EQ(model().rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(model().rowCount(row(r)), 2);
        EXPECT_EQ(model().rowCount(pagesRow(r)), 2);
    }
    EXPECT_TRUE(view().isFirstColumnSpanned(0, pagesRow(0)));
    EXPECT_TRUE(view().isFirstColumnSpanned(1, row(1)));
    EXPECT_FALSE(view().isFirstColumnSpanned(0, row(3))); // not on view yet
    EXPECT_TRUE(view().isExpanded(pagesRow(2)));
    EXPECT_FALSE(view().isExpanded(row(2)));
    looksAsWithSpansEverywhere("after the rebuild");

    // The operator opens rows after a rebuild: their rows span at once.
    // (Another visitor makes the model start afresh, without the spans
    // set above.)
    addSession({.id = "e", .ip = "10.0.0.5", .expanded = false});
    core().rebuildVisitorTree();
    view().expand(row(2)); // its pages row was open already
    view().expand(row(3));
    view().expand(pagesRow(3));
    view().expand(pagesRow(1));
    EXPECT_TRUE(view().isFirstColumnSpanned(1, pagesRow(2)));
    EXPECT_TRUE(view().isFirstColumnSpanned(0, pagesRow(3)));
    looksAsWithSpansEverywhere("after opening rows");

    // "Expand all" and "Expand all pages" open every row in one rebuild.
    addSession({.id = "f", .ip = "10.0.0.6"});
    core().setAllExpanded(false);
    core().setAllPagesExpanded(false);
    core().setAllExpanded(true);
    core().setAllPagesExpanded(true);
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE(view().isFirstColumnSpanned(1, pagesRow(r))) << r;
    looksAsWithSpansEverywhere("after expanding all");
}

// With every row open a tree holds far more rows than the screen: rows are
// spanned as they come on screen, and look as if every row was spanned.
TEST_F(VisitorTreeTest, RowsScrolledToAreSpannedAsTheyComeOnScreen)
{
    createCore();
    for (int i = 0; i < 60; ++i) {
        addSession({.id = QStringLiteral("v%1").arg(i), .ip = QStringLiteral("10.0.1.%1").arg(i),
                    .pages = {QStringLiteral("http://shop.example/catalog/a-rather-long-page-address-%1.html").arg(i),
                              QStringLiteral("http://shop.example/b.html")},
                    .pagesExpanded = true});
    }
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().isFirstColumnSpanned(0, row(0)));
    EXPECT_FALSE(view().isFirstColumnSpanned(0, pagesRow(59))) << "not on screen yet";

    view().scrollToBottom();
    const QImage shown = view().grab().toImage();
    EXPECT_TRUE(view().isFirstColumnSpanned(1, pagesRow(59)));
    for (int r = 0; r < model().rowCount(); ++r) {
        for (int child = 0; child < model().rowCount(row(r)); ++child) {
            view().setFirstColumnSpanned(child, row(r), true);
            for (int page = 0; page < model().rowCount(model().index(child, 0, row(r))); ++page)
                view().setFirstColumnSpanned(page, model().index(child, 0, row(r)), true);
        }
    }
    EXPECT_EQ(shown, view().grab().toImage());
}

// Opening a visitor with thousands of pages spans the pages on screen at
// once, not every page (each span costs the view a persistent index).
TEST_F(VisitorTreeTest, OpeningAVisitorWithManyPagesSpansOnlyThePagesOnScreen)
{
    createCore();
    QStringList pages;
    for (int i = 0; i < 3000; ++i)
        pages.append(QStringLiteral("http://shop.example/catalog/page-%1.html").arg(i));
    addSession({.id = "many", .ip = "10.0.2.1", .pages = pages, .pagesExpanded = false});
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());
    QCoreApplication::processEvents();

    ASSERT_EQ(model().rowCount(pagesRow(0)), 3000);
    view().expand(pagesRow(0));
    ASSERT_TRUE(view().isExpanded(pagesRow(0)));
    EXPECT_TRUE(view().isFirstColumnSpanned(0, pagesRow(0)));
    EXPECT_FALSE(view().isFirstColumnSpanned(2999, pagesRow(0))) << "far below the screen";

    view().scrollToBottom();
    QCoreApplication::processEvents();
    view().grab();
    EXPECT_TRUE(view().isFirstColumnSpanned(2999, pagesRow(0)));
}

// A poll that changes nothing keeps the model's rows; the screen still
// shows every change a rebuild brings, and only what changed is repainted.
TEST_F(VisitorTreeTest, AnUnchangedListKeepsItsRowsAndTheScreenFollowsEveryChange)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

    const QRegion unchanged = repaintedRegion([this] { core().rebuildVisitorTree(); });
    EXPECT_EQ(resets.count(), 0);
    EXPECT_LE(unchanged.boundingRect().height(), view().visualRect(row(0)).height())
        << "only the focused row, if anything";
    expectScreenIsCurrent("nothing changed");

    // Texts and flags change under the same rows: no reset, those rows repaint.
    Session &second = *core().sessions().at(1);
    second.Ip = QStringLiteral("10.0.9.9");
    second.Request->Id = 5;
    const QRegion changed = repaintedRegion([this] { core().rebuildVisitorTree(); });
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(text(row(1)), "10.0.9.9 (FR)");
    EXPECT_TRUE(model().nodeData(row(1)).HasRequest);
    EXPECT_TRUE(changed.intersects(view().visualRect(row(1))));
    expectScreenIsCurrent("a visitor changed");

    // The selection moves: the colours of two sessions' rows change.
    core().selectSession(2);
    core().rebuildVisitorTree();
    expectScreenIsCurrent("another visitor selected");

    // A new page changes the rows: the model is rebuilt.
    auto page = std::make_unique<Page>();
    page->Url = QStringLiteral("http://shop.example/new.html");
    core().sessions().at(0)->Pages->Add(std::move(page));
    core().rebuildVisitorTree();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model().rowCount(pagesRow(0)), 3);
    expectScreenIsCurrent("a page added");
}

// The clock refreshes the tree twice a second: only what changed on the
// screen is painted again, the cell of a time on site that changed, the
// whole rows whose fill changed, nothing when nothing did.
TEST_F(VisitorTreeTest, TheTickPaintsOnlyWhatChangedOnTheScreen)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());
    QCoreApplication::processEvents();

    EXPECT_TRUE(repaintedRegion([this] { model().refreshTimes(); }).isEmpty()) << "nothing changed";

    core().sessions().at(1)->OnSiteTime = QStringLiteral("00:00:09");
    const QRegion time = repaintedRegion([this] { model().refreshTimes(); });
    const QRect timeCell = view().visualRect(row(1).siblingAtColumn(Model::OnSiteColumn));
    EXPECT_FALSE(time.isEmpty());
    EXPECT_TRUE(timeCell.contains(time.boundingRect())) << "only the cell of the time that changed";
    expectScreenIsCurrent("a time on site changed");

    // New colours for the odd visitors: their whole rows.
    const QRegion colours = repaintedRegion([this] { model().setAlternativeRowColour(QColor(200, 230, 200)); });
    EXPECT_TRUE(colours.contains(QRect(0, view().visualRect(row(1)).top(), view().viewport()->width(), 1)));
    EXPECT_FALSE(colours.intersects(view().visualRect(row(2))));
    expectScreenIsCurrent("new colours");
}

// The style keeps the pictures it draws (the expand buttons) by the palette
// they are drawn with: every painting gives it the same palette, so that its
// cache does not grow with every painting, and the highlight stays invisible.
TEST_F(VisitorTreeTest, EveryPaintingDrawsWithTheSamePalette)
{
    class PaletteKeys final : public QProxyStyle
    {
    public:
        void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const override
        {
            if (element == PE_IndicatorBranch) {
                keys.insert(option->palette.cacheKey());
                highlightAlpha = option->palette.color(QPalette::Active, QPalette::Highlight).alpha();
            }
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        mutable QSet<qint64> keys;
        mutable int highlightAlpha = -1;
    };
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    PaletteKeys style;
    view().setStyle(&style);
    const auto restore = qScopeGuard([this] { view().setStyle(nullptr); });
    ASSERT_NO_FATAL_FAILURE(showView());
    for (int paint = 0; paint < 3; ++paint)
        view().viewport()->repaint();
    EXPECT_EQ(style.keys.size(), 1);
    EXPECT_EQ(style.highlightAlpha, 0);

    // Another palette for the tree: one more, and only one.
    QPalette palette = view().palette();
    palette.setColor(QPalette::Base, QColor(250, 250, 240));
    view().setPalette(palette);
    for (int paint = 0; paint < 3; ++paint)
        view().viewport()->repaint();
    EXPECT_EQ(style.keys.size(), 2);
    EXPECT_EQ(style.highlightAlpha, 0);
}

// ------------------------------------------------------- the selection follows the visitor

TEST_F(VisitorTreeTest, SelectionFollowsTheVisitorWhenAnEarlierOneLeaves)
{
    createCore();
    const QList<QPair<QByteArray, QByteArray>> five = {
        {"a", "10.1.0.0"}, {"b", "10.1.0.1"}, {"c", "10.1.0.2"}, {"d", "10.1.0.3"}, {"e", "10.1.0.4"}};
    ASSERT_TRUE(applyReply("20261212100000", five));
    ASSERT_EQ(core().sessions().count(), 5);
    view().setCurrentIndex(row(3));
    ASSERT_EQ(core().selectedIndex(), 3);
    const Session *chosen = core().selectedSession();

    // "b" leaves: "d" is now at index 2, and stays the one selected.
    ASSERT_TRUE(applyReply("20261212100015", {five[0], five[2], five[3], five[4]}));
    ASSERT_EQ(core().sessions().count(), 4);
    EXPECT_EQ(core().selectedSession(), chosen);
    EXPECT_EQ(core().selectedIndex(), 2);
    EXPECT_EQ(view().currentIndex().siblingAtColumn(0), row(2));
    EXPECT_EQ(viewSelection(), QList<int>{2});
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.1.0.3");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fill(row(i)) == QColor(58, 110, 165), i == 2) << i;

    // The selected visitor leaves: the first row is selected.
    ASSERT_TRUE(applyReply("20261212100030", {five[0], five[2], five[4]}));
    EXPECT_EQ(core().selectedIndex(), 0);
    EXPECT_EQ(viewSelection(), QList<int>{0});
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.1.0.0");

    // Everyone leaves: nothing selected, the panel empty.
    ASSERT_TRUE(applyReply("20261212100045", {}));
    EXPECT_EQ(core().selectedIndex(), -1);
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "");
}

TEST_F(VisitorTreeTest, EveryRebuildRefillsThePanelForTheSelectedRow)
{
    createCore();
    addFourVisitors();
    core().rebuildVisitorTree();
    m_wiring.filled.clear();
    core().sessions().at(0)->Ip = QStringLiteral("10.9.9.9");
    core().rebuildVisitorTree();
    EXPECT_EQ(m_wiring.filled, QList<int>{0});
    EXPECT_EQ(panel().fieldText(SessionDetailPanel::SessionIp), "10.9.9.9");
}

// ------------------------------------------------------- column widths

// At its default width the IP column shows a session row whole for the
// longest IPv4 addresses with their country ("111.111.111.111 (WS)" was cut
// at the country), in the row's bold, after the expand button and the icon.
TEST_F(VisitorTreeTest, TheIpColumnFitsTheLongestAddressWithItsCountry)
{
    createCore();
    addSession({.id = "a", .ip = "111.111.111.111", .country = "WS"});
    addSession({.id = "b", .ip = "255.255.255.255", .country = "MW"});
    core().rebuildVisitorTree();
    ASSERT_NO_FATAL_FAILURE(showView());
    for (const int r : {0, 1}) {
        QStyleOptionViewItem option;
        option.initFrom(view().viewport());
        option.widget = &view();
        const QSize needed = view().itemDelegate()->sizeHint(option, row(r));
        EXPECT_LE(needed.width(), view().visualRect(row(r)).width()) << text(row(r)).toStdString();
    }
    EXPECT_EQ(view().header()->sectionSize(Model::IpColumn), view().defaultColumnWidth(Model::IpColumn));
}

TEST_F(VisitorTreeTest, ColumnWidthsLoadWithDamagedValuesFallingBack)
{
    createCore();
    view().resize(900, 400);
    view().show();
    IniFile file(m_dir.filePath(QStringLiteral("widths.ini")));
    file.writeInteger(u"VirtualStringTreeSimple", u"Count", 5);
    file.writeInteger(u"VirtualStringTreeSimple", u"0", 210);
    file.writeString(u"VirtualStringTreeSimple", u"1", QStringLiteral("wide"));
    file.writeInteger(u"VirtualStringTreeSimple", u"2", -40);
    file.writeInteger(u"VirtualStringTreeSimple", u"3", 2000000000);
    // "4" missing
    view().loadColumnWidths(file);
    QHeaderView &header = *view().header();
    EXPECT_EQ(header.sectionSize(0), 210);
    EXPECT_EQ(header.sectionSize(1), 30);
    EXPECT_EQ(header.sectionSize(2), 30);
    EXPECT_EQ(header.sectionSize(3), 80);
    // "Refer" fills the rest of the tree.
    EXPECT_EQ(header.sectionPosition(4) + header.sectionSize(4), view().viewport()->width());

    // Fewer columns counted: only those are read.
    IniFile two(m_dir.filePath(QStringLiteral("two.ini")));
    two.writeInteger(u"VirtualStringTreeSimple", u"Count", 1);
    two.writeInteger(u"VirtualStringTreeSimple", u"0", 100);
    two.writeInteger(u"VirtualStringTreeSimple", u"1", 100);
    view().loadColumnWidths(two);
    EXPECT_EQ(header.sectionSize(0), 100);
    EXPECT_EQ(header.sectionSize(1), 30);

    // A width too small to see is raised to the header's minimum.
    two.writeInteger(u"VirtualStringTreeSimple", u"0", 0);
    view().loadColumnWidths(two);
    EXPECT_EQ(header.sectionSize(0), header.minimumSectionSize());
}

TEST_F(VisitorTreeTest, ReleasingTheMouseOverTheHeaderAsksToSaveAllWidths)
{
    createCore();
    showView();
    QSignalSpy released(&view(), &VisitorTreeView::columnWidthsChanged);
    QHeaderView &header = *view().header();
    header.resizeSection(0, 175);
    header.moveSection(1, 3); // the order after dragging is not stored
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(20, header.height() / 2));
    ASSERT_EQ(released.count(), 1);

    const QString path = m_dir.filePath(QStringLiteral("config.ini"));
    {
        IniFile file(path);
        file.writeInteger(u"VirtualStringTreeSimple", u"9", 123); // a leftover key
        ASSERT_TRUE(view().saveColumnWidths(file));
    }
    IniFile saved(path);
    EXPECT_EQ(saved.readInteger(u"VirtualStringTreeSimple", u"Count", -1), 5);
    EXPECT_EQ(saved.readInteger(u"VirtualStringTreeSimple", u"0", -1), 175);
    EXPECT_EQ(saved.readInteger(u"VirtualStringTreeSimple", u"1", -1), 30);
    EXPECT_EQ(saved.readInteger(u"VirtualStringTreeSimple", u"3", -1), 80);
    EXPECT_EQ(saved.readInteger(u"VirtualStringTreeSimple", u"4", -1), header.sectionSize(4));
    EXPECT_FALSE(saved.valueExists(u"VirtualStringTreeSimple", u"9"));

    // What was saved loads back.
    header.resizeSection(0, 60);
    view().loadColumnWidths(saved);
    EXPECT_EQ(header.sectionSize(0), 175);
}
