// What the operator waits for when a poll reply reaches the main window.
//
// The real main window (offscreen, shown, its tree on screen) and the real
// core poll an HTTP server in this process on loopback, which serves a
// pre-deflated reply of N visitors with ten pages each. For each case the
// GUI thread is timed (its own CPU time) from the moment the request's
// outcome reaches it until the tree has been laid out and painted, and the
// longest time it spent in one event without getting back to its loop (the
// longest stall, in wall time and in the GUI thread's CPU time, which other
// work on the machine does not lengthen) is kept, and so is the tree's share
// of the time (rebuilding it, then laying it out and painting it); the rest
// is the core's. The floor, measured in the same run on the same thread, is
// what a bare program would need for the same bytes: zlib inflate plus a
// pugixml parse.
//
// Cases, for 1,000 and 10,000 visitors: arrival (every visitor new), steady
// (the same reply again), changed (each visitor has one page more),
// departure (every visitor gone: its floor is that of the reply the visitors
// came in). The idle poll is the steady case of 1,000 timed over the whole
// cycle (request built, sent, answered, applied, painted). Arrival with
// popups: the same with a popup for every new visitor and every new page. Memory: the RSS
// growth per live visitor at 10,000 with the tree shown, right after they
// arrived and after three further unchanged polls.
//
// Arrival, also of 10,000 and of 9,600 visitors with 50 pages each (a reply
// of about 70 MB inflated, over two million elements), gives the worker's
// own share beside the GUI's: inflating and parsing the same reply as the
// poll's worker does (readPollReply), timed on a thread of its own, and the
// two together, from the reply's arrival to the painted tree. Memory with
// pages of their own: the same growth when no two visitors share a page
// address.
//
// Each case runs three times; the best figures count. The summary at the end
// gives the ratios and the goals.

#include "floor_parse.h"
#include "timed_application.h"
#include "measure.h"
#include "poll_replies.h"

#include "mainwindow/main_window.h"
#include "mainwindow/visitor_tree_model.h"
#include "mainwindow/visitor_tree_view.h"
#include "settings/settings_dialog.h"

#include "core/console_core.h"
#include "core/password_cipher.h"
#include "core/poll_worker.h"
#include "core/sound_player.h"
#include "core/ui_seams.h"
#include "platform/account_store.h"
#include "platform/autostart.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <pugixml.hpp>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <QApplication>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The resident set in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

TimedApplication *watchedApp()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// The floor: inflate and parse the same bytes, nothing else (floor_parse.h).
double floorMs(const QByteArray &deflated)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const double start = threadCpuMs();
        const bool parsed = inflateAndParseInKeptMemory(deflated);
        best = std::min(best, threadCpuMs() - start);
        if (!parsed)
            return -1;
    }
    return best;
}

// The worker's own share of a poll: inflating and parsing the reply as the
// poll's worker does (readPollReply), on a thread of its own like the
// worker's, its CPU time until the document is made (handing it over and
// freeing it come after). The best of three; -1 when it did not parse.
double workerMs(const QByteArray &deflated)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        double ms = -1;
        std::thread([&] {
            const double start = threadCpuMs();
            const PollReply reply = readPollReply(deflated);
            if (reply.document)
                ms = threadCpuMs() - start;
        }).join();
        if (ms < 0)
            return -1;
        best = std::min(best, ms);
    }
    return best;
}

class NullSounds final : public SoundPlayer
{
public:
    void play(Player, const QString &) override {}
};

class NullUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &) override { return false; }
};

// A message box in a benchmark is a fault of the run: it is remembered.
class RecordingBoxes final : public MessageBoxes
{
public:
    void information(const QString &, const QString &text) override { shown.append(text); }
    void error(const QString &, const QString &text) override { shown.append(text); }
    bool question(const QString &, const QString &) override { return true; }
    QStringList shown;
};

class NullServices final : public MainWindowServices
{
public:
    void showSettings(int) override {}
    bool settingsDialogVisible() const override { return false; }
    std::optional<QString> askPushUrl() override { return std::nullopt; }
    void showAbout() override {}
    void showStatistics() override {}
    void showSessionList() override {}
    bool runAcceptanceDialog(const QString &) override { return false; }
    void closeSecondaryWindows() override {}
    ChatView *createChatWindow(const QString &, int, const QString &) override { return nullptr; }
    void historyChanged() override {}
};

// The main window, timing its share of a poll: rebuilding the tree. When
// asked, it also lays the tree out at once and keeps how much the heap in use
// grew over the rebuild and the layout: the tree's share of the memory.
class TimedMainWindow final : public MainWindow
{
public:
    using MainWindow::MainWindow;
    void visitorTreeRebuilt(const VisitorTreeState &state) override
    {
        const qint64 heapBefore = measureTreeHeap ? heapInUse() : 0;
        const double start = threadCpuMs();
        MainWindow::visitorTreeRebuilt(state);
        rebuildCpuMs += threadCpuMs() - start;
        if (measureTreeHeap) {
            tree().doItemsLayout();
            treeHeapBytes = heapInUse() - heapBefore;
        }
    }
    double rebuildCpuMs = 0;
    bool measureTreeHeap = false;
    qint64 treeHeapBytes = 0;
};

