// What applying one poll reply costs, against the floor of only inflating and
// parsing it.
//
// A reply carries N sessions with 10 pages each, as the service sends them on
// every poll. BM_ApplySteady applies a reply whose visitors are all known
// (the usual poll: inflate, parse, read every session and page, the leave
// pass, the tree state); BM_ApplyArrival applies it to an empty session list
// (every visitor new: history rows written, in one transaction per reply);
// BM_InflateAndParse only inflates and parses the same bytes. The history
// database is a real file in a temporary folder.
//
// BM_ApplyManyPages applies a reply of one visitor with N pages twice (first
// every page is new, then every page is known), with a URL filter chosen
// that none of the pages passes and the popups off: the cost of checking
// each page against those already held.

#include "bench_support.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

QByteArray replyXml(int sessions)
{
    QByteArray xml = "<bql><ts>20261212100000</ts><setstatus>1</setstatus><ss>";
    for (int s = 0; s < sessions; ++s) {
        const QByteArray id = "sess" + QByteArray::number(s) + "abcdef0123456789";
        xml += "<sn>" + id + "<sid>" + id + "</sid><country>US</country><state>1</state>"
               "<ts>20261212095" + QByteArray::number(s % 10) + "00</ts>"
               "<ip>198.51." + QByteArray::number(s / 256 % 256) + '.' + QByteArray::number(s % 256) + "</ip>"
               "<firstrefer>http%3A%2F%2Fwww.google.com%2Fsearch%3Fq%3Dred%2Bshoes</firstrefer>"
               "<sessionrefer>http%3A%2F%2Fwww.google.com%2F</sessionrefer><visits>2</visits><pages>";
        for (int p = 0; p < 10; ++p) {
            xml += "<page><url>http%3A%2F%2Fshop.example.com%2Fcatalog%2Fitem" + QByteArray::number(p)
                   + ".html%3Fref%3Dhome</url><timeon>0:1" + QByteArray::number(p) + "</timeon>"
                   "<ts>2026121209580" + QByteArray::number(p) + "</ts></page>";
        }
        xml += "</pages></sn>";
    }
    xml += "</ss></bql>";
    return xml;
}

using Fixture = BenchFixture<>;

void BM_InflateAndParse(benchmark::State &state)
{
    const QByteArray packed = deflated(replyXml(int(state.range(0))));
    for (auto _ : state) {
        const InflateResult inflated = InflateReply(packed);
        auto document = ReplyDocument::parse(inflated.data);
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ApplySteady(benchmark::State &state)
{
    const QByteArray packed = deflated(replyXml(int(state.range(0))));
    Fixture fixture;
    fixture.core->processReply(InflateReply(packed).data); // every visitor known from here on
    for (auto _ : state) {
        const InflateResult inflated = InflateReply(packed);
        benchmark::DoNotOptimize(fixture.core->processReply(inflated.data));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ApplyArrival(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    const QByteArray packed = deflated(replyXml(sessions));
    const QByteArray empty = "<bql><ts>20261212100000</ts><ss></ss></bql>";
    Fixture fixture;
    for (auto _ : state) {
        const InflateResult inflated = InflateReply(packed);
        benchmark::DoNotOptimize(fixture.core->processReply(inflated.data));
        state.PauseTiming();
        fixture.core->processReply(empty); // everybody leaves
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
    const QByteArray empty = "<bql><ts>20261212100000</ts><ss></ss></bql>";
    Fixture fixture("[FilterList]\r\nCount=1\r\nName1=None\r\nFilterString1=*nowhere.example*\r\n");
    fixture.core->FilterComboClick(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.core->processReply(xml));
        benchmark::DoNotOptimize(fixture.core->processReply(xml));
        state.PauseTiming();
        if (fixture.core->sessions().count() != 1 || fixture.core->sessions().at(0)->Pages->count() != state.range(0))
            state.SkipWithError("the pages were not all read");
        fixture.core->processReply(empty); // the visitor leaves
        fixture.core->database().clearHistory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_InflateAndParse)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplySteady)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyArrival)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyManyPages)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
