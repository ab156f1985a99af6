// What the session list costs the GUI thread on a large history.
//
// The history holds N session rows (one in ten with a chat), as after months
// of use. Two things the operator waits for are measured, each with the floor
// measured in the same run: the bare SQLite query of the same rows (every
// column of every session row read as text through the C interface).
//
// BM_OpenSessionList: the window is shown. first_rows_ms is the time from
// show() until the first rows are painted; stall_ms is the longest the event
// loop was busy at one go until every row is in the list; gui_ms is all the
// GUI thread spent on it. Ratios are to the floor.
//
// BM_ChatReply: one poll reply with 10 chatting visitors, each chat with an
// "id" (every such element records the chat in the history and asks for the
// session list to be brought up to date), applied by the real core; the
// event loop is then drained. Argument 1: the window is shown; 0: it is
// hidden (was never opened). stall_ms is the longest single busy period,
// reply included; reloads counts the reloads the reply caused.
//
// BM_SortSessionList: see there.
//
// Times are the GUI thread's CPU time, so that other work on the machine
// does not count as the program's. The database is a real file in a
// temporary folder ($TMPDIR, else /tmp); the windows are on the offscreen
// platform.

#include "measure.h"

#include "core/console_core.h"
#include "core/fake_console_view.h"
#include "platform/account_store.h"
#include "platform/clock.h"
#include "reports/session_list_window.h"

#include "core/ui_seams.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

class NullBoxes final : public MessageBoxes
{
public:
    void information(const QString &, const QString &) override {}
    void error(const QString &, const QString &text) override { qWarning("error box: %s", qPrintable(text)); }
    bool question(const QString &, const QString &) override { return false; }
};

// The core's view as the tests record it; only the history's changes go
// somewhere, to the session list as the program sends them.
class HistoryView final : public FakeConsoleView
{
public:
    void historyChanged() override
    {
        if (sessionList)
            sessionList->historyChanged();
    }

    SessionListWindow *sessionList = nullptr;
};

// Counts the session list's paintings: the first one after show() is when
// the operator sees rows.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

QString timestamp(int serial)
{
    const int seconds = serial % 60;
    const int minutes = (serial / 60) % 60;
    const int hours = (serial / 3600) % 24;
    const int day = 1 + (serial / 86400) % 28;
    const int month = 1 + (serial / (86400 * 28)) % 12;
    return QString::asprintf("2026%.2d%.2d%.2d%.2d%.2d", month, day, hours, minutes, seconds);
}

QString chatterId(int i)
{
    return QStringLiteral("chatter%1abcdef0123").arg(i);
}

struct Fixture
{
    QTemporaryDir dir;
    AccountStore account{dir.filePath(QStringLiteral("account.conf"))};
    ManualClock clock{DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(10, 0))};
    HistoryView view;
    FakeSoundPlayer sounds;
    NullBoxes boxes;
    std::unique_ptr<ConsoleCore> core;
    std::unique_ptr<SessionListWindow> form;
    int rows = 0;

    explicit Fixture(int sessionRows)
        : rows(sessionRows)
    {
        core = std::make_unique<ConsoleCore>(AppPaths(dir.path(), dir.path()), account, clock, view, sounds);
        QString error;
        if (!core->initialize(&error))
            qFatal("the window did not start: %s", qPrintable(error));
        HistoryDatabase &db = core->database();
        HistoryDatabase::Transaction transaction(db);
        for (int i = 0; i < sessionRows; ++i) {
            const bool chat = i % 10 == 0;
            db.execute(QStringLiteral("INSERT INTO sessionsTable(IP,Session,S_Refer,visits,chatid,secsonline,"
                                      "s_timestamp,chatname) VALUES (?,?,?,?,?,0,?,?)"),
                       {QStringLiteral("192.168.%1.%2").arg((i / 256) % 256).arg(i % 256),
                        QStringLiteral("0a1b2c3d4e5f60718293%1").arg(i, 12, 10, QLatin1Char('0')),
                        i % 3 == 0 ? QStringLiteral("Direct request") : QStringLiteral("www.example.org"), 1,
                        chat ? 1 + i : 0, timestamp(i * 37), chat ? QStringLiteral("Old+visitor+%1").arg(i) : QString()});
        }
        transaction.commit();
        ReportFormOptions options;
        options.screens = {QSize(1280, 1024), QSize(1280, 1024)};
        form = std::make_unique<SessionListWindow>(*core, boxes, QIcon(), options);
        view.sessionList = form.get();
    }

    ~Fixture()
    {
        view.sessionList = nullptr;
        form.reset();
        core.reset();
    }

    // The bare query of the same rows, every column read as text.
    double floorMs() const
    {
        sqlite3 *db = nullptr;
        const QByteArray path = core->paths().databaseFile().toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            qFatal("cannot open the database for the floor");
        const double began = threadCpuMs();
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM sessionsTable", -1, &statement, nullptr);
        int count = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char *text = sqlite3_column_text(statement, c);
                bytes += text ? std::size_t(sqlite3_column_bytes(statement, c)) : 0;
            }
            ++count;
        }
        sqlite3_finalize(statement);
        const double ms = threadCpuMs() - began;
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
        if (count != rows)
            qFatal("the floor read %d rows of %d", count, rows);
        return ms;
    }
};

