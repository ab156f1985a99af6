// The session list window: the reload from the history, its cells, icons and
// order, the column widths, the filters, "Clear all", and the failures.

#include "session_list_fixture.h"

#include "platform/ini_file.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

namespace {

// A shared start time in the history's compact year, month, day, hour, minute and second form,
// used where the time itself doesn't matter to the test.
const QString Noon = QStringLiteral("20261212120000");

} // namespace

// Checks the window before anything is loaded: it has no parent, a fixed starting size and the
// filter controls with their captions, and its model has four columns, the first with no heading.
TEST_F(SessionListFixture, WindowIsATopLevelSessionListWithItsControls)
{
    SessionListWindow &list = form();
    EXPECT_EQ(list.windowTitle(), "Session list");
    EXPECT_TRUE(list.isWindow());
    EXPECT_EQ(list.parentWidget(), nullptr);
    EXPECT_EQ(list.size(), QSize(712, 579));
    EXPECT_EQ(control<QCheckBox>(&list, "chkShowAfter")->text(), "Show sessions after");
    EXPECT_EQ(control<QCheckBox>(&list, "chkShowBefore")->text(), "Show sessions before");
    EXPECT_EQ(control<QCheckBox>(&list, "chkChatOnly")->text(), "Show sessions with chat only");
    EXPECT_EQ(control<QPushButton>(&list, "btnApply")->text(), "Apply");
    EXPECT_EQ(control<QPushButton>(&list, "btnClearAll")->text(), "Clear all");
    // Both date pickers start without a value, so their display text is the placeholder rather
    // than a date.
    for (const char *picker : {"dtpAfter", "dtpBefore"})
        EXPECT_EQ(control<QDateTimeEdit>(&list, picker)->text(), "(none)") << picker;

    const QAbstractItemModel *model = tree()->model();
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "IP or Chat Name");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Refer");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Started on");
    EXPECT_EQ(tree()->objectName(), "sessionTable");
    EXPECT_EQ(tree()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(tree()->horizontalHeader()->stretchLastSection());
}