// The service's poll script on loopback: answers every poll with the body
// set last, and gives the login its session cookie.
class ReplyServer
{
public:
    ReplyServer()
    {
        m_server.Post("/bench/op/b.php", [this](const httplib::Request &request, httplib::Response &response) {
            // The body must reach the program exactly as deflated here.
            const_cast<httplib::Request &>(request).headers.erase("Accept-Encoding");
            std::shared_ptr<const std::string> body;
            {
                const std::lock_guard lock(m_mutex);
                body = m_body;
            }
            if (request.body.find("user=") != std::string::npos)
                response.set_header("Set-Cookie", "PHPSESSID=bench; path=/");
            response.set_content(body->data(), body->size(), "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Connections made before the loop accepts them wait in the socket's queue.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ReplyServer()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    void serve(const QByteArray &deflated)
    {
        auto body = std::make_shared<const std::string>(deflated.constData(), size_t(deflated.size()));
        const std::lock_guard lock(m_mutex);
        m_body = std::move(body);
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::shared_ptr<const std::string> m_body = std::make_shared<const std::string>();
};

struct PollFigures
{
    double guiMs = 0;   // GUI thread CPU from the outcome to the painted tree
    double cycleMs = 0; // GUI thread CPU of the whole cycle
    double stallMs = 0;    // the longest single event meanwhile (wall time)
    double stallCpuMs = 0; // the GUI thread's CPU time in the longest event
    // The tree's share of guiMs: rebuilding it, and the layout and painting
    // after the outcome's event.
    double treeMs = 0;
    bool ok = false;
    QString failure;
};

// The main window over a fresh data folder, polling the reply server.
class WindowRig
{
public:
    // `extraSettings`: further lines of [MainSettings] in config.ini.
    explicit WindowRig(const QByteArray &extraSettings = {})
    {
        if (!m_dir.isValid())
            qFatal("no temporary folder");
        QFile config(m_dir.filePath(QStringLiteral("config.ini")));
        // Online from the start; the poll timer never fires between the
        // benchmark's own polls.
        const QByteArray settings = "[MainSettings]\r\nStatusOnStartup=1\r\nRefreshInterval=60\r\n" + extraSettings;
        if (!config.open(QIODevice::WriteOnly) || config.write(settings) != settings.size())
            qFatal("cannot write config.ini");
        config.close();
        m_account.setValue(AccountStore::UserIdValue, QStringLiteral("bench"));
        m_account.setValue(AccountStore::ServerNameValue,
                           QStringLiteral("127.0.0.1:%1/bench").arg(m_server.port()));
        m_account.setValue(AccountStore::PasswordValue, encipherPassword(QStringLiteral("bench")));

        m_window = std::make_unique<TimedMainWindow>(
            AppPaths(m_dir.path(), m_dir.path()),
            MainWindow::Seams{m_account, m_clock, m_sounds, m_urls, m_boxes, m_services,
                              [] { return QRect(0, 0, 1280, 1024); }});
        QString error;
        if (!m_window->initialise(&error))
            qFatal("the main window did not start: %s", qPrintable(error));
        // The 500 ms and 1 s ticks are not part of a poll.
        m_window->core().setTickIntervals(3600 * 1000, 3600 * 1000);
        m_window->setGeometry(20, 20, 1200, 900);
        m_window->show();
        m_viewportPaints.attach(m_window->tree().viewport());
        m_server.serve(DeflateReply(pollReplyXml(0)));
        runCycle([this] { m_window->core().startPolling(); });
    }

    ConsoleCore &core() { return m_window->core(); }
    TimedMainWindow &window() { return *m_window; }
    void serve(const QByteArray &deflated) { m_server.serve(deflated); }
    QStringList messages() const { return m_boxes.shown; }

    PollFigures poll()
    {
        return runCycle([this] { core().pollNow(); });
    }

    int viewportPaints() const { return m_viewportPaints.paints; }
    AccountStore &account() { return m_account; }
    QString dataPath() const { return m_dir.path(); }

private:
    // Counts the paint events of the tree's viewport.
    class PaintCounter : public QObject
    {
    public:
        void attach(QWidget *widget) { widget->installEventFilter(this); }
        int paints = 0;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };

    PollFigures runCycle(const std::function<void()> &trigger)
    {
        PollFigures figures;
        TimedApplication *app = watchedApp();
        bool finished = false;
        const QMetaObject::Connection connection =
            QObject::connect(&core(), &ConsoleCore::pollCycleFinished, [&finished] { finished = true; });
        const int paintsBefore = m_viewportPaints.paints;
        const int messagesBefore = int(m_boxes.shown.size());
        const double deadline = wallMs() + 120000;

        m_window->rebuildCpuMs = 0;
        app->startWatching();
        const double cycleStart = threadCpuMs();
        trigger();
        // Asleep while the request is out, as the program's own loop is (the
        // overload with a time limit would spin and count its own CPU). The
        // timer wakes the loop to check the deadline.
        QTimer wake;
        wake.start(100);
        while (!finished && wallMs() < deadline)
            app->processEvents(QEventLoop::WaitForMoreEvents);
        wake.stop();
        // Laid out and painted: events until the tree has painted and the
        // loop has nothing left to deliver.
        int quietRounds = 0;
        while (finished && quietRounds < 3 && wallMs() < deadline) {
            const quint64 before = app->eventsDelivered();
            app->processEvents(QEventLoop::AllEvents);
            const bool quiet = app->eventsDelivered() == before;
            quietRounds = quiet && m_viewportPaints.paints > paintsBefore ? quietRounds + 1 : 0;
        }
        const double end = threadCpuMs();
        app->stopWatching();
        QObject::disconnect(connection);

        if (!finished || quietRounds < 3)
            figures.failure = QStringLiteral("the poll did not end");
        else if (m_boxes.shown.size() > messagesBefore)
            figures.failure = QStringLiteral("a message box: ") + m_boxes.shown.last();
        else if (core().operatorStatus() == StatusOffline)
            figures.failure = QStringLiteral("the poll failed");
        figures.ok = figures.failure.isEmpty();
        figures.cycleMs = end - cycleStart;
        figures.guiMs = app->outcomeCpuMs() >= 0 ? end - app->outcomeCpuMs() : figures.cycleMs;
        figures.stallMs = app->longestEventMs();
        figures.stallCpuMs = app->longestEventCpuMs();
        figures.treeMs = m_window->rebuildCpuMs + (app->outcomeEndCpuMs() >= 0 ? end - app->outcomeEndCpuMs() : 0);
        return figures;
    }

    QTemporaryDir m_dir;
    AccountStore m_account{m_dir.filePath(QStringLiteral("account.conf"))};
    ManualClock m_clock{DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(10, 0))};
    NullSounds m_sounds;
    NullUrlOpener m_urls;
    RecordingBoxes m_boxes;
    NullServices m_services;
    ReplyServer m_server;
    PaintCounter m_viewportPaints;
    std::unique_ptr<TimedMainWindow> m_window;
};

// ---------------------------------------------------------------- the cases

enum class Case { Arrival, Steady, Changed, Departure, IdlePoll, ArrivalWithPopups, ArrivalFiftyPages };

const char *caseName(Case c)
{
    switch (c) {
    case Case::Arrival:
        return "arrival";
    case Case::Steady:
        return "steady";
    case Case::Changed:
        return "changed";
    case Case::Departure:
        return "departure";
    case Case::IdlePoll:
        return "idle_poll";
    case Case::ArrivalWithPopups:
        return "arrival_popups";
    case Case::ArrivalFiftyPages:
        return "arrival_50_pages";
    }
    return "";
}

struct CaseResult
{
    double guiMs = 1e300;
    double stallMs = 1e300;
    double stallCpuMs = 1e300;
    double treeMs = 1e300;
    double floorMs = 1e300;
    double workerMs = 1e300; // arrival cases only
    qint64 inflatedBytes = 0;
    int elements = 0;
};
std::map<std::pair<Case, int>, CaseResult> g_results;

struct MemoryResult
{
    double arrivedKiB = 0, afterPollsKiB = 0, arrivedTrimmedKiB = 0, afterPollsTrimmedKiB = 0, treeKiB = 0;
    bool measured = false;
};
MemoryResult g_memory;
MemoryResult g_memoryOwnPages;

// One window per size at a time: the visitors it holds, the reply they came in.
struct SizedRig
{
    int visitors = 0;
    bool popups = false;
    int pages = 10;
    std::unique_ptr<WindowRig> rig;
    bool present = false;
    int salt = 0;
    int extraPages = 0;
    QByteArray current;        // the deflated reply that holds the present visitors
    QByteArray arrivalReply;   // the reply they came in
};
SizedRig g_rig;

// Popups shown: every new visitor and every new page raises one.
const QByteArray PopupSettings = "ShowPopups=1\r\nNewUserPopup=1\r\nNewPagePopup=1\r\nUserLeftPopup=1\r\n";

SizedRig &rigFor(int visitors, bool popups, int pages = 10)
{
    if (!g_rig.rig || g_rig.visitors != visitors || g_rig.popups != popups || g_rig.pages != pages) {
        g_rig.rig.reset();
        g_rig = SizedRig();
        g_rig.visitors = visitors;
        g_rig.popups = popups;
        g_rig.pages = pages;
        g_rig.rig = std::make_unique<WindowRig>(popups ? PopupSettings : QByteArray());
    }
    return g_rig;
}

bool pollOrSkip(benchmark::State &state, WindowRig &rig, PollFigures *out = nullptr)
{
    const PollFigures figures = rig.poll();
    if (!figures.ok) {
        state.SkipWithError(figures.failure.toUtf8().constData());
        return false;
    }
    if (out)
        *out = figures;
    return true;
}

bool arrive(benchmark::State &state, SizedRig &sized, PollFigures *out = nullptr)
{
    ++sized.salt;
    sized.extraPages = 0;
    sized.current = DeflateReply(pollReplyXml(sized.visitors, {.salt = sized.salt, .pages = sized.pages}));
    sized.arrivalReply = sized.current;
    sized.rig->serve(sized.current);
    if (!pollOrSkip(state, *sized.rig, out))
        return false;
    if (sized.rig->core().sessions().count() != sized.visitors) {
        state.SkipWithError("not every visitor arrived");
        return false;
    }
    sized.present = true;
    return true;
}

bool depart(benchmark::State &state, SizedRig &sized, PollFigures *out = nullptr)
{
    sized.rig->serve(DeflateReply(pollReplyXml(0)));
    if (!pollOrSkip(state, *sized.rig, out))
        return false;
    sized.present = false;
    return true;
}

void BM_Poll(benchmark::State &state, Case which)
{
    const int visitors = int(state.range(0));
    const bool arrival = which == Case::Arrival || which == Case::ArrivalWithPopups || which == Case::ArrivalFiftyPages;
    SizedRig &sized = rigFor(visitors, which == Case::ArrivalWithPopups, which == Case::ArrivalFiftyPages ? 50 : 10);
    CaseResult &result = g_results[{which, visitors}];
    for (auto _ : state) {
        // Bring the window to the state the case starts from (not timed).
        if (arrival && sized.present && !depart(state, sized))
            return;
        if (!arrival && !sized.present && !arrive(state, sized))
            return;

        PollFigures figures;
        QByteArray floorReply;
        if (which == Case::Changed) {
            ++sized.extraPages;
            sized.current = DeflateReply(pollReplyXml(visitors, {sized.salt, sized.extraPages}));
        }
        if (arrival) {
            if (!arrive(state, sized, &figures))
                return;
            floorReply = sized.current;
        } else if (which == Case::Departure) {
            floorReply = sized.arrivalReply;
            if (!depart(state, sized, &figures))
                return;
        } else {
            sized.rig->serve(sized.current);
            if (!pollOrSkip(state, *sized.rig, &figures))
                return;
            floorReply = sized.current;
        }
        const double gui = which == Case::IdlePoll ? figures.cycleMs : figures.guiMs;
        state.SetIterationTime(gui / 1000);
        result.guiMs = std::min(result.guiMs, gui);
        result.stallMs = std::min(result.stallMs, figures.stallMs);
        result.stallCpuMs = std::min(result.stallCpuMs, figures.stallCpuMs);
        result.treeMs = std::min(result.treeMs, figures.treeMs);
        const double floor = floorMs(floorReply);
        if (floor < 0) {
            state.SkipWithError("the floor did not inflate and parse");
            return;
        }
        result.floorMs = std::min(result.floorMs, floor);
        if (arrival) {
            const double worker = workerMs(floorReply);
            if (worker < 0) {
                state.SkipWithError("the worker did not parse the reply");
                return;
            }
            result.workerMs = std::min(result.workerMs, worker);
            const InflateResult inflated = InflateReply(floorReply);
            result.inflatedBytes = inflated.data.size();
            result.elements = int(inflated.data.count("</") + inflated.data.count("/>"));
        }
    }
    state.counters["gui_ms"] = result.guiMs;
    state.counters["stall_ms"] = result.stallMs;
    state.counters["floor_ms"] = result.floorMs;
    state.counters["gui_x"] = result.guiMs / result.floorMs;
    state.counters["stall_x"] = result.stallMs / result.floorMs;
    state.counters["stall_cpu_ms"] = result.stallCpuMs;
    state.counters["tree_ms"] = result.treeMs;
    if (arrival) {
        state.counters["worker_ms"] = result.workerMs;
        state.counters["worker_x"] = result.workerMs / result.floorMs;
        state.counters["together_x"] = (result.guiMs + result.workerMs) / result.floorMs;
    }
}

void BM_Memory(benchmark::State &state, bool ownPages)
{
    const int visitors = int(state.range(0));
    MemoryResult &memory = ownPages ? g_memoryOwnPages : g_memory;
    for (auto _ : state) {
        g_rig.rig.reset();
        g_rig = SizedRig();
        auto rig = std::make_unique<WindowRig>();
        PollReplyShape shape{1, 0};
        shape.ownPages = ownPages;
        const QByteArray arrival = DeflateReply(pollReplyXml(visitors, shape));
        const auto measure = [&](bool trim) {
            if (trim)
                malloc_trim(0);
            return residentBytes();
        };
        // The empty window, then the visitors, then three unchanged polls.
        rig->poll();
        const qint64 before = measure(false);
        const qint64 beforeTrimmed = measure(true);
        rig->serve(arrival);
        rig->window().measureTreeHeap = true;
        const bool polled = rig->poll().ok;
        rig->window().measureTreeHeap = false;
        if (!polled || rig->core().sessions().count() != visitors) {
            state.SkipWithError("the visitors did not arrive");
            return;
        }
        const qint64 arrived = measure(false);
        const qint64 arrivedTrimmed = measure(true);
        for (int i = 0; i < 3; ++i) {
            if (!rig->poll().ok) {
                state.SkipWithError("an unchanged poll failed");
                return;
            }
        }
        const qint64 afterPolls = measure(false);
        const qint64 afterPollsTrimmed = measure(true);
        const auto perVisitor = [visitors](qint64 grown) { return double(grown) / 1024 / visitors; };
        memory.arrivedKiB = perVisitor(arrived - before);
        memory.afterPollsKiB = perVisitor(afterPolls - before);
        memory.arrivedTrimmedKiB = perVisitor(arrivedTrimmed - beforeTrimmed);
        memory.afterPollsTrimmedKiB = perVisitor(afterPollsTrimmed - beforeTrimmed);
        memory.treeKiB = perVisitor(rig->window().treeHeapBytes);
        memory.measured = true;
        state.SetIterationTime(1e-3);
    }
    state.counters["KiB_per_visitor"] = memory.arrivedKiB;
    state.counters["KiB_after_polls"] = memory.afterPollsKiB;
}

// ------------------------------------------------------- the operator's views
//
// What the operator does besides waiting for a poll, at 10,000 visitors with
// ten pages each, on the real window, each against what the same window
// costs without it, measured in the same run:
// - filters: a steady poll with five URL filters configured, against the
//   same poll without filters;
// - settings_ok: "Ok" of the real settings dialog after adding a sixth filter
//   (the longest event, and the GUI thread's CPU until the window is quiet);
// - expanded: a changed poll (a new page for each visitor) with every row
//   open ("Expand all" and "Expand all pages"), against the same poll on the
//   collapsed tree;
// - clocks: the 500 ms and 1 s clocks with nobody polling: the GUI thread's
//   CPU per second of wall time;
// - churn: polls in which 500 visitors leave and 500 others arrive: the heap
//   in use after 200 polls, sampled over 1,000 further polls, and its trend.

struct ActionFigures
{
    double cpuMs = 0;      // the GUI thread's CPU until the window is quiet
    double stallMs = 0;    // the longest event (wall time)
    double stallCpuMs = 0; // the longest event (the GUI thread's CPU time)
    bool ok = false;
};

// Runs `action` as one event of the loop and the loop until it is quiet.
ActionFigures runAction(WindowRig &rig, const std::function<void()> &action)
{
    TimedApplication *app = watchedApp();
    const int messagesBefore = int(rig.messages().size());
    bool done = false;
    app->startWatching();
    const double start = threadCpuMs();
    QTimer::singleShot(0, [&] {
        action();
        done = true;
    });
    const double deadline = wallMs() + 120000;
    int quietRounds = 0;
    while (quietRounds < 3 && wallMs() < deadline) {
        const quint64 before = app->eventsDelivered();
        app->processEvents(QEventLoop::AllEvents);
        quietRounds = done && app->eventsDelivered() == before ? quietRounds + 1 : 0;
    }
    ActionFigures figures;
    figures.cpuMs = threadCpuMs() - start;
    app->stopWatching();
    figures.stallMs = app->longestEventMs();
    figures.stallCpuMs = app->longestEventCpuMs();
    figures.ok = done && quietRounds >= 3 && rig.messages().size() == messagesBefore;
    return figures;
}

// A poll with and without what the case adds (the floor), best of three.
struct ViewRatio
{
    double ms = -1;
    double floorMs = -1;
    double stallMs = -1;
};

struct ViewResults
{
    ViewRatio filters;
    // settings_ok
    double okCpuMs = -1, okStallMs = -1, okStallCpuMs = -1;
    ViewRatio expanded;
    double expandCommandStallMs = -1;
    // clocks
    double clockCpuMsPerSecond = -1;
    // churn
    int churnPolls = 0;
    double heapWarmMiB = -1, heapEndMiB = -1, heapPerPollKiB = 0, heapSlopeKiB = 0;
};
ViewResults g_views;

constexpr int ViewVisitors = 10000;

// Five masks as an operator sets them: matched by the first page, by a later
// one, or by none (every page is then tried).
FilterList fiveFilters()
{
    FilterList filters;
    const std::pair<const char *, const char *> masks[] = {{"Home", "*ref=home"},
                                                           {"Item 1", "*/item1.html*"},
                                                           {"Late items", "*catalog/item[5-9]*"},
                                                           {"Checkout", "*/checkout/*"},
                                                           {"Scripts", "*.php*"}};
    for (const auto &[name, mask] : masks) {
        auto filter = std::make_unique<Filter>();
        filter->Name = QString::fromLatin1(name);
        filter->FilterString = QString::fromLatin1(mask);
        filters.Add(std::move(filter));
    }
    return filters;
}

void reportRatio(benchmark::State &state, const ViewRatio &ratio)
{
    state.SetIterationTime(ratio.ms / 1000);
    state.counters["gui_ms"] = ratio.ms;
    state.counters["floor_ms"] = ratio.floorMs;
    state.counters["x_floor"] = ratio.ms / ratio.floorMs;
}

// A window over 10,000 visitors (the reply they came in stays served).
std::unique_ptr<WindowRig> viewRig(benchmark::State &state, const QByteArray &reply)
{
    g_rig.rig.reset(); // one window at a time
    g_rig = SizedRig();
    auto rig = std::make_unique<WindowRig>();
    rig->serve(reply);
    if (!rig->poll().ok || rig->core().sessions().count() != ViewVisitors) {
        state.SkipWithError("the visitors did not arrive");
        return nullptr;
    }
    return rig;
}

// The best of three polls of what is served.
bool bestPoll(benchmark::State &state, WindowRig &rig, PollFigures &best)
{
    best = PollFigures();
    best.guiMs = best.stallMs = 1e300;
    for (int i = 0; i < 3; ++i) {
        PollFigures figures;
        if (!pollOrSkip(state, rig, &figures))
            return false;
        best.guiMs = std::min(best.guiMs, figures.guiMs);
        best.stallMs = std::min(best.stallMs, figures.stallMs);
    }
    return true;
}

void BM_ViewFilters(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<WindowRig> rig = viewRig(state, DeflateReply(pollReplyXml(ViewVisitors, {1, 0})));
        if (!rig)
            return;
        PollFigures plain, filtered;
        if (!bestPoll(state, *rig, plain))
            return;
        rig->core().saveFilters(fiveFilters());
        rig->core().reloadFilters();
        if (!bestPoll(state, *rig, filtered))
            return;
        if (rig->window().filterBox().count() != 6) {
            state.SkipWithError("the filter box does not show the filters");
            return;
        }
        g_views.filters = {filtered.guiMs, plain.guiMs, filtered.stallMs};
    }
    reportRatio(state, g_views.filters);
}

void BM_ViewSettingsOk(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<WindowRig> rig = viewRig(state, DeflateReply(pollReplyXml(ViewVisitors, {1, 0})));
        if (!rig)
            return;
        AutostartEntry autostart(rig->dataPath() + QStringLiteral("/autostart"));
        RecordingBoxes boxes;
        SettingsDialog dialog(rig->core(), rig->account(), autostart, boxes);
        ActionFigures best;
        best.cpuMs = best.stallMs = best.stallCpuMs = 1e300;
        for (int round = 0; round < 3; ++round) {
            // Five filters in force, the dialog open, a sixth one added.
            rig->core().saveFilters(fiveFilters());
            rig->core().reloadFilters();
            dialog.showPage(QStringLiteral("Url filters"));
            dialog.show();
            QCoreApplication::processEvents();
            auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("filtername"));
            auto *mask = dialog.findChild<QLineEdit *>(QStringLiteral("filterstring"));
            auto *add = dialog.findChild<QPushButton *>(QStringLiteral("btnFilterAdd"));
            auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("okButton"));
            if (!name || !mask || !add || !ok) {
                state.SkipWithError("the settings dialog lacks its filter editor");
                return;
            }
            name->setText(QStringLiteral("Basket"));
            mask->setText(QStringLiteral("*/basket/*"));
            add->click();
            const ActionFigures figures = runAction(*rig, [ok] { ok->click(); });
            if (!figures.ok || dialog.isVisible() || !boxes.shown.isEmpty() || rig->core().filters().count() != 6) {
                state.SkipWithError("\"Ok\" did not put the six filters in force");
                return;
            }
            best.cpuMs = std::min(best.cpuMs, figures.cpuMs);
            best.stallMs = std::min(best.stallMs, figures.stallMs);
            best.stallCpuMs = std::min(best.stallCpuMs, figures.stallCpuMs);
        }
        g_views.okCpuMs = best.cpuMs;
        g_views.okStallMs = best.stallMs;
        g_views.okStallCpuMs = best.stallCpuMs;
        state.SetIterationTime(best.stallMs / 1000);
    }
    state.counters["cpu_ms"] = g_views.okCpuMs;
    state.counters["stall_ms"] = g_views.okStallMs;
    state.counters["stall_cpu_ms"] = g_views.okStallCpuMs;
}

