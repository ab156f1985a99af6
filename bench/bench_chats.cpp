// What chats cost the operator on a busy site: the real core applies poll
// replies of 10,000 visitors with ten pages each, and real chat windows show
// the chats, shown on the offscreen platform, laid out and painted before the
// clock stops. The service sends the whole conversation of every chat in
// every reply, as it does.
//
// Each case times the GUI thread (its own CPU time) from the moment the
// worker's parsed reply is handed over until the events it caused (the
// chat windows' layout and painting) have all been delivered; the reply is
// inflated and parsed beforehand, as the worker does it off the GUI thread.
// The stall is the longest the GUI thread spent in one event meanwhile (the
// apply is one). The floor, measured in the same run: zlib inflate plus a
// pugixml parse of the same bytes (floor_parse.h).
//
// Cases:
// - BM_OpenChats/<chats>/<lines>: that many chats, each window open on the
//   screen (those the first reply does not open, the operator opens from
//   the tree) and holding that many lines; "unchanged" sends the same reply
//   again, "new_line" one more line in every chat. Chats 0 is the same poll
//   without any chat, for comparison. A window that is not active blinks (a
//   repaint every 500 ms, no part of a poll): blinking is stopped before
//   each poll.
// - BM_LongChat/<lines>: one chat of that many lines resent in every reply:
//   its arrival (every line new, the window opens), then "unchanged" and
//   "new_line" polls.
// - BM_SessionEnd/<lines>: the end of the desktop session (a real SIGTERM
//   through the program's own handler) raised at five moments during the
//   arrival of such a chat: how long until the event loop has it.
// - BM_ManyChats/<chats>: a reply in which that many visitors chat at once,
//   each with a line (a broken or hostile service): the windows it opens,
//   the GUI time, the stall and the heap it leaves. 100,000 chats come as
//   visitors without pages (the reply's element cap).
//
// The summary at the end sets each figure beside its goal.

#include "chat_view_support.h"
#include "floor_parse.h"
#include "timed_application.h"
#include "measure.h"
#include "poll_replies.h"

#include "app/session_end.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/poll_worker.h"
#include "core/text_utils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Visitors = 10000;

TimedApplication *app()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// ---------------------------------------------------------------- replies

// The service timestamp `seconds` after the first line of a chat.
QByteArray lineTimestamp(int seconds)
{
    static const QDateTime first(QDate(2026, 12, 11), QTime(8, 0), Qt::UTC);
    return first.addSecs(seconds).toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1();
}

// Line `i` of the chat of visitor `visitor`: the visitor and an operator
// take turns, a second apart.
QByteArray phraseXml(int visitor, int i)
{
    const QByteArray text = "Line " + QByteArray::number(i) + " of chat " + QByteArray::number(visitor)
                          + ": when does my order number 4711 ship, and can it come on Friday?";
    return "<phrase><author>" + QByteArray(i % 2 ? "5" : "0") + "</author><ts>" + lineTimestamp(i) + "</ts><text>"
         + urlEncodeBytes(text) + "</text></phrase>";
}

// The chat element of visitor `visitor` with its first `lines` lines.
QByteArray chatXml(int visitor, int lines)
{
    const QByteArray name = "Visitor%20" + QByteArray::number(visitor);
    QByteArray xml = "<chat><authors><author><id>0</id><name>" + name
                   + "</name></author><author><id>5</id><name>Oleg</name></author></authors><name>" + name
                   + "</name><email>v" + QByteArray::number(visitor) + "%40example.com</email><id>"
                   + QByteArray::number(1000 + visitor) + "</id><ut>0</ut><phrases>";
    for (int i = 0; i < lines; ++i)
        xml += phraseXml(visitor, i);
    return xml + "</phrases></chat>";
}