// With no stored sessions, showing the window and "Clear all" both work without raising any
// message box.
TEST_F(SessionListFixture, EmptyHistoryShowsNoRowsAndClearAllSucceeds)
{
    SessionListWindow &list = form();
    list.show();
    EXPECT_EQ(rowCount(), 0);
    list.clearAllClick();
    EXPECT_EQ(rowCount(), 0);
    // m_boxes records every message box the window raises, so an empty list means no error and no
    // confirmation was shown.
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// The history is read on show, not at construction; rows come out in reverse order of storage, and
// each row's RowIndexRole keeps its position in the query result.
TEST_F(SessionListFixture, ShowingReloadsNewestFirstWithTheirCells)
{
    addSession("10.0.0.1", "s1", "20261212080000", "example.com");
    addSession("10.0.0.2", "s2", "20261212000000", "Direct request");
    addSession("10.0.0.3", "s3", "20261212093015", "");
    // linkChat ties a chat id and name to a session by its id and start time; the second link has
    // an empty name but still a chat id.
    linkChat(7, "Ann Lee", "s2", "20261212000000");
    linkChat(8, "", "s3", "20261212093015");

    SessionListWindow &list = form();
    EXPECT_EQ(rowCount(), 0) << "nothing is read before the window is shown";
    list.show();

    ASSERT_EQ(rowCount(), 3);
    // The last stored first; Index is the position in the query's result.
    EXPECT_EQ(names(), QStringList({"10.0.0.3", "(Ann Lee) 10.0.0.2", "10.0.0.1"}));
    // Row 0 is the last stored session, so its position in the query is 2, row 1 has 1 and row 2
    // has 0: the index counts from the oldest.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(cell(row, 0, SessionListModel::RowIndexRole).toInt(), 2 - row);
    EXPECT_EQ(text(0, 2), "");
    EXPECT_EQ(text(1, 2), "Direct request");
    EXPECT_EQ(text(2, 2), "example.com");
    EXPECT_EQ(text(0, 3), "12 Dec 2026 09:30:15");
    // Only a time of exactly midnight is shortened to the date; 08:00:00 keeps its time part.
    EXPECT_EQ(text(1, 3), "12 Dec 2026") << "midnight shows the date alone";
    EXPECT_EQ(text(2, 3), "12 Dec 2026 08:00:00");
    EXPECT_EQ(text(0, 0), "");

    // The icon marks the rows with a chat id, a nameless chat included.
    EXPECT_FALSE(cell(0, 0, Qt::DecorationRole).isNull());
    EXPECT_FALSE(cell(1, 0, Qt::DecorationRole).isNull());
    EXPECT_TRUE(cell(2, 0, Qt::DecorationRole).isNull());
    // The nameless chat still carries its id 8, and a session without a chat reports 0; the id,
    // not the name, decides the icon.
    EXPECT_EQ(cell(0, 0, SessionListModel::ChatIdRole).toInt(), 8);
    EXPECT_EQ(cell(2, 0, SessionListModel::ChatIdRole).toInt(), 0);
}

// A chat name stored in form-encoded style is decoded for display: plus signs become blanks and
// percent escapes become their characters.
TEST_F(SessionListFixture, ChatNameStoredWithPlusShowsBlanks)
{
    addSession("10.0.0.1", "s1", Noon);
    // As an older version stored it: the blanks as "+", a quote as "%22".
    m_core->database().updateChatLink(3, "Mary+Ann+%22M%22", "s1", Noon);
    form().show();
    EXPECT_EQ(text(0, 1), "(Mary Ann \"M\") 10.0.0.1");
}

// The core derives an hour offset from the service timestamp in a reply and the local clock, and
// the list adds that offset to every stored start time.
TEST_F(SessionListFixture, StartTimeIsShownInLocalTime)
{
    // The service's clock is three hours behind the operator's.
    m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(12, 0)));
    // The reply's timestamp is 09:00 while the local clock reads 12:00, so hourOffset becomes 3.
    m_core->processReply("<bql><ts>20261212090000</ts></bql>");
    ASSERT_EQ(m_core->hourOffset(), 3);
    // 22:59:59 service time plus three hours crosses midnight into the next day and shows as
    // 01:59:59.
    addSession("10.0.0.1", "s1", "20261212225959");
    // 21:00 plus three hours lands exactly on midnight, so this cell shows only the date.
    addSession("10.0.0.2", "s2", "20261212210000");
    form().show();
    EXPECT_EQ(text(0, 3), "13 Dec 2026") << "09:00 service time is midnight here";
    EXPECT_EQ(text(1, 3), "13 Dec 2026 01:59:59");
}

// The 300-character refer text and the 256-character chat name are each cut to 255 before display;
// the parentheses and IP are added after the cut, so the name cell is longer than 255 in total.
TEST_F(SessionListFixture, LongCellsAreCutAt255Characters)
{
    addSession("10.0.0.1", "s1", Noon, QString(300, QLatin1Char('r')));
    linkChat(4, QString(256, QLatin1Char('n')), "s1", Noon);
    form().show();
    EXPECT_EQ(text(0, 2), QString(255, QLatin1Char('r')));
    EXPECT_EQ(text(0, 1), "(" + QString(255, QLatin1Char('n')) + ") 10.0.0.1");
}

// cutCell keeps at most 255 UTF-16 units but never keeps half a surrogate pair: after 254 'a's the
// pair would need units 255 and 256, so both go; after 253 'a's it fits in units 254 and 255 and
// stays.
TEST(SessionListModelTest, ACutNeverSplitsACharacter)
{
    const QString pair = QStringLiteral("\U0001F600");
    EXPECT_EQ(SessionListModel::cutCell(QString(254, 'a') + pair + "b"), QString(254, 'a'));
    EXPECT_EQ(SessionListModel::cutCell(QString(253, 'a') + pair + "b"), QString(253, 'a') + pair);
    // A string of exactly 255 units comes back unchanged.
    EXPECT_EQ(SessionListModel::cutCell(QString(255, 'a')), QString(255, 'a'));
}

