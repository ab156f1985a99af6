// The session list over a history larger than one reading step: it shows the
// rows of the whole session list query, read backwards, whatever the steps;
// it is brought up to date once after a poll reply and not while hidden; an
// update changes only the rows that changed.

#include "session_list_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// A row as the operator sees it.
struct ShownRow
{
    int index = 0;
    QString name;
    QString refer;
    QString startedOn;
    int chatId = 0;
    bool operator==(const ShownRow &) const = default;
};

void PrintTo(const ShownRow &row, std::ostream *os)
{
    *os << row.index << " [" << row.name.toStdString() << "] [" << row.refer.toStdString() << "] ["
        << row.startedOn.toStdString() << "] " << row.chatId;
}

QString startOf(int n)
{
    // One session a minute from 08:00, across midnight for larger histories.
    const DateTime start = DateTime::fromDateAndTime(QDate(2026, 12, 11), QTime(8, 0)).addSecs(qint64(n) * 60);
    return DateTimeToTimestamp(start, 0);
}

class LoadingTest : public SessionListFixture
{
protected:
    // Session s<n> at 10.<n>, every third with a chat (named for one in two
    // of those), in one transaction as a busy poll would write them.
    void addHistory(int from, int to)
    {
        HistoryDatabase::Transaction group(m_core->database());
        for (int n = from; n < to; ++n)
            addNumberedSession(n);
        group.commit();
    }
    void addNumberedSession(int n)
    {
        const QString id = QStringLiteral("s%1").arg(n);
        addSession(QStringLiteral("10.0.%1.%2").arg(n / 256).arg(n % 256), id, startOf(n),
                   n % 4 == 0 ? QStringLiteral("Direct request") : QStringLiteral("ref%1.example").arg(n));
        if (n % 3 == 0)
            linkChat(1000 + n, n % 2 == 0 ? QStringLiteral("Visitor %1").arg(n) : QString(), id, startOf(n));
    }

    // What the window showed before it read in steps: the whole session list
    // query, walked from its last row to its first.
    QList<ShownRow> wholeQueryRows(bool chatOnly = false)
    {
        const QueryResult result = m_core->database().sessionList();
        const int offset = m_core->hourOffset();
        QList<ShownRow> rows;
        for (int row = result.rowCount() - 1; row >= 0; --row) {
            ShownRow shown;
            shown.index = row;
            const QString name = UrlDecode(result.text(row, u"Chatname"));
            const QString ip = result.text(row, u"IP");
            shown.name = name.isEmpty() ? ip : "(" + name + ") " + ip;
            shown.refer = result.text(row, u"S_refer");
            shown.startedOn = serviceTimeAsLocalText(TimestampToDateTime(result.text(row, u"S_timestamp"), 0), offset);
            shown.chatId = int(result.integer(row, u"Chatid"));
            if (!chatOnly || shown.chatId != 0)
                rows.append(shown);
        }
        return rows;
    }

    QList<ShownRow> shownRows() const
    {
        QList<ShownRow> rows;
        for (int row = 0; row < rowCount(); ++row) {
            rows.append({cell(row, 0, SessionListModel::RowIndexRole).toInt(), text(row, SessionListModel::NameColumn),
                         text(row, SessionListModel::ReferColumn), text(row, SessionListModel::StartedOnColumn),
                         cell(row, 0, SessionListModel::ChatIdRole).toInt()});
        }
        return rows;
    }

    SessionListWindow &steppedForm(int firstRows, int stepRows)
    {
        m_options.firstLoadRows = firstRows;
        m_options.loadStepRows = stepRows;
        return form();
    }

    // Runs the event loop until the window has read every step (a hang guard
    // of seconds; the steps themselves take milliseconds).
    static void finishLoading(SessionListWindow &list)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading() && !list.reloadPending(); }, 20000));
    }
};

struct StepCase
{
    const char *name;
    int firstRows;
    int stepRows;
};