// Runs the event loop until `done` holds; the longest single busy period and
// the sum of them, in milliseconds.
struct Drained
{
    double longestMs = 0;
    double totalMs = 0;
};

template<typename Done>
Drained drain(Done done)
{
    Drained drained;
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        const double began = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double ms = threadCpuMs() - began;
        drained.longestMs = std::max(drained.longestMs, ms);
        drained.totalMs += ms;
        if (guard.elapsed() > 60000)
            qFatal("the session list never finished loading");
    }
    return drained;
}

// What the cases measured, for the goals printed at the end.
struct ReplyFigures
{
    double shownGuiMs = -1;
};
ReplyFigures g_reply;

void BM_OpenSessionList(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    const double floor = fixture.floorMs();
    QTableView *tree = fixture.form->tree();
    PaintCounter paints;
    tree->viewport()->installEventFilter(&paints);
    double firstRows = 0;
    Drained rest;
    for (auto _ : state) {
        const double began = threadCpuMs();
        paints.paints = 0;
        fixture.form->show();
        const double showMs = threadCpuMs() - began;
        Drained first = drain([&] { return paints.paints > 0 && tree->model()->rowCount() > 0; });
        firstRows = threadCpuMs() - began;
        first.longestMs = std::max(first.longestMs, showMs);
        rest = drain([&] { return !fixture.form->isLoading(); });
        rest.longestMs = std::max(rest.longestMs, first.longestMs);
        rest.totalMs += firstRows;
        state.SetIterationTime(rest.totalMs / 1000.0);
        state.PauseTiming();
        if (tree->model()->rowCount() != fixture.rows)
            state.SkipWithError("not every row is shown");
        fixture.form->hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = floor;
    state.counters["first_rows_ms"] = firstRows;
    state.counters["stall_ms"] = rest.longestMs;
    state.counters["gui_ms"] = rest.totalMs;
    state.counters["first_rows_x_floor"] = firstRows / floor;
    state.counters["stall_x_floor"] = rest.longestMs / floor;
    state.counters["gui_x_floor"] = rest.totalMs / floor;
}

QByteArray chatReply(int chatters)
{
    QByteArray xml = "<bql><ts>20261212100000</ts><setstatus>1</setstatus><ss>";
    for (int i = 0; i < chatters; ++i) {
        const QByteArray id = chatterId(i).toLatin1();
        xml += "<sn>" + id + "<sid>" + id + "</sid><country>US</country><state>1</state><ts>20261212095000</ts>"
               "<ip>198.51.100." + QByteArray::number(i + 1) + "</ip><visits>1</visits><pages>"
               "<page><url>http%3A%2F%2Fshop.example.com%2F</url><timeon>0:10</timeon><ts>20261212095001</ts>"
               "</page></pages><chat><id>" + QByteArray::number(700000 + i) + "</id><name>Visitor+"
               + QByteArray::number(i) + "</name><ut>0</ut><phrases><phrase><author>0</author>"
               "<ts>20261212095500</ts><text>Hello</text></phrase></phrases></chat></sn>";
    }
    xml += "</ss></bql>";
    return xml;
}

void BM_ChatReply(benchmark::State &state)
{
    const bool shown = state.range(0) != 0;
    Fixture fixture(int(state.range(1)));
    const double floor = fixture.floorMs();
    const QByteArray reply = chatReply(10);
    fixture.core->processReply(reply); // the chatting visitors are in the history from here on
    if (shown) {
        fixture.form->show();
        drain([&] { return !fixture.form->isLoading(); });
    }
    Drained worst;
    double replyMs = 0;
    const int reloadsBefore = fixture.form->reloadCount();
    for (auto _ : state) {
        const double began = threadCpuMs();
        fixture.core->processReply(reply);
        const double applied = threadCpuMs() - began;
        Drained drained = drain([&] { return !fixture.form->isLoading() && !fixture.form->reloadPending(); });
        drained.longestMs = std::max(drained.longestMs, applied);
        drained.totalMs += applied;
        state.SetIterationTime(drained.totalMs / 1000.0);
        worst.longestMs = std::max(worst.longestMs, drained.longestMs);
        worst.totalMs = std::max(worst.totalMs, drained.totalMs);
        replyMs = applied;
    }
    state.counters["floor_ms"] = floor;
    state.counters["reply_ms"] = replyMs;
    state.counters["stall_ms"] = worst.longestMs;
    state.counters["gui_ms"] = worst.totalMs;
    state.counters["stall_x_floor"] = worst.longestMs / floor;
    state.counters["reloads"] =
        double(fixture.form->reloadCount() - reloadsBefore) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    if (shown && fixture.rows == 100000)
        g_reply.shownGuiMs = worst.totalMs;
}

// BM_SortSessionList: the whole list shown, the operator sorts it by each
// column, up and down (a click on the header sorts as sortByColumn does).
// stall_ms is the longest single busy period from the click until the sorted
// rows are painted.
struct SortFigures
{
    double stallMs = -1;
    double worstColumnMs = -1;
    int worstColumn = -1;
};
SortFigures g_sort;

void BM_SortSessionList(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    fixture.form->show();
    drain([&] { return !fixture.form->isLoading(); });
    QTableView *tree = fixture.form->tree();
    PaintCounter paints;
    tree->viewport()->installEventFilter(&paints);
    const int columns[] = {SessionListModel::NameColumn, SessionListModel::ReferColumn,
                           SessionListModel::StartedOnColumn, SessionListModel::IconColumn};
    for (auto _ : state) {
        double worst = 0;
        double total = 0;
        for (const int column : columns) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                paints.paints = 0;
                QMetaObject::invokeMethod(
                    tree, [tree, column, order] { tree->sortByColumn(column, order); }, Qt::QueuedConnection);
                const Drained sorted = drain([&] { return paints.paints > 0; });
                total += sorted.totalMs;
                if (sorted.longestMs > worst) {
                    worst = sorted.longestMs;
                    g_sort.worstColumn = column;
                }
                // Sorted: the first row's raw value does not come after the last one's.
                QAbstractItemModel *shown = tree->model();
                const QVariant first = shown->index(0, column).data(SessionListModel::RawValueRole);
                const QVariant last = shown->index(shown->rowCount() - 1, column).data(SessionListModel::RawValueRole);
                const bool ascending = QVariant::compare(first, last) != QPartialOrdering::Greater;
                if (shown->rowCount() != fixture.rows || ascending != (order == Qt::AscendingOrder || first == last))
                    state.SkipWithError("the list is not sorted");
            }
        }
        g_sort.stallMs = worst;
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["stall_ms"] = g_sort.stallMs;
}

void printGoals()
{
    std::printf("\nSession list on 100,000 sessions (GUI thread CPU time)\n");
    if (g_sort.stallMs >= 0)
        std::printf("sort by a column: longest stall %.1f ms (column %d)   goal <= 100 ms\n", g_sort.stallMs,
                    g_sort.worstColumn);
    if (g_reply.shownGuiMs >= 0)
        std::printf("a chat reply while the list is shown: %.1f ms per reply   goal <= 50 ms\n", g_reply.shownGuiMs);
}

} // namespace

BENCHMARK(BM_SortSessionList)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSessionList)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReply)
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoals();
    return 0;
}