// Widths are read from the ReportVSTHeader section, keyed by column number; a negative value
// counts as damaged and that column falls back to DefaultColumnWidths.
TEST_F(SessionListFixture, ColumnWidthsComeFromConfigMissingOrDamagedKeysGiveTheDefaults)
{
    ASSERT_NO_FATAL_FAILURE(createCore("[ReportVSTHeader]\r\nCount=4\r\n0=30\r\n1=131\r\n2=-7\r\n"));
    SessionListWindow &list = form();
    list.show();
    const QHeaderView *header = tree()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 30);
    EXPECT_EQ(header->sectionSize(1), 131);
    EXPECT_EQ(header->sectionSize(2), SessionListWindow::DefaultColumnWidths[2]) << "a damaged width";

    // Every reload reads them again.
    m_core->config().writeInteger(u"ReportVSTHeader", u"1", 140);
    list.applyClick();
    EXPECT_EQ(header->sectionSize(1), 140);
    // Once the section is erased, every column reverts to its default width.
    m_core->config().eraseSection(u"ReportVSTHeader");
    list.applyClick();
    EXPECT_EQ(header->sectionSize(0), SessionListWindow::DefaultColumnWidths[0]);
    EXPECT_EQ(header->sectionSize(1), SessionListWindow::DefaultColumnWidths[1]);
}

// Releasing the mouse on the header saves all four widths; the section is cleared first, so the
// stale key 8 left from a Count of 9 disappears and Count becomes 4.
TEST_F(SessionListFixture, MouseReleaseOnTheHeaderWritesTheSectionWhole)
{
    ASSERT_NO_FATAL_FAILURE(createCore("[ReportVSTHeader]\r\nCount=9\r\n8=77\r\n"));
    SessionListWindow &list = form();
    list.show();
    QHeaderView *header = tree()->horizontalHeader();
    header->resizeSection(0, 34);
    header->resizeSection(1, 160);
    header->resizeSection(2, 90);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(5, 5));

    // The file is read back from disk, so the widths must have been written out, not only held in
    // the config object.
    const IniFile written(QDir(m_dir.path()).filePath("config.ini"));
    EXPECT_EQ(written.readInteger(u"ReportVSTHeader", u"Count", -1), 4);
    EXPECT_EQ(written.readInteger(u"ReportVSTHeader", u"0", -1), 34);
    EXPECT_EQ(written.readInteger(u"ReportVSTHeader", u"1", -1), 160);
    EXPECT_EQ(written.readInteger(u"ReportVSTHeader", u"2", -1), 90);
    EXPECT_EQ(written.readInteger(u"ReportVSTHeader", u"3", -1), header->sectionSize(3));
    EXPECT_FALSE(written.valueExists(u"ReportVSTHeader", u"8")) << "the section is erased first";

    // The next window reads them back.
    m_form.reset();
    form().show();
    EXPECT_EQ(tree()->horizontalHeader()->sectionSize(1), 160);
    EXPECT_EQ(tree()->horizontalHeader()->sectionSize(2), 90);
}

// "Clear all" deletes the sessions and the chat transcript, then reloads an empty list, without
// asking for confirmation.
TEST_F(SessionListFixture, ClearAllEmptiesTheHistoryAndTheList)
{
    addSession("10.0.0.1", "s1", Noon);
    addSession("10.0.0.2", "s2", Noon);
    linkChat(5, "Ann", "s2", Noon);
    addPhrase(5, "Ann", "hello", "20261212120100");
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 2);

    QTest::mouseClick(control<QPushButton>(&list, "btnClearAll"), Qt::LeftButton);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(m_core->database().sessionList().rowCount(), 0);
    EXPECT_EQ(m_core->database().transcript(5).rowCount(), 0);
    // A transaction depth of zero shows that the grouped deletes were not left pending.
    EXPECT_EQ(m_core->database().transactionDepth(), 0);
}