// `visitors` as poll_replies.h makes them; the first `chats` of them chat,
// each with its first `lines` lines.
QByteArray visitorsWithChats(int visitors, int chats, int lines)
{
    const QByteArray plain = pollReplyXml(visitors);
    QByteArray xml;
    xml.reserve(plain.size() + qsizetype(chats) * (lines * 170 + 300));
    qsizetype from = 0;
    for (int s = 0; s < chats; ++s) {
        const qsizetype end = plain.indexOf("</sn>", from);
        xml += QByteArrayView(plain).sliced(from, end - from);
        xml += chatXml(s, lines);
        xml += "</sn>";
        from = end + 5;
    }
    xml += QByteArrayView(plain).sliced(from);
    return xml;
}

// `visitors` without pages, each chatting with one line, in as few elements
// as a chat takes (the reply's element cap).
QByteArray chattingVisitorsWithoutPages(int visitors)
{
    QByteArray xml = "<bql><ts>20261212100000</ts><setstatus>1</setstatus><ss>";
    for (int s = 0; s < visitors; ++s) {
        const QByteArray id = "chat" + QByteArray::number(s) + "abcdef0123456789";
        xml += "<sn>" + id + "<sid>" + id + "</sid><ip>198.51." + QByteArray::number(s / 256 % 256) + '.'
             + QByteArray::number(s % 256) + "</ip><ts>20261212095000</ts><chat><id>" + QByteArray::number(1000 + s)
             + "</id><phrases>" + phraseXml(s, 0) + "</phrases></chat></sn>";
    }
    return xml + "</ss></bql>";
}

// What the worker hands the GUI thread for these bytes.
std::shared_ptr<const ReplyDocument> parsedReply(const QByteArray &xml)
{
    PollReply reply = readPollReply(DeflateReply(xml));
    if (!reply.document)
        qFatal("the reply does not parse: %s", qPrintable(reply.errorText));
    return std::move(reply.document);
}