void BM_ViewExpanded(benchmark::State &state)
{
    for (auto _ : state) {
        int extraPages = 0;
        const std::unique_ptr<WindowRig> rig = viewRig(state, DeflateReply(pollReplyXml(ViewVisitors, {1, 0})));
        if (!rig)
            return;
        // The best of three changed polls: each brings every visitor a page more.
        const auto changedPolls = [&](PollFigures &best) {
            best = PollFigures();
            best.guiMs = best.stallMs = 1e300;
            for (int i = 0; i < 3; ++i) {
                rig->serve(DeflateReply(pollReplyXml(ViewVisitors, {1, ++extraPages})));
                PollFigures figures;
                if (!pollOrSkip(state, *rig, &figures))
                    return false;
                best.guiMs = std::min(best.guiMs, figures.guiMs);
                best.stallMs = std::min(best.stallMs, figures.stallMs);
            }
            return true;
        };
        PollFigures collapsed, expanded;
        if (!changedPolls(collapsed))
            return;
        const ActionFigures expandAll = runAction(*rig, [&rig] {
            rig->window().action(QStringLiteral("expandAllAction"))->trigger();
            rig->window().action(QStringLiteral("expandAllPagesAction"))->trigger();
        });
        if (!expandAll.ok) {
            state.SkipWithError("\"Expand all\" did not end");
            return;
        }
        if (!changedPolls(expanded))
            return;
        const QModelIndex first = rig->window().treeModel().index(0, 0);
        if (!rig->window().tree().isExpanded(first)
            || !rig->window().tree().isExpanded(rig->window().treeModel().index(VisitorTreeModel::PagesRowPosition, 0, first))) {
            state.SkipWithError("the rows are not open");
            return;
        }
        g_views.expanded = {expanded.guiMs, collapsed.guiMs, expanded.stallMs};
        g_views.expandCommandStallMs = expandAll.stallMs;
    }
    reportRatio(state, g_views.expanded);
}