// "Clear all" while a visitor is still chatting: the visitor's session is
// stored again at once, linked to its chat, so that the lines the next reply
// stores again can be reached from the list; a visitor who has left is gone.
TEST_F(SessionListFixture, ClearAllStoresALiveChatsSessionAgain)
{
    // The reply describes one live visitor with session id v, chat id 7 and one phrase; processing
    // it stores the session, links the chat and records the phrase.
    const QByteArray reply =
        "<bql><ts>20261212090000</ts><ss><sn>v<sid>v</sid><ip>10.0.0.9</ip><ts>20261212085900</ts>"
        "<chat><authors><author><id>0</id><name>Ann</name></author></authors><name>Ann</name><id>7</id>"
        "<phrases><phrase><author>0</author><ts>20261212090001</ts><text>hello</text></phrase></phrases>"
        "</chat></sn></ss></bql>";
    addSession("10.0.0.1", "gone", Noon);
    ASSERT_TRUE(m_core->processReply(reply));
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 2);

    // After the clear, only the live visitor's session comes back, linked again to chat 7, while
    // its transcript stays empty until the next reply.
    QTest::mouseClick(control<QPushButton>(&list, "btnClearAll"), Qt::LeftButton);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(names(), QStringList{QStringLiteral("(Ann) 10.0.0.9")});
    EXPECT_EQ(m_core->database().transcript(7).rowCount(), 0);
    EXPECT_EQ(m_core->database().transactionDepth(), 0);

    // Processing the same reply again stores the phrase again but no second session, and
    // double-clicking the row opens that chat's transcript with the new line.
    ASSERT_TRUE(m_core->processReply(reply));
    list.hide();
    list.show();
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(m_core->database().sessionList().rowCount(), 1) << "stored once";
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    EXPECT_EQ(m_core->database().transcript(7).rowCount(), 1);
}

// With the database closed, a reload raises one error box with the database's message and keeps
// the rows already loaded; "Clear all" fails the same way and reports it again.
TEST_F(SessionListFixture, AFailingReloadIsShownAndLeavesTheRows)
{
    addSession("10.0.0.1", "s1", Noon);
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 1);

    m_core->database().close();
    list.applyClick();
    ASSERT_EQ(m_boxes.ofKind("error").size(), 1);
    EXPECT_EQ(m_boxes.boxes.at(0).text, "Database is not open");
    // The old row is still listed, so the model's rows are replaced only after a successful read.
    EXPECT_EQ(names(), QStringList({"10.0.0.1"}));

    list.clearAllClick();
    EXPECT_EQ(m_boxes.ofKind("error").size(), 2);
    EXPECT_EQ(rowCount(), 1);
}

// The poll asks for a reload at every chat of every reply: a history that
// keeps failing is reported once, and again only after it has worked.
TEST_F(SessionListFixture, AFailingReloadForThePollIsShownOncePerRunOfFailures)
{
    addSession("10.0.0.1", "s1", Noon);
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 1);

    m_core->database().close();
    // Three poll-triggered reloads in a row raise only the first error box.
    for (int poll = 0; poll < 3; ++poll)
        list.reloadAfterHistoryChange();
    ASSERT_EQ(m_boxes.ofKind("error").size(), 1);
    EXPECT_EQ(m_boxes.boxes.at(0).text, "Database is not open");
    EXPECT_EQ(rowCount(), 1);
    // The operator's own reload always tells.
    list.applyClick();
    EXPECT_EQ(m_boxes.ofKind("error").size(), 2);

    // Reopening the database and reloading successfully ends the run of failures, so the next
    // failing poll reload reports again, and the failure after it stays silent: three boxes in
    // all.
    m_core->database().open(m_core->paths().databaseFile());
    addSession("10.0.0.2", "s2", Noon);
    list.reloadAfterHistoryChange();
    EXPECT_EQ(rowCount(), 2);
    m_core->database().close();
    list.reloadAfterHistoryChange();
    list.reloadAfterHistoryChange();
    EXPECT_EQ(m_boxes.ofKind("error").size(), 3);
}