// The floor of these bytes: the best of three.
double floorMs(const QByteArray &xml)
{
    const QByteArray deflated = DeflateReply(xml);
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const double start = threadCpuMs();
        if (!inflateAndParseInKeptMemory(deflated))
            qFatal("the floor did not inflate and parse");
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

// ---------------------------------------------------------------- the console

struct Figures
{
    double guiMs = 0;   // GUI thread CPU: the apply and the events it caused
    double applyMs = 0; // the apply alone
    double stallMs = 0; // the longest event (the apply included), GUI thread CPU
    double stallWallMs = 0;
};

struct ChatConsole : BenchFixture<ChatOnlyView>
{
    ChatConsole()
    {
        view.core = core.get();
        // The 500 ms and 1 s ticks are not part of a poll.
        core->setTickIntervals(3600 * 1000, 3600 * 1000);
    }

    ~ChatConsole()
    {
        for (const QPointer<ChatWindow> &window : view.windows)
            delete window.data();
        core.reset();
    }

    // Delivers events until none is left three rounds running.
    static void settle()
    {
        int quiet = 0;
        while (quiet < 3) {
            const quint64 before = app()->eventsDelivered();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quiet = app()->eventsDelivered() == before ? quiet + 1 : 0;
        }
    }

    // The operator has every chat window open on the screen: those the
    // reply did not open (it opens a few) from the tree.
    void showWindows()
    {
        for (int i = 0; i < core->sessions().count(); ++i) {
            Session &session = *core->sessions().at(i);
            if (session.Chat && !session.Chat->Window)
                core->openChatWindow(session);
        }
        for (const QPointer<ChatWindow> &window : view.windows) {
            if (window && !window->isVisible())
                window->showNormal();
        }
        settle();
    }

    // A window that is not active blinks, a repaint of the whole window
    // every 500 ms until the operator comes to it: the operator's to stop,
    // and no part of a poll. It is stopped before each poll, so that no
    // blink falls into the poll's time.
    void stopBlinking()
    {
        for (const QPointer<ChatWindow> &window : view.windows) {
            if (window && window->blinking())
                window->restoreAndBringToFront();
        }
    }

    // One poll as the GUI thread sees it: the parsed reply applied, then the
    // events it caused.
    Figures poll(std::shared_ptr<const ReplyDocument> document)
    {
        Figures figures;
        stopBlinking();
        settle();
        app()->startWatching();
        const double start = threadCpuMs();
        const double wallStart = wallMs();
        if (!core->processParsedReply(std::move(document)))
            qFatal("the reply was not applied");
        figures.applyMs = threadCpuMs() - start;
        const double applyWallMs = wallMs() - wallStart;
        settle();
        figures.guiMs = threadCpuMs() - start;
        figures.stallMs = std::max(figures.applyMs, app()->longestEventCpuMs());
        figures.stallWallMs = std::max(applyWallMs, app()->longestEventMs());
        return figures;
    }

    int openWindows() const
    {
        return int(std::count_if(view.windows.begin(), view.windows.end(),
                                 [](const QPointer<ChatWindow> &window) { return !window.isNull(); }));
    }
};

// ---------------------------------------------------------------- results

struct Result
{
    double guiMs = 1e300; // best of the timed polls
    double guiMeanMs = 0;
    double stallMs = 0; // worst of the timed polls, GUI thread CPU
    double stallWallMs = 0; // the same in wall time
    double floorMs = 0;
    int windows = 0;      // BM_ManyChats: the chat windows open afterwards
    double heapMiB = 0;   // BM_ManyChats: the heap the reply left
    double endMs = 0;     // BM_SessionEnd: the longest wait for the end of the session
    double arrivalWallMs = 0; // BM_SessionEnd: the arrival undisturbed
};
std::map<std::string, Result> g_results;

void keep(Result &result, const std::vector<Figures> &polls)
{
    double total = 0;
    for (const Figures &f : polls) {
        result.guiMs = std::min(result.guiMs, f.guiMs);
        result.stallMs = std::max(result.stallMs, f.stallMs);
        result.stallWallMs = std::max(result.stallWallMs, f.stallWallMs);
        total += f.guiMs;
    }
    result.guiMeanMs = polls.empty() ? 0 : total / double(polls.size());
}

void report(benchmark::State &state, const Result &result)
{
    state.counters["gui_ms"] = result.guiMs;
    state.counters["gui_mean_ms"] = result.guiMeanMs;
    state.counters["stall_ms"] = result.stallMs;
    state.counters["stall_wall_ms"] = result.stallWallMs;
    state.counters["floor_ms"] = result.floorMs;
}

enum class Poll { Unchanged, NewLine };

constexpr int TimedPolls = 5;

// ---------------------------------------------------------------- cases

void BM_OpenChats(benchmark::State &state, Poll kind)
{
    const int chats = int(state.range(0));
    const int lines = int(state.range(1));
    const std::string key = "open/" + std::to_string(chats) + '/' + std::to_string(lines)
                          + (kind == Poll::Unchanged ? "/unchanged" : "/new_line");
    Result &result = g_results[key];
    for (auto _ : state) {
        ChatConsole console;
        const QByteArray arrival = visitorsWithChats(Visitors, chats, lines);
        console.poll(parsedReply(arrival));
        console.showWindows();
        console.poll(parsedReply(arrival)); // the service sends it again
        std::vector<Figures> polls;
        QByteArray last = arrival;
        for (int i = 1; i <= TimedPolls; ++i) {
            if (kind == Poll::NewLine)
                last = visitorsWithChats(Visitors, chats, lines + i);
            polls.push_back(console.poll(parsedReply(last)));
        }
        if (console.openWindows() != chats)
            state.SkipWithError("a chat has no window");
        keep(result, polls);
        result.floorMs = floorMs(last);
        state.SetIterationTime(result.guiMs / 1000);
    }
    report(state, result);
}

void BM_LongChat(benchmark::State &state)
{
    const int lines = int(state.range(0));
    const std::string key = "long/" + std::to_string(lines);
    for (auto _ : state) {
        ChatConsole console;
        const QByteArray arrival = visitorsWithChats(Visitors, 1, lines);
        console.poll(parsedReply(visitorsWithChats(Visitors, 0, 0))); // the visitors came first
        const Figures came = console.poll(parsedReply(arrival));
        console.showWindows();
        console.poll(parsedReply(arrival));
        std::vector<Figures> unchanged;
        for (int i = 0; i < TimedPolls; ++i)
            unchanged.push_back(console.poll(parsedReply(arrival)));
        std::vector<Figures> newLine;
        QByteArray last;
        for (int i = 1; i <= TimedPolls; ++i) {
            last = visitorsWithChats(Visitors, 1, lines + i);
            newLine.push_back(console.poll(parsedReply(last)));
        }
        Result &arrived = g_results[key + "/arrival"];
        keep(arrived, {came});
        arrived.floorMs = floorMs(arrival);
        Result &same = g_results[key + "/unchanged"];
        keep(same, unchanged);
        same.floorMs = arrived.floorMs;
        Result &more = g_results[key + "/new_line"];
        keep(more, newLine);
        more.floorMs = floorMs(last);
        state.SetIterationTime(same.guiMs / 1000);
        state.counters["arrival_ms"] = arrived.guiMs;
        state.counters["arrival_stall_ms"] = arrived.stallMs;
        state.counters["unchanged_ms"] = same.guiMs;
        state.counters["new_line_ms"] = more.guiMs;
        state.counters["floor_ms"] = arrived.floorMs;
    }
}

// The end of the session, as the program learns it.
struct SessionEndWatch
{
    SessionEndWatch()
    {
        if (!SessionEndSignals::installHandlers())
            qFatal("no socket pair for the end of the session");
        notifier = std::make_unique<SessionEndSignals>();
        QObject::connect(notifier.get(), &SessionEndSignals::sessionEnded, [this] { seenMs = wallMs(); });
    }
    std::unique_ptr<SessionEndSignals> notifier;
    double seenMs = -1;
};

void BM_SessionEnd(benchmark::State &state)
{
    const int lines = int(state.range(0));
    Result &result = g_results["end/" + std::to_string(lines)];
    const QByteArray visitors = visitorsWithChats(Visitors, 0, 0);
    const QByteArray arrival = visitorsWithChats(Visitors, 1, lines);
    for (auto _ : state) {
        // The arrival undisturbed, for the moments to raise the signal at.
        double arrivalWallMs = 0;
        {
            ChatConsole console;
            console.poll(parsedReply(visitors));
            const double start = wallMs();
            console.poll(parsedReply(arrival));
            arrivalWallMs = wallMs() - start;
        }
        SessionEndWatch watch;
        double worst = 0;
        for (const double share : {0.05, 0.25, 0.5, 0.75, 0.95}) {
            ChatConsole console;
            console.core->setSessionEndCheck(&SessionEndSignals::pending);
            console.poll(parsedReply(visitors));
            std::shared_ptr<const ReplyDocument> document = parsedReply(arrival);
            watch.seenMs = -1;
            std::atomic<double> raisedMs{-1};
            const double start = wallMs();
            std::thread raiser([&] {
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(share * arrivalWallMs));
                raisedMs = wallMs();
                ::kill(::getpid(), SIGTERM);
            });
            console.core->processParsedReply(std::move(document));
            // The signal's byte wakes the loop.
            while (watch.seenMs < 0 || raisedMs < 0) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                if (wallMs() - start > 600000)
                    qFatal("the end of the session was never seen");
            }
            raiser.join();
            worst = std::max(worst, watch.seenMs - raisedMs);
            ChatConsole::settle();
        }
        result.endMs = worst;
        result.arrivalWallMs = arrivalWallMs;
        state.SetIterationTime(worst / 1000);
        state.counters["worst_ms"] = worst;
        state.counters["undisturbed_arrival_ms"] = arrivalWallMs;
    }
}