class SteppedReadTest : public LoadingTest, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(SteppedReadTest, ShowsTheRowsOfTheWholeQueryNewestFirst)
{
    const StepCase &c = GetParam();
    constexpr int Sessions = 257;
    addHistory(0, Sessions);
    SessionListWindow &list = steppedForm(c.firstRows, c.stepRows);
    list.show();

    // The first rows are there at once; the rest come while the program runs on.
    EXPECT_EQ(rowCount(), std::min(c.firstRows, Sessions));
    EXPECT_EQ(list.isLoading(), c.firstRows < Sessions);
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows());
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(m_core->database().transactionDepth(), 0);

    // A filter applies to every step.
    control<QCheckBox>(&list, "chkChatOnly")->setChecked(true);
    list.applyClick();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows(true));
}

INSTANTIATE_TEST_SUITE_P(Steps, SteppedReadTest,
                         ::testing::Values(StepCase{"OneRowAtATime", 1, 1}, StepCase{"SmallSteps", 7, 50},
                                           StepCase{"StepsEndingExactly", 57, 100},
                                           StepCase{"AllAtOnce", 300, 2000}),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

TEST_F(LoadingTest, EmptyHistoryAndASingleRowNeedNoStep)
{
    SessionListWindow &list = steppedForm(1, 1);
    list.show();
    EXPECT_FALSE(list.isLoading());
    EXPECT_EQ(rowCount(), 0);
    addHistory(0, 1);
    list.reloadSessionList();
    EXPECT_FALSE(list.isLoading());
    EXPECT_EQ(shownRows(), wholeQueryRows());
}

TEST_F(LoadingTest, RowsChangedDuringAReadAreRightAfterTheNextUpdate)
{
    addHistory(0, 40);
    SessionListWindow &list = steppedForm(10, 10);
    list.show();
    ASSERT_EQ(rowCount(), 10);

    // While the rest is read, the poll records a new visitor and two chats:
    // one on a row already shown, one on a row not read yet.
    addNumberedSession(40);
    linkChat(777, "Early", "s35", startOf(35));
    linkChat(778, "Late", "s2", startOf(2));
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    QList<ShownRow> shown = shownRows();
    ASSERT_EQ(shown.size(), 40) << "a row stored after the read began belongs to the next one";
    EXPECT_EQ(shown.at(4).name, "10.0.0.35") << "read before the chat was recorded";
    EXPECT_EQ(shown.at(37).name, "(Late) 10.0.0.2") << "read after";

    list.historyChanged();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows());
}

TEST_F(LoadingTest, TheOperatorsFocusedRowIsKeptByAnUpdateAndAReplacement)
{
    addHistory(0, 120);
    SessionListWindow &list = steppedForm(25, 25);
    list.resize(712, 579);
    list.show();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    const QModelIndex focused = tree()->model()->index(80, SessionListModel::NameColumn);
    tree()->setCurrentIndex(focused);
    tree()->scrollTo(focused, QAbstractItemView::PositionAtTop);
    const QString focusedName = text(80, SessionListModel::NameColumn);
    QSignalSpy resets(tree()->model(), &QAbstractItemModel::modelReset);

    // An update: two new visitors on top and a chat recorded further down.
    addHistory(120, 122);
    linkChat(999, "Zed", "s10", startOf(10));
    list.reloadAfterHistoryChange();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows());
    EXPECT_EQ(resets.count(), 0) << "only the rows that changed change";
    EXPECT_EQ(tree()->currentIndex().row(), 82);
    EXPECT_EQ(text(tree()->currentIndex().row(), SessionListModel::NameColumn), focusedName);
    EXPECT_TRUE(tree()->selectionModel()->isRowSelected(82, {}));

    // "Apply" reads the rows afresh, and puts the focus back when its row comes.
    list.applyClick();
    EXPECT_TRUE(list.isLoading());
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows());
    EXPECT_EQ(text(tree()->currentIndex().row(), SessionListModel::NameColumn), focusedName);
    EXPECT_TRUE(tree()->selectionModel()->isRowSelected(tree()->currentIndex().row(), {}));
    EXPECT_GT(tree()->verticalScrollBar()->value(), 0) << "scrolled back to where the operator was";
}