// A reload issued while a Transaction guard is open reads through the same database, sees the
// uncommitted session and leaves the guard open for the caller to commit.
TEST_F(SessionListFixture, ReloadInsideTheCoresOwnTransactionSeesItsWrites)
{
    // The poll's chat link update asks for a reload while its reply's
    // writes are still one open transaction.
    SessionListWindow &list = form();
    HistoryDatabase::Transaction group(m_core->database());
    addSession("10.0.0.1", "s1", Noon);
    list.reloadSessionList();
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(group.isOpen());
    group.commit();
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// The focus follows the session, not the row number: the new session enters at row 0, so the
// focused one moves from row 1 to row 2 and stays current and selected.
TEST_F(SessionListFixture, ReloadKeepsTheFocusedRow)
{
    addSession("10.0.0.1", "s1", Noon);
    addSession("10.0.0.2", "s2", Noon);
    SessionListWindow &list = form();
    list.show();
    tree()->setCurrentIndex(tree()->model()->index(1, 1)); // 10.0.0.1, position 0

    addSession("10.0.0.3", "s3", Noon);
    list.reloadSessionList(); // as the poll asks for it
    ASSERT_EQ(rowCount(), 3);
    EXPECT_EQ(tree()->currentIndex().row(), 2);
    EXPECT_EQ(text(tree()->currentIndex().row(), 1), "10.0.0.1");
    EXPECT_TRUE(tree()->selectionModel()->isRowSelected(2, {}));

    // Once the focused session has been deleted there is nothing to keep, and the current index
    // becomes invalid.
    list.clearAllClick();
    EXPECT_FALSE(tree()->currentIndex().isValid());
}

// Sorting uses raw values rather than the shown text, and each row keeps its own chat id and row
// index, so a double-click after sorting opens the clicked session's transcript.
TEST_F(SessionListFixture, HeaderClickSortsByRawValuesAndDoubleClickFollowsTheRow)
{
    addSession("10.0.0.1", "s1", "20261210100000");
    addSession("10.0.0.2", "s2", "20261209230000");
    addSession("10.0.0.3", "s3", "20261212090000");
    linkChat(6, "Bob", "s2", "20261209230000");
    form().show();
    EXPECT_EQ(names(), QStringList({"10.0.0.3", "(Bob) 10.0.0.2", "10.0.0.1"}));

    // By time: as text "9 Dec" would come after "10 Dec".
    tree()->sortByColumn(SessionListModel::StartedOnColumn, Qt::AscendingOrder);
    // Ascending by start time puts the oldest session first, which is the chat row.
    EXPECT_EQ(names(), QStringList({"(Bob) 10.0.0.2", "10.0.0.1", "10.0.0.3"}));
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0)->ChatId, 6);
    // RowIndex 1 is the chat row's position in the unsorted query result, not its sorted row 0.
    EXPECT_EQ(transcript(0)->RowIndex, 1);
}

