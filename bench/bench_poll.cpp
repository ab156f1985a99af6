// What the GUI thread spends on one poll reply in the core, against the floor
// of only inflating and parsing the same bytes.
//
// A reply carries N sessions with 10 pages each, as the service sends them on
// every poll. The poll's worker inflates and parses it off the GUI thread
// (readPollReply); the GUI thread then applies the finished document
// (ConsoleCore::processParsedReply) and lets it go. Each case times that GUI
// side alone, with the document parsed beforehand outside the timing, and
// with a view that does nothing (the visitor tree's own cost is not here):
//
//   arrival    every visitor is new: read, history rows written in one
//              transaction per reply, "New user" and "New page" popups asked
//   steady     the same reply again: nothing changed (the idle poll)
//   changed    every visitor has viewed one more page since the last reply
//   departure  every visitor has left: an empty session list in the reply
//
// The floor, measured in the same run: zlib inflate plus a pugixml parse of
// the same bytes. The worker's whole share (inflate, check, parse, build the
// document; not letting it go, which the GUI does) is measured too: it costs
// no GUI time, but the operator waits for it as well.
//
// After the runs a table gives each case's GUI time as a ratio of the floor
// and the growth from 1,000 to 10,000 visitors (linear: 10), and the heap
// that each live visitor holds once 10,000 have arrived and after two
// unchanged polls.
//
// The floor, the worker and the arrival also for 10,000 visitors with 50
// pages each (a reply of about 70 MB inflated), and the heap per visitor
// also when every visitor's pages have addresses of their own.
//
// BM_ApplyManyPages applies a reply of one visitor with N pages twice (first
// every page is new, then every page is known), with a URL filter chosen
// that none of the pages passes and the popups off: the cost of checking
// each page against those already held.
//
// The history database is a real file in a temporary folder.

#include "bench_support.h"
#include "floor_parse.h"
#include "measure.h"
#include "poll_replies.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/poll_worker.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

using Fixture = BenchFixture<>;
constexpr int PagesPerVisitor = 10;

// What the worker hands the GUI thread for these bytes.
std::shared_ptr<const ReplyDocument> workerDocument(const QByteArray &packed)
{
    PollReply reply = readPollReply(packed);
    if (!reply.document)
        qFatal("the reply does not parse: %s", qPrintable(reply.errorText));
    return std::move(reply.document);
}

// The GUI side of one poll: the worker's document is applied and let go
// (the core keeps only its status index).
void applyReply(Fixture &fixture, std::shared_ptr<const ReplyDocument> &&document)
{
    benchmark::DoNotOptimize(fixture.core->processParsedReply(std::move(document)));
}

const QByteArray EmptyReply = "<bql><ts>20261212100000</ts><ss></ss></bql>";

// The reply of a case: range(0) visitors with range(1) pages each.
QByteArray caseReply(const benchmark::State &state)
{
    PollReplyShape shape;
    shape.pages = int(state.range(1));
    return DeflateReply(pollReplyXml(int(state.range(0)), shape));
}