TEST_F(LoadingTest, OneUpdateAfterAReplyNoneWhileHidden)
{
    addHistory(0, 5);
    SessionListWindow &list = form();
    // Hidden (never opened): the history changes cost the list nothing.
    for (int chat = 0; chat < 10; ++chat)
        list.historyChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.reloadCount(), 0);
    EXPECT_FALSE(list.reloadPending());
    EXPECT_EQ(rowCount(), 0);

    // Showing reads it.
    list.show();
    EXPECT_EQ(list.reloadCount(), 1);
    EXPECT_EQ(shownRows(), wholeQueryRows());

    // Shown: every chat of a reply tells, the list is brought up to date
    // once, when the reply is through.
    addHistory(5, 7);
    for (int chat = 0; chat < 10; ++chat)
        list.historyChanged();
    EXPECT_EQ(list.reloadCount(), 1) << "not while the reply is being read";
    EXPECT_TRUE(list.reloadPending());
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(list.reloadCount(), 2);
    EXPECT_EQ(shownRows(), wholeQueryRows());

    // Hidden again: nothing until it is shown.
    list.hide();
    addHistory(7, 8);
    list.historyChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.reloadCount(), 2);
    list.show();
    EXPECT_EQ(list.reloadCount(), 3);
    EXPECT_EQ(shownRows(), wholeQueryRows());
}

TEST_F(LoadingTest, AnUpdateAskedForDuringARead)
{
    addHistory(0, 60);
    SessionListWindow &list = steppedForm(10, 10);
    list.show();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    const int reloads = list.reloadCount();

    addHistory(60, 61);
    // A filter ticked since the last read: the update reads the whole history.
    control<QCheckBox>(&list, "chkChatOnly")->setChecked(true);
    list.reloadAfterHistoryChange();
    ASSERT_TRUE(list.isLoading());
    // The next reply's change comes while that update reads: it follows it
    // rather than starting it again.
    addHistory(61, 62);
    list.reloadAfterHistoryChange();
    list.reloadAfterHistoryChange();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(list.reloadCount(), reloads + 2);
    EXPECT_EQ(shownRows(), wholeQueryRows(true));
}

TEST_F(LoadingTest, AStepThatFailsIsShownOnceAndKeepsWhatWasShown)
{
    addHistory(0, 30);
    SessionListWindow &list = steppedForm(10, 10);
    list.show();
    ASSERT_EQ(rowCount(), 10);
    const QList<ShownRow> firstRows = shownRows();

    m_core->database().close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading(); }, 20000));
    ASSERT_EQ(m_boxes.ofKind("error").size(), 1);
    EXPECT_EQ(m_boxes.boxes.at(0).text, "Database is not open");
    EXPECT_EQ(shownRows(), firstRows);

    // An update that fails leaves the rows as they were, and a run of
    // failing updates is told once.
    m_core->database().open(m_core->paths().databaseFile());
    list.reloadSessionList();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    const QList<ShownRow> all = shownRows();
    ASSERT_EQ(all.size(), 30);
    addHistory(30, 31);
    control<QCheckBox>(&list, "chkChatOnly")->setChecked(true); // the update reads the whole history
    list.reloadAfterHistoryChange();
    ASSERT_TRUE(list.isLoading());
    m_core->database().close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading(); }, 20000));
    list.reloadAfterHistoryChange();
    EXPECT_EQ(m_boxes.ofKind("error").size(), 2);
    EXPECT_EQ(shownRows(), all);
}

