// What a chat with text of a hostile size costs the operator per poll.
//
// A reply carries one chatting visitor with one line of the given size, as
// the service sends it on every poll of a chat (the whole conversation each
// time). The real core applies it and makes a real chat window, which is
// shown, laid out and painted on the offscreen platform before the clock
// stops: what the operator waits for.
//
// Cases (the argument is the size of the hostile text in KiB, before URL
// encoding):
// - LongLine: a visitor line of letters without a blank.
// - NestedLine: a visitor line of nested <div> elements around one word.
// - NestedName: the visitor's name (in the chat and as its author) so.
// Each is measured at its arrival (the line is new, the window opens) and on
// the next poll (the same reply again, nothing new).
//
// The floor, measured in the same run for the same bytes: inflating the reply
// and reading every token of it with QXmlStreamReader, the least any poll
// pays for these bytes. Each case reports "floor_ms" and "x_floor" (its mean
// time over the floor); the goal is an absolute bound of 100 ms per poll.

#include "chat_view_support.h"

#include "chat/chat_window.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QByteArray longWord(qsizetype bytes)
{
    QByteArray text(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

QByteArray nestedDivs(qsizetype bytes, const QByteArray &word)
{
    const QByteArray open = "<div>";
    const QByteArray close = "</div>";
    const qsizetype depth = std::max<qsizetype>(1, (bytes - word.size()) / (open.size() + close.size()));
    return open.repeated(depth) + word + close.repeated(depth);
}

// One visitor chatting as `name` with one line `line`; both are HTML, sent
// URL-encoded as the service sends every text.
QByteArray chatReply(const QByteArray &name, const QByteArray &line)
{
    const QByteArray encodedName = urlEncodeBytes(name);
    return "<bql><ts>20261212100000</ts><setstatus>1</setstatus><ss><sn>v1<sid>v1</sid><ip>198.51.100.7</ip>"
           "<ts>20261212095000</ts><chat><authors><author><id>0</id><name>"
        + encodedName + "</name></author><author><id>5</id><name>Oleg</name></author></authors><name>" + encodedName
        + "</name><email>ann%40example.com</email><id>7</id><ut>0</ut><phrases><phrase><author>0</author>"
          "<ts>20261212095900</ts><text>"
        + urlEncodeBytes(line) + "</text></phrase></phrases></chat></sn></ss></bql>";
}

// The least a poll pays for these bytes: inflate, and read every token.
void inflateAndScan(const QByteArray &packed)
{
    const InflateResult inflated = InflateReply(packed);
    QXmlStreamReader reader(inflated.data);
    qsizetype characters = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            characters += reader.text().size();
    }
    benchmark::DoNotOptimize(characters);
}

double floorMs(const QByteArray &packed)
{
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        inflateAndScan(packed);
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

struct Console : BenchFixture<ChatOnlyView>
{
    Console() { view.core = core.get(); }

    ~Console()
    {
        for (const QPointer<ChatWindow> &window : view.windows)
            delete window.data();
        core.reset();
    }

    // One poll's reply, then what the screen does with it: the chat window
    // shown as the operator opens it, laid out and painted.
    void poll(const QByteArray &packed)
    {
        const InflateResult inflated = InflateReply(packed);
        if (!core->processReply(inflated.data))
            qFatal("the reply was not applied");
        for (const QPointer<ChatWindow> &window : view.windows) {
            if (window && !window->isVisible())
                window->showNormal();
        }
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        for (const QPointer<ChatWindow> &window : view.windows) {
            if (window)
                benchmark::DoNotOptimize(window->grab());
        }
    }
};

enum class Phase { Arrival, NextPoll };

void runChat(benchmark::State &state, const QByteArray &xml, Phase phase)
{
    const QByteArray packed = DeflateReply(xml);
    const double floor = floorMs(packed);
    double totalMs = 0;
    for (auto _ : state) {
        auto console = std::make_unique<Console>();
        if (phase == Phase::NextPoll)
            console->poll(packed);
        QElapsedTimer timer;
        timer.start();
        console->poll(packed);
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        if (console->view.windows.empty())
            state.SkipWithError("no chat window was made");
    }
    const double meanMs = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["floor_ms"] = floor;
    state.counters["x_floor"] = floor > 0 ? meanMs / floor : 0;
    state.SetBytesProcessed(state.iterations() * xml.size());
}

qsizetype kib(const benchmark::State &state)
{
    return qsizetype(state.range(0)) * 1024;
}

void BM_LongLine(benchmark::State &state, Phase phase)
{
    runChat(state, chatReply("Ann", longWord(kib(state))), phase);
}

void BM_NestedLine(benchmark::State &state, Phase phase)
{
    runChat(state, chatReply("Ann", nestedDivs(kib(state), "Hello")), phase);
}

void BM_NestedName(benchmark::State &state, Phase phase)
{
    runChat(state, chatReply(nestedDivs(kib(state), "Ann"), "Hello"), phase);
}

void BM_OrdinaryLine(benchmark::State &state, Phase phase)
{
    runChat(state, chatReply("Ann", "Hello, is anybody there? I have a question about my order &amp; its delivery."),
            phase);
}

void registerCases()
{
    using Case = void (*)(benchmark::State &, Phase);
    struct Family
    {
        const char *name;
        Case run;
        std::vector<int64_t> kib; // none: one size
    };
    const Family families[] = {
        {"BM_OrdinaryLine", BM_OrdinaryLine, {}},
        {"BM_LongLine", BM_LongLine, {16, 32, 64, 1024}},
        {"BM_NestedLine", BM_NestedLine, {10, 20, 40, 200}},
        {"BM_NestedName", BM_NestedName, {10, 20, 40, 200}},
    };
    for (const Family &family : families) {
        for (const auto &[phaseName, phase] : {std::pair{"Arrival", Phase::Arrival}, std::pair{"NextPoll", Phase::NextPoll}}) {
            auto *benchmark = benchmark::RegisterBenchmark((std::string(family.name) + '/' + phaseName).c_str(),
                                                           family.run, phase);
            for (const int64_t size : family.kib)
                benchmark->Arg(size);
            benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
}

// The offscreen platform warns about every window shown; nothing else is
// said during a run.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    registerCases();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