void BM_FloorInflateAndPugixml(benchmark::State &state)
{
    const QByteArray packed = caseReply(state);
    inflateAndParseInKeptMemory(packed); // the kept memory grown first
    for (auto _ : state) {
        if (!inflateAndParseInKeptMemory(packed))
            state.SkipWithError("the reply did not inflate and parse");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorkerReadReply(benchmark::State &state)
{
    const QByteArray packed = caseReply(state);
    for (auto _ : state) {
        PollReply reply = readPollReply(packed);
        benchmark::DoNotOptimize(reply.document);
        // The worker hands the document over; the GUI thread lets it go
        // once applied (its time is the GUI's).
        state.PauseTiming();
        reply = PollReply();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GuiArrival(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    const QByteArray packed = caseReply(state);
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<const ReplyDocument> document = workerDocument(packed);
        state.ResumeTiming();
        applyReply(fixture, std::move(document));
        state.PauseTiming();
        if (fixture.core->sessions().count() != sessions)
            state.SkipWithError("the visitors did not all arrive");
        fixture.core->processReply(EmptyReply); // everybody leaves
        fixture.core->database().clearHistory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sessions);
}

void BM_GuiSteady(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    const QByteArray packed = DeflateReply(pollReplyXml(sessions));
    Fixture fixture;
    applyReply(fixture, workerDocument(packed)); // every visitor known from here on
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<const ReplyDocument> document = workerDocument(packed);
        state.ResumeTiming();
        applyReply(fixture, std::move(document));
    }
    if (fixture.core->sessions().count() != sessions)
        state.SkipWithError("the visitors are not all there");
    state.SetItemsProcessed(state.iterations() * sessions);
}

void BM_GuiChanged(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    Fixture fixture;
    applyReply(fixture, workerDocument(DeflateReply(pollReplyXml(sessions))));
    int pages = PagesPerVisitor;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<const ReplyDocument> document = workerDocument(DeflateReply(pollReplyXml(sessions, {0, ++pages - PagesPerVisitor})));
        state.ResumeTiming();
        applyReply(fixture, std::move(document));
    }
    if (fixture.core->sessions().count() != sessions || fixture.core->sessions().at(0)->Pages->count() != pages)
        state.SkipWithError("the new pages were not all read");
    state.SetItemsProcessed(state.iterations() * sessions);
}

void BM_GuiDeparture(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    const QByteArray packed = DeflateReply(pollReplyXml(sessions));
    const QByteArray packedEmpty = DeflateReply(EmptyReply);
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        applyReply(fixture, workerDocument(packed));
        std::shared_ptr<const ReplyDocument> document = workerDocument(packedEmpty);
        state.ResumeTiming();
        applyReply(fixture, std::move(document));
        state.PauseTiming();
        if (!fixture.core->sessions().isEmpty())
            state.SkipWithError("the visitors did not all leave");
        fixture.core->database().clearHistory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sessions);
}

QByteArray manyPagesXml(int pages)
{
    QByteArray xml = "<bql><ts>20261212100000</ts><ss><sn>many<sid>many</sid><ip>198.51.100.1</ip><pages>";
    const DateTime first = DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(4, 0));
    for (int p = 0; p < pages; ++p) {
        xml += "<page><url>http%3A%2F%2Fshop.example.com%2Fcatalog%2Fitem" + QByteArray::number(p)
               + ".html</url><timeon>0:01</timeon><ts>" + DateTimeToTimestamp(first.addSecs(p), 0).toLatin1()
               + "</ts></page>";
    }
    xml += "</pages></sn></ss></bql>";
    return xml;
}