// After a poll reply only the rows stored since and the rows whose chat was
// recorded are read; what the history lost by other hands makes the list
// read it whole.
TEST_F(LoadingTest, AnUpdateReadsOnlyTheRowsThatChanged)
{
    addHistory(0, 50);
    SessionListWindow &list = steppedForm(10, 10);
    list.show();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    QSignalSpy changes(tree()->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(tree()->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(tree()->model(), &QAbstractItemModel::modelReset);

    // Two new visitors, a chat recorded far down, a chat written again as it was.
    addHistory(50, 52);
    linkChat(900, "Far", "s4", startOf(4));
    linkChat(1045, QString(), "s45", startOf(45));
    list.reloadAfterHistoryChange();
    EXPECT_FALSE(list.isLoading()) << "no whole read";
    EXPECT_EQ(shownRows(), wholeQueryRows());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(changes.count(), 1) << "the row whose chat is new, not the one written again";

    // With only the chats shown, a visitor's first chat brings its row in at its place.
    control<QCheckBox>(&list, "chkChatOnly")->setChecked(true);
    list.applyClick();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    linkChat(901, "First", "s7", startOf(7));
    addNumberedSession(52);
    list.reloadAfterHistoryChange();
    EXPECT_FALSE(list.isLoading());
    EXPECT_EQ(shownRows(), wholeQueryRows(true));

    // Another program wrote a chat, or removed a row: the whole history is
    // read again.
    HistoryDatabase other;
    other.open(m_core->paths().databaseFile());
    other.updateChatLink(902, UrlEncode(QStringLiteral("Elsewhere")), QStringLiteral("s8"), startOf(8));
    list.reloadAfterHistoryChange();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows(true));
    other.execute(QStringLiteral("DELETE FROM sessionsTable WHERE Session = 's9'"));
    other.close();
    list.reloadAfterHistoryChange();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    EXPECT_EQ(shownRows(), wholeQueryRows(true));
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// A list sorted by a column stays sorted as rows come and change.
TEST_F(LoadingTest, ASortedListStaysSortedThroughUpdates)
{
    addHistory(0, 30);
    SessionListWindow &list = steppedForm(10, 10);
    list.show();
    ASSERT_NO_FATAL_FAILURE(finishLoading(list));
    tree()->sortByColumn(SessionListModel::NameColumn, Qt::DescendingOrder);
    const auto sortedNames = [this] {
        QList<ShownRow> rows = wholeQueryRows();
        std::stable_sort(rows.begin(), rows.end(), [](const ShownRow &a, const ShownRow &b) {
            return b.name.compare(a.name, Qt::CaseInsensitive) < 0;
        });
        QStringList names;
        for (const ShownRow &row : rows)
            names.append(row.name);
        return names;
    };
    EXPECT_EQ(names(), sortedNames());

    addHistory(30, 33);
    linkChat(950, "aardvark", "s5", startOf(5));
    linkChat(951, "Zebra", "s6", startOf(6));
    list.reloadAfterHistoryChange();
    EXPECT_EQ(names(), sortedNames());
}

// ---- bringing the model's rows up to date

SessionListNode nodeWithId(qint64 id, int chatId = 0)
{
    SessionListNode node;
    node.RowId = id;
    node.Index = int(id) - 1;
    node.ChatId = chatId;
    node.Cells[SessionListNode::IpCell] = QStringLiteral("10.0.0.%1").arg(id);
    return node;
}

QList<SessionListNode> nodes(std::initializer_list<qint64> ids)
{
    QList<SessionListNode> list;
    for (qint64 id : ids)
        list.append(nodeWithId(id));
    return list;
}

struct UpdateCase
{
    const char *name;
    QList<SessionListNode> old;
    QList<SessionListNode> now;
    bool reset;
};

class RowUpdateTest : public ::testing::TestWithParam<UpdateCase>
{
};

TEST_P(RowUpdateTest, EndsWithTheNewRows)
{
    const UpdateCase &c = GetParam();
    SessionListModel model{QIcon()};
    model.setRows(c.old);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.updateRows(c.now), c.reset);
    EXPECT_EQ(model.rows(), c.now);
    EXPECT_EQ(resets.count(), c.reset ? 1 : 0);
}

QList<SessionListNode> manyScattered()
{
    QList<SessionListNode> list;
    for (qint64 id = 400; id > 0; --id) {
        if (id % 3 != 0)
            list.append(nodeWithId(id));
    }
    return list;
}

QList<SessionListNode> countingDown(qint64 from)
{
    QList<SessionListNode> list;
    for (qint64 id = from; id > 0; --id)
        list.append(nodeWithId(id));
    return list;
}

QList<SessionListNode> withChat(QList<SessionListNode> list, qsizetype at, int chatId)
{
    list[at].ChatId = chatId;
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    Updates, RowUpdateTest,
    ::testing::Values(UpdateCase{"NothingChanged", nodes({5, 4, 3, 2, 1}), nodes({5, 4, 3, 2, 1}), false},
                      UpdateCase{"NewOnTop", nodes({3, 2, 1}), nodes({6, 5, 4, 3, 2, 1}), false},
                      UpdateCase{"ChangedInPlace", nodes({3, 2, 1}), withChat(nodes({3, 2, 1}), 1, 7), false},
                      UpdateCase{"OlderComeAfterAShortRead", nodes({9, 8}), nodes({9, 8, 7, 6, 5}), false},
                      UpdateCase{"RemovedAndInserted", nodes({9, 7, 5, 3, 1}), nodes({10, 8, 7, 4, 3, 2}), false},
                      UpdateCase{"AllGone", nodes({3, 2, 1}), {}, false},
                      UpdateCase{"FromNothing", {}, nodes({2, 1}), false},
                      UpdateCase{"ManyScatteredChanges", countingDown(400), manyScattered(), true}),
    [](const ::testing::TestParamInfo<UpdateCase> &info) { return std::string(info.param.name); });

struct PutCase
{
    const char *name;
    QList<SessionListNode> old;
    QList<SessionListNode> put;
    QList<qint64> gone;
    QList<SessionListNode> now;
    int inserts;
    int changes;
};

class PutRowsTest : public ::testing::TestWithParam<PutCase>
{
};

TEST_P(PutRowsTest, PutsEachRowInItsPlace)
{
    const PutCase &c = GetParam();
    SessionListModel model{QIcon()};
    model.setRows(c.old);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.putRows(c.put, c.gone);
    EXPECT_EQ(model.rows(), c.now);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), c.inserts);
    EXPECT_EQ(changes.count(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Puts, PutRowsTest,
    ::testing::Values(
        PutCase{"Nothing", nodes({3, 2, 1}), {}, {}, nodes({3, 2, 1}), 0, 0},
        PutCase{"TheSameAgain", nodes({3, 2, 1}), nodes({2}), {}, nodes({3, 2, 1}), 0, 0},
        PutCase{"NewOnTopAtOnce", nodes({3, 2, 1}), nodes({5, 4}), {}, nodes({5, 4, 3, 2, 1}), 1, 0},
        PutCase{"InAnyOrder", nodes({3, 2, 1}), nodes({4, 6, 5}), {}, nodes({6, 5, 4, 3, 2, 1}), 1, 0},
        PutCase{"ChangedInPlace", nodes({3, 2, 1}), withChat(nodes({2}), 0, 7), {}, withChat(nodes({3, 2, 1}), 1, 7),
                0, 1},
        PutCase{"IntoGaps", nodes({9, 5, 1}), nodes({7, 3, 10}), {}, nodes({10, 9, 7, 5, 3, 1}), 3, 0},
        PutCase{"Gone", nodes({9, 5, 1}), {}, {5, 4, 1}, nodes({9}), 0, 0},
        PutCase{"IntoNothing", {}, nodes({2, 1}), {}, nodes({2, 1}), 1, 0}),
    [](const ::testing::TestParamInfo<PutCase> &info) { return std::string(info.param.name); });

} // namespace