void BM_ManyChats(benchmark::State &state)
{
    const int chats = int(state.range(0));
    Result &result = g_results["many/" + std::to_string(chats)];
    const bool withoutPages = chats > Visitors;
    const QByteArray visitors = withoutPages ? QByteArray() : visitorsWithChats(Visitors, 0, 0);
    const QByteArray reply = withoutPages ? chattingVisitorsWithoutPages(chats) : visitorsWithChats(Visitors, chats, 1);
    for (auto _ : state) {
        ChatConsole console;
        if (!visitors.isEmpty())
            console.poll(parsedReply(visitors));
        // What the reply leaves: the document it came in is gone again.
        const qint64 heapBefore = heapInUse();
        const Figures figures = console.poll(parsedReply(reply));
        const qint64 heapAfter = heapInUse();
        keep(result, {figures});
        result.floorMs = floorMs(reply);
        result.windows = console.openWindows();
        result.heapMiB = double(heapAfter - heapBefore) / (1024.0 * 1024.0);
        state.SetIterationTime(figures.guiMs / 1000);
    }
    report(state, result);
    state.counters["windows"] = result.windows;
    state.counters["heap_MiB"] = result.heapMiB;
}

// ---------------------------------------------------------------- summary

void printSummary()
{
    std::printf("\nChats on a site of 10,000 visitors, GUI thread CPU ms per poll: best and mean of %d polls\n"
                "(the reply applied and the events it caused); stall: the longest event of them, CPU and wall\n"
                "ms; floor: zlib inflate + pugixml parse of the same reply. A goal holds when the mean meets it.\n",
                TimedPolls);
    std::printf("%-26s %9s %9s %9s %9s %9s   %s\n", "case", "gui ms", "mean ms", "stall ms", "stall wall", "floor ms",
                "goal");
    const auto row = [](const std::string &key, const Result &r, const char *goal) {
        std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %9.1f   %s\n", key.c_str(), r.guiMs, r.guiMeanMs, r.stallMs,
                    r.stallWallMs, r.floorMs, goal);
    };
    const auto startsWith = [](const std::string &key, const char *prefix) { return key.rfind(prefix, 0) == 0; };
    const auto endsWith = [](const std::string &key, const std::string &suffix) {
        return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    for (const auto &[key, r] : g_results) {
        if (!startsWith(key, "open/"))
            continue;
        const char *goal = "";
        if (startsWith(key, "open/0/"))
            goal = "(the same poll without chats)";
        else if (startsWith(key, "open/50/1000/"))
            goal = endsWith(key, "/unchanged") ? "<= 50 ms" : "<= 100 ms";
        else if (startsWith(key, "open/50/"))
            goal = "(as with 1,000 lines: no growth with the lines stored)";
        row(key, r, goal);
    }
    for (const auto &[key, r] : g_results) {
        if (startsWith(key, "long/"))
            row(key, r, key == "long/20000/unchanged" ? "<= 50 ms" : "");
    }
    for (const auto &[key, r] : g_results) {
        if (startsWith(key, "end/"))
            std::printf("%-26s worst %.1f ms from SIGTERM to the event loop taking it up (the arrival alone takes"
                        " %.0f ms wall)   goal <= 1000 ms\n",
                        key.c_str(), r.endMs, r.arrivalWallMs);
    }
    for (const auto &[key, r] : g_results) {
        if (startsWith(key, "many/"))
            std::printf("%-26s gui %.1f ms, stall %.1f ms (wall %.1f), floor %.1f ms, %d windows opened, heap %+.1f MiB"
                        "   goal: windows capped, memory and stall bounded\n",
                        key.c_str(), r.guiMs, r.stallMs, r.stallWallMs, r.floorMs, r.windows, r.heapMiB);
    }
}

void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    TimedApplication application(argc, argv);
    for (const auto &[chats, lines] : {std::pair{0, 0}, std::pair{5, 1000}, std::pair{50, 1000}, std::pair{50, 2000}}) {
        for (const auto &[name, kind] : {std::pair{"unchanged", Poll::Unchanged}, std::pair{"new_line", Poll::NewLine}}) {
            if (chats == 0 && kind == Poll::NewLine)
                continue;
            benchmark::RegisterBenchmark((std::string("BM_OpenChats/") + name).c_str(), BM_OpenChats, kind)
                ->Args({chats, lines})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_LongChat", BM_LongChat)
        ->Arg(5000)->Arg(20000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SessionEnd", BM_SessionEnd)
        ->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ManyChats", BM_ManyChats)
        ->Arg(1000)->Arg(2000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