// Sorting compares the rows' raw values as they are held, and with folded
// keys for texts: the order is the one of comparing the raw values, texts
// without regard to case, ties in the order of the rows.
TEST(SessionListSortTest, OrdersAsTheRawValuesCompare)
{
    // The texts mix letter case, accented letters, letters with special case forms, characters
    // beyond the basic plane, private-use and replacement characters, an empty string, embedded
    // nulls and exact duplicates.
    const QStringList texts = {QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("ALPHA2"),
                               QStringLiteral("\u00e9lan"), QStringLiteral("\u00c9lan"), QStringLiteral("zeta"),
                               QStringLiteral("Zeta"), QStringLiteral("\u00df"), QStringLiteral("SS"),
                               QStringLiteral("\u01c5x"), QStringLiteral("\u01c6x"), QString(),
                               QStringLiteral("\U00010400"), QStringLiteral("\U00010428a"), QStringLiteral("\ufffd"),
                               QStringLiteral("\ue000"), QStringLiteral("\u0130"), QStringLiteral("i"),
                               QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.10"), QStringLiteral("alpha"),
                               QStringLiteral("ab"), QStringLiteral("ab\u0000c"), QStringLiteral("AB\u0000"),
                               QStringLiteral("Direct request"), QStringLiteral("direct request")};
    // Every third row gets a chat name, IPs run through the texts backwards and refer texts
    // forwards, chat ids cycle through five values and start times over four days, so every column
    // has ties.
    QList<SessionListNode> rows;
    for (int i = 0; i < texts.size(); ++i) {
        SessionListNode node;
        node.RowId = 100 - i;
        node.Index = i;
        node.ChatId = (i * 7) % 5;
        node.Cells[SessionListNode::ChatNameCell] = i % 3 == 0 ? texts.at(i) : QString();
        node.Cells[SessionListNode::IpCell] = texts.at(texts.size() - 1 - i);
        node.Cells[SessionListNode::ReferCell] = texts.at(i);
        node.StartedOn = DateTime::fromDateAndTime(QDate(2026, 12, 1 + i % 4), QTime(10, 0));
        rows.append(node);
    }
    SessionListModel model{QIcon()};
    model.setRows(rows);
    // A QSortFilterProxyModel sorting by RawValueRole without regard to case gives the order that
    // SessionListSorter is expected to match.
    QSortFilterProxyModel reference;
    reference.setSourceModel(&model);
    reference.setSortRole(SessionListModel::RawValueRole);
    reference.setSortCaseSensitivity(Qt::CaseInsensitive);
    SessionListSorter sorter(&model);
    // The order is read through RowIndexRole, which names each source row whatever its shown
    // position.
    const auto order = [](const QAbstractItemModel &sorted) {
        QList<int> indexes;
        for (int row = 0; row < sorted.rowCount(); ++row)
            indexes.append(sorted.index(row, 0).data(SessionListModel::RowIndexRole).toInt());
        return indexes;
    };
    // Every column is checked in both directions against the reference.
    for (int column = 0; column < SessionListModel::ColumnCount; ++column) {
        for (const Qt::SortOrder way : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            reference.sort(column, way);
            sorter.sort(column, way);
            EXPECT_EQ(order(sorter), order(reference)) << column << " " << way;
        }
    }
}

// ---- painting

TEST_F(SessionListFixture, SelectedRowsAreFilledAndChatRowsShowTheIcon)
{
    // The view paints its own row fill and icon: the selected row stays filled in every column
    // even when the tree lacks the focus, and only chat rows show the icon.
    addSession("10.0.0.1", "s1", Noon);
    addSession("10.0.0.2", "s2", Noon);
    linkChat(9, "Ann", "s2", Noon);
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 2);
    tree()->setCurrentIndex(tree()->model()->index(1, 1)); // the session without a chat
    // Another widget has the focus: the fill stays.
    control<QPushButton>(&list, "btnApply")->setFocus();

    // The viewport is grabbed into an image, and pixels are sampled relative to each cell's
    // top-left corner.
    const QImage image = tree()->viewport()->grab().toImage();
    const auto pixelIn = [&](int row, int column, QPoint offset) {
        const QRect rect = tree()->visualRect(tree()->model()->index(row, column));
        return image.pixelColor(rect.topLeft() + offset);
    };
    // Every row is painted 25 pixels high.
    EXPECT_EQ(tree()->visualRect(tree()->model()->index(0, 1)).height(), 25);
    EXPECT_EQ(pixelIn(0, 0, QPoint(12, 12)), IconColour) << "chat row: icon at 4,4";
    EXPECT_NE(pixelIn(1, 0, QPoint(12, 12)), IconColour) << "no chat: no icon";
    EXPECT_EQ(pixelIn(1, 0, QPoint(40, 2)), SessionListWindow::SelectedFill);
    EXPECT_EQ(pixelIn(1, 2, QPoint(40, 2)), SessionListWindow::SelectedFill);
    // The unselected chat row is not filled, so the fill follows the selection alone.
    EXPECT_NE(pixelIn(0, 2, QPoint(40, 2)), SessionListWindow::SelectedFill);
}

// ---- the filters

struct FilterCase
{
    // Also used as the suffix of the instantiated test's name.
    const char *name;
    bool after;
    // Given to the picker only when valid; an invalid value leaves the picker as it was.
    QDateTime afterValue;
    bool before;
    QDateTime beforeValue;
    bool chatOnly;
    // Expected IPs in shown order, newest first.
    QStringList shown;
};