void BM_ApplyManyPages(benchmark::State &state)
{
    const QByteArray xml = manyPagesXml(int(state.range(0)));
    Fixture fixture("[FilterList]\r\nCount=1\r\nName1=None\r\nFilterString1=*nowhere.example*\r\n");
    fixture.core->chooseFilterEntry(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.core->processReply(xml));
        benchmark::DoNotOptimize(fixture.core->processReply(xml));
        state.PauseTiming();
        if (fixture.core->sessions().count() != 1 || fixture.core->sessions().at(0)->Pages->count() != state.range(0))
            state.SkipWithError("the pages were not all read");
        fixture.core->processReply(EmptyReply); // the visitor leaves
        fixture.core->database().clearHistory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The heap held per live visitor: 10,000 arrive, then two unchanged polls.
// The documents are parsed on a thread of their own, as the worker does.
struct MemoryFigures
{
    double afterArrival = 0;
    double afterSteady = 0;
};

MemoryFigures measureMemory(int sessions, bool ownPages = false)
{
    PollReplyShape shape;
    shape.ownPages = ownPages;
    const QByteArray packed = DeflateReply(pollReplyXml(sessions, shape));
    const auto parsedElsewhere = [&packed] {
        std::shared_ptr<const ReplyDocument> document;
        std::thread([&] { document = workerDocument(packed); }).join();
        return document;
    };
    MemoryFigures figures;
    Fixture fixture;
    applyReply(fixture, workerDocument(DeflateReply(EmptyReply)));
    const qint64 before = heapInUse();
    applyReply(fixture, parsedElsewhere());
    figures.afterArrival = double(heapInUse() - before) / sessions;
    for (int poll = 0; poll < 2; ++poll)
        applyReply(fixture, parsedElsewhere());
    figures.afterSteady = double(heapInUse() - before) / sessions;
    return figures;
}

// Keeps each run's time per iteration, to print the ratios after the runs.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // With repetitions, the best of them: the least disturbed by the rest of the machine.
            const double ms = run.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto [it, added] = m_cpuMs.try_emplace(run.run_name.str(), ms);
            if (!added)
                it->second = std::min(it->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The run of that name, or of that name with further options ("/iterations:8").
    double cpuMs(const std::string &name) const
    {
        for (const auto &[runName, ms] : m_cpuMs) {
            if (runName == name || runName.rfind(name + "/", 0) == 0)
                return ms;
        }
        return 0;
    }

private:
    std::map<std::string, double> m_cpuMs;
};

void printRatios(const RecordingReporter &reporter)
{
    std::printf("\nGUI thread time per reply in the core (thread CPU) against the floor "
                "(zlib + pugixml of the same bytes), same run:\n");
    std::printf("%-10s %8s %11s %11s %8s %12s\n", "case", "visitors", "GUI ms", "floor ms", "ratio", "10k / 1k");
    // The arrival's runs carry the pages per visitor in their names.
    const auto run = [](const char *kase, const std::string &visitors) {
        return std::string("BM_Gui") + kase + "/" + visitors + (std::string(kase) == "Arrival" ? "/10" : "");
    };
    for (const char *kase : {"Arrival", "Steady", "Changed", "Departure"}) {
        const double gui1k = reporter.cpuMs(run(kase, "1000"));
        for (const int visitors : {1000, 10000}) {
            const std::string n = std::to_string(visitors);
            const double gui = reporter.cpuMs(run(kase, n));
            const double floor = reporter.cpuMs("BM_FloorInflateAndPugixml/" + n + "/10");
            if (gui == 0 || floor == 0)
                continue;
            if (visitors == 10000 && gui1k > 0)
                std::printf("%-10s %8d %11.2f %11.2f %8.2f %12.1f\n", kase, visitors, gui, floor, gui / floor, gui / gui1k);
            else
                std::printf("%-10s %8d %11.2f %11.2f %8.2f %12s\n", kase, visitors, gui, floor, gui / floor, "");
        }
    }
    for (const int pages : {10, 50}) {
        const std::string shape = "/10000/" + std::to_string(pages);
        const double worker = reporter.cpuMs("BM_WorkerReadReply" + shape);
        const double floor = reporter.cpuMs("BM_FloorInflateAndPugixml" + shape);
        const double gui = reporter.cpuMs("BM_GuiArrival" + shape);
        if (worker > 0 && floor > 0) {
            std::printf("worker thread, 10,000 visitors with %d pages: %.2f ms (%.2f x the floor of %.2f ms), no GUI time",
                        pages, worker, worker / floor, floor);
            if (gui > 0)
                std::printf("; with the GUI's arrival %.2f x", (worker + gui) / floor);
            std::printf(" (goal: worker <= 3x, both <= 8x)\n");
        }
    }
}

} // namespace

BENCHMARK(BM_FloorInflateAndPugixml)->Args({1000, 10})->Args({10000, 10})->Args({10000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerReadReply)->Args({1000, 10})->Args({10000, 10})->Args({10000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiArrival)->Args({1000, 10})->Args({10000, 10})->Args({10000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiSteady)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiChanged)->Arg(1000)->Arg(10000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiDeparture)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyManyPages)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    const MemoryFigures memory = measureMemory(10000);
    std::printf("heap per live visitor (10 pages), 10,000 visitors: %.0f bytes after arrival, "
                "%.0f bytes after two unchanged polls\n",
                memory.afterArrival, memory.afterSteady);
    const MemoryFigures own = measureMemory(10000, true);
    std::printf("  with pages of their own (no shared addresses): %.0f bytes after arrival, "
                "%.0f bytes after two unchanged polls\n",
                own.afterArrival, own.afterSteady);
    benchmark::Shutdown();
    return 0;
}