void BM_ViewClocks(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<WindowRig> rig = viewRig(state, DeflateReply(pollReplyXml(ViewVisitors, {1, 0})));
        if (!rig)
            return;
        // The next poll is a minute away; the clocks run at their own pace.
        if (!pollOrSkip(state, *rig))
            return;
        rig->core().setTickIntervals(500, 1000);
        TimedApplication *app = watchedApp();
        const double seconds = 5;
        const double startWall = wallMs();
        const double startCpu = threadCpuMs();
        while (wallMs() - startWall < seconds * 1000)
            app->processEvents(QEventLoop::WaitForMoreEvents);
        const double cpuMs = threadCpuMs() - startCpu;
        const double wall = (wallMs() - startWall) / 1000;
        rig->core().setTickIntervals(3600 * 1000, 3600 * 1000);
        g_views.clockCpuMsPerSecond = cpuMs / wall;
        state.SetIterationTime(cpuMs / 1000);
    }
    state.counters["cpu_ms_per_s"] = g_views.clockCpuMsPerSecond;
}

void BM_ViewChurn(benchmark::State &state)
{
    // The caches a long run fills (SQLite's pages among them) are full after
    // about a hundred such polls.
    const int warmUp = 200;
    const int measured = int(state.range(0));
    const int churn = 500;
    const int sampleEvery = 25;
    for (auto _ : state) {
        int first = 0;
        const std::unique_ptr<WindowRig> rig = viewRig(state, DeflateReply(pollReplyXml(ViewVisitors, {.salt = 7, .first = first})));
        if (!rig)
            return;
        const auto churnPoll = [&] {
            first += churn;
            rig->serve(DeflateReply(pollReplyXml(ViewVisitors, {.salt = 7, .first = first})));
            return pollOrSkip(state, *rig);
        };
        for (int i = 0; i < warmUp; ++i) {
            if (!churnPoll())
                return;
        }
        // The heap in use every few polls; its trend is the least-squares
        // slope over the samples.
        std::vector<std::pair<double, double>> samples{{0, double(heapInUse())}};
        for (int i = 1; i <= measured; ++i) {
            if (!churnPoll())
                return;
            if (i % sampleEvery == 0 || i == measured)
                samples.emplace_back(i, double(heapInUse()));
        }
        if (rig->core().sessions().count() != ViewVisitors) {
            state.SkipWithError("the visitors did not come and go");
            return;
        }
        double meanX = 0, meanY = 0;
        for (const auto &[x, y] : samples) {
            meanX += x / double(samples.size());
            meanY += y / double(samples.size());
        }
        double covariance = 0, variance = 0;
        for (const auto &[x, y] : samples) {
            covariance += (x - meanX) * (y - meanY);
            variance += (x - meanX) * (x - meanX);
        }
        g_views.churnPolls = measured;
        g_views.heapWarmMiB = samples.front().second / (1024 * 1024);
        g_views.heapEndMiB = samples.back().second / (1024 * 1024);
        g_views.heapPerPollKiB = (samples.back().second - samples.front().second) / 1024 / measured;
        g_views.heapSlopeKiB = covariance / variance / 1024;
        state.SetIterationTime(1e-3);
    }
    state.counters["heap_warm_MiB"] = g_views.heapWarmMiB;
    state.counters["heap_end_MiB"] = g_views.heapEndMiB;
    state.counters["KiB_per_poll"] = g_views.heapPerPollKiB;
    state.counters["slope_KiB_per_poll"] = g_views.heapSlopeKiB;
}