// Parameterised fixture, so each FilterCase runs on a freshly set up history.
class ReportFilterTest : public SessionListFixture, public ::testing::WithParamInterface<FilterCase>
{
};

// Three sessions on consecutive days at different times, only the middle one with a chat; each
// case sets the boxes and pickers, clicks Apply and compares the listed names.
TEST_P(ReportFilterTest, ApplyShowsTheRowsTheTickedFiltersLetThrough)
{
    const FilterCase &c = GetParam();
    addSession("10.0.0.1", "s1", "20261210080000");
    addSession("10.0.0.2", "s2", "20261211120000");
    addSession("10.0.0.3", "s3", "20261212180000");
    linkChat(4, "", "s2", "20261211120000");
    SessionListWindow &list = form();
    list.show();
    ASSERT_EQ(rowCount(), 3);

    control<QCheckBox>(&list, "chkShowAfter")->setChecked(c.after);
    if (c.afterValue.isValid())
        control<QDateTimeEdit>(&list, "dtpAfter")->setDateTime(c.afterValue);
    control<QCheckBox>(&list, "chkShowBefore")->setChecked(c.before);
    if (c.beforeValue.isValid())
        control<QDateTimeEdit>(&list, "dtpBefore")->setDateTime(c.beforeValue);
    control<QCheckBox>(&list, "chkChatOnly")->setChecked(c.chatOnly);
    QTest::mouseClick(control<QPushButton>(&list, "btnApply"), Qt::LeftButton);

    EXPECT_EQ(names(), c.shown);
    // Positions stay those of the whole history.
    for (int row = 0; row < rowCount(); ++row)
        EXPECT_EQ(cell(row, 0, SessionListModel::RowIndexRole).toInt(), text(row, 1).right(1).toInt() - 1);
}

// The middle session's exact start time, used to show that both bounds include their own time.
const QDateTime Dec11Noon(QDate(2026, 12, 11), QTime(12, 0));
const QDateTime Dec12(QDate(2026, 12, 12), QTime(0, 0));

// Unticked boxes ignore their pickers' values; a chat-only filter over a range with no chat
// session gives an empty list; with both boxes ticked but both pickers at the early date, every
// row is let through.
INSTANTIATE_TEST_SUITE_P(
    Filters, ReportFilterTest,
    ::testing::Values(
        FilterCase{"NoneTicked", false, Dec12, false, Dec12, false, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},
        FilterCase{"ChatOnly", false, {}, false, {}, true, {"10.0.0.2"}},
        FilterCase{"AfterIncludesItsOwnTime", true, Dec11Noon, false, {}, false, {"10.0.0.3", "10.0.0.2"}},
        FilterCase{"BeforeIncludesItsOwnTime", false, {}, true, Dec11Noon, false, {"10.0.0.2", "10.0.0.1"}},
        FilterCase{"Between", true, QDateTime(QDate(2026, 12, 11), QTime(0, 0)), true, Dec12, false, {"10.0.0.2"}},
        FilterCase{"BetweenAndChatOnly", true, Dec12, true, Dec12.addDays(1), true, {}},
        FilterCase{"TickedButNone", true, QDateTime(QDate(2000, 1, 1), QTime(0, 0)), true,
                   QDateTime(QDate(2000, 1, 1), QTime(0, 0)), false, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

// Ticking a filter whose picker holds no date sets it to midnight today; the date is read before
// and after the tick so that a change of day in between doesn't fail the test.
TEST_F(SessionListFixture, TickingAFilterWithNoDateStartsItAtToday)
{
    SessionListWindow &list = form();
    auto *picker = control<QDateTimeEdit>(&list, "dtpAfter");
    const QDate first = QDate::currentDate();
    control<QCheckBox>(&list, "chkShowAfter")->setChecked(true);
    const QDate last = QDate::currentDate();
    EXPECT_TRUE(picker->date() == first || picker->date() == last);
    EXPECT_EQ(picker->time(), QTime(0, 0));
    EXPECT_NE(picker->text(), "(none)");
    // currentFilter then carries a non-null lower bound.
    EXPECT_FALSE(list.currentFilter().after.isNull());
}