void printViewSummary()
{
    const ViewResults &v = g_views;
    std::printf("\nThe operator's views at 10,000 visitors (GUI thread; floors measured in the same run)\n");
    if (v.filters.ms >= 0)
        std::printf("filters      steady poll with 5 URL filters %7.1f ms (stall %.1f ms), without %7.1f ms: %5.2fx"
                    "   goal <= 2x\n",
                    v.filters.ms, v.filters.stallMs, v.filters.floorMs, v.filters.ms / v.filters.floorMs);
    if (v.okStallMs >= 0)
        std::printf("settings_ok  \"Ok\" after adding a filter: stall %7.1f ms (cpu %.1f ms), cpu until quiet %.1f ms"
                    "   goal stall <= 100 ms\n",
                    v.okStallMs, v.okStallCpuMs, v.okCpuMs);
    if (v.expanded.ms >= 0)
        std::printf("expanded     changed poll, every row open %7.1f ms (stall %.1f ms), collapsed %7.1f ms: %5.2fx"
                    "   goal <= 2x\n"
                    "             (opening every row: stall %.1f ms)\n",
                    v.expanded.ms, v.expanded.stallMs, v.expanded.floorMs, v.expanded.ms / v.expanded.floorMs,
                    v.expandCommandStallMs);
    if (v.clockCpuMsPerSecond >= 0)
        std::printf("clocks       nobody polling: %.2f ms of CPU per second (%.2f %% of a core)   goal <= 1 %%\n",
                    v.clockCpuMsPerSecond, v.clockCpuMsPerSecond / 10);
    if (v.heapWarmMiB >= 0)
        std::printf("churn        500 leave and 500 arrive per poll: heap %.2f MiB after 200 polls, %.2f MiB after"
                    " %d more: %+.3f KiB per poll, trend %+.3f KiB per poll   goal: flat (trend within 0.5 KiB)\n",
                    v.heapWarmMiB, v.heapEndMiB, v.churnPolls, v.heapPerPollKiB, v.heapSlopeKiB);
}

// ---------------------------------------------------------------- summary

void printSummary()
{
    std::printf("\nMain window, GUI thread, best of 3 (ratios to the floor: zlib inflate + pugixml parse)\n"
                "gui: from the reply's arrival to the painted tree; tree: its share in rebuilding, laying out\n"
                "and painting the tree; stall: the longest event, in wall time and in the GUI thread's CPU time\n");
    std::printf("%-14s %6s %9s %9s %9s %9s %9s %7s %7s %7s %7s\n", "case", "N", "gui ms", "tree ms", "stall ms",
                "stall cpu", "floor ms", "gui/fl", "stall/fl", "cpu/fl", "10k/1k");
    for (const Case c : {Case::Arrival, Case::Steady, Case::Changed, Case::Departure, Case::IdlePoll,
                         Case::ArrivalWithPopups, Case::ArrivalFiftyPages}) {
        for (const int n : {1000, 9600, 10000}) {
            const auto it = g_results.find({c, n});
            if (it == g_results.end() || it->second.guiMs > 1e299)
                continue;
            const CaseResult &r = it->second;
            char growth[32] = "";
            const auto small = g_results.find({c, 1000});
            if (n == 10000 && small != g_results.end() && small->second.guiMs < 1e299)
                std::snprintf(growth, sizeof growth, "%.1fx", r.guiMs / small->second.guiMs);
            std::printf("%-14s %6d %9.1f %9.1f %9.1f %9.1f %9.2f %6.1fx %6.1fx %6.1fx %7s\n", caseName(c), n,
                        r.guiMs, r.treeMs, r.stallMs, r.stallCpuMs, r.floorMs, r.guiMs / r.floorMs,
                        r.stallMs / r.floorMs, r.stallCpuMs / r.floorMs, growth);
        }
    }
    std::printf("\nArrival: the worker's own share (inflate and parse, readPollReply, on a thread of its own) and\n"
                "the whole from the reply's arrival to the painted tree (gui + worker), against the same floor\n");
    std::printf("%-17s %6s %9s %9s %9s %8s %8s %11s %10s\n", "case", "N", "gui ms", "worker ms", "floor ms",
                "work/fl", "both/fl", "inflated MB", "elements");
    for (const Case c : {Case::Arrival, Case::ArrivalWithPopups, Case::ArrivalFiftyPages}) {
        for (const int n : {1000, 9600, 10000}) {
            const auto it = g_results.find({c, n});
            if (it == g_results.end() || it->second.workerMs > 1e299)
                continue;
            const CaseResult &r = it->second;
            std::printf("%-17s %6d %9.1f %9.1f %9.2f %7.1fx %7.1fx %11.1f %10d\n", caseName(c), n, r.guiMs, r.workerMs,
                        r.floorMs, r.workerMs / r.floorMs, (r.guiMs + r.workerMs) / r.floorMs,
                        double(r.inflatedBytes) / 1e6, r.elements);
        }
    }
    std::printf("limits of a reply: %.1f MB inflated, %d elements\n", double(MaxInflatedReplyBytes) / 1e6,
                ReplyDocument::MaxElements);
    if (g_memory.measured) {
        std::printf("\nMemory per live visitor at 10,000 (RSS growth): %.2f KiB; after three unchanged polls %.2f KiB\n",
                    g_memory.arrivedKiB, g_memory.afterPollsKiB);
        std::printf("  with freed heap returned first (malloc_trim): %.2f KiB; after the polls %.2f KiB\n",
                    g_memory.arrivedTrimmedKiB, g_memory.afterPollsTrimmedKiB);
        std::printf("  the tree's share (heap in use by its rows and layout): %.2f KiB\n", g_memory.treeKiB);
    }
    if (g_memoryOwnPages.measured) {
        const MemoryResult &m = g_memoryOwnPages;
        std::printf("Memory per live visitor at 10,000 with pages of their own (no shared addresses): %.2f KiB;"
                    " after three unchanged polls %.2f KiB\n",
                    m.arrivedKiB, m.afterPollsKiB);
        std::printf("  with freed heap returned first (malloc_trim): %.2f KiB; after the polls %.2f KiB\n",
                    m.arrivedTrimmedKiB, m.afterPollsTrimmedKiB);
        std::printf("  the tree's share: %.2f KiB\n", m.treeKiB);
        // A window made after another in the same run reuses what that one
        // freed: the larger of the two readings counts.
        std::printf("  against the goal: %.2f KiB; after the polls %.2f KiB\n",
                    std::max(m.arrivedKiB, m.arrivedTrimmedKiB), std::max(m.afterPollsKiB, m.afterPollsTrimmedKiB));
    }
    std::printf("\nGoals: arrival 10k <= 6x (gui and stall); steady and changed 10k <= 4x; idle poll 1k <= 2x;\n"
                "each case 10k <= 11x its 1k; at most 4 KiB per visitor, also after further polls.\n"
                "Arrival 10k: the worker <= 3x, gui and worker together <= 8x. 10,000 and 9,600 visitors with\n"
                "50 pages each: applied, within the limits with room. Pages of their own: at most 4 KiB per visitor.\n");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on what it cannot do are not results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && !message.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    curl_global_init(CURL_GLOBAL_ALL);
    int result = 0;
    {
        TimedApplication app(argc, argv);
        benchmark::RegisterBenchmark("BM_Memory", BM_Memory, false)
            ->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_MemoryOwnPages", BM_Memory, true)
            ->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        // One window per size: every case of 1,000 runs before those of 10,000.
        for (const int visitors : {1000, 10000}) {
            for (const Case which : {Case::Arrival, Case::Steady, Case::Changed, Case::Departure, Case::IdlePoll,
                                     Case::ArrivalWithPopups}) {
                if ((which == Case::IdlePoll && visitors != 1000) || which == Case::ArrivalFiftyPages)
                    continue;
                const std::string name = std::string("BM_Poll/") + caseName(which);
                benchmark::RegisterBenchmark(name.c_str(), BM_Poll, which)
                    ->Arg(visitors)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
            }
        }
        for (const int visitors : {9600, 10000}) {
            benchmark::RegisterBenchmark("BM_Poll/arrival_50_pages", BM_Poll, Case::ArrivalFiftyPages)
                ->Arg(visitors)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
        // The operator's views, each on a window of its own.
        benchmark::RegisterBenchmark("BM_View/filters", BM_ViewFilters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_View/settings_ok", BM_ViewSettingsOk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_View/expanded", BM_ViewExpanded)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_View/clocks", BM_ViewClocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_View/churn", BM_ViewChurn)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_rig.rig.reset();
        printSummary();
        printViewSummary();
    }
    curl_global_cleanup();
    return result;
}
