// The whole of what one poll does with a reply, without the network: the
// body is inflated and parsed as the poll's worker does it, and applied to a
// core whose screen is a recording fake. The input is either the body itself
// (a zlib stream, recognised by its header) or, so that the fuzzer can work
// on the XML directly, the XML, which is then deflated first. Each input gets a fresh core; its reply is applied
// twice (new visitors, then the same visitors again) and then a reply without
// visitors makes everybody leave.

#include "fuzz_support.h"

#include "core/fake_console_view.h"

#include "core/console_core.h"
#include "core/inflate.h"
#include "core/poll_worker.h"
#include "platform/account_store.h"
#include "platform/app_paths.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>


#include <memory>

namespace {

// A zlib stream begins with a header whose first byte names deflate with a
// window of at most 32 KB and whose two bytes are a multiple of 31.
bool looksLikeZlibStream(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return false;
    const unsigned first = static_cast<unsigned char>(bytes[0]);
    const unsigned second = static_cast<unsigned char>(bytes[1]);
    return (first & 0x0F) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

// The sanitizers and the fuzzer's coverage make each element of a reply many
// times dearer than in the program: four kilobytes of zlib inflate to a
// million elements, which take this build ten seconds. A smaller cap on
// inflating keeps every input well below the fuzzer's one-second limit (a
// reply of 32 KB takes a quarter of that), and the cap's own path is fuzzed
// all the more.
constexpr qsizetype MaxReplyBytes = 32 * 1024;

// Every popup and sound switched on, and a few filters, so that every branch
// of applying a reply is taken.
const char Config[] =
    "[MainSettings]\r\n"
    "SoundsOn=1\r\nNewUserPlay=1\r\nUserLeftPlay=1\r\nChatRequestPlay=1\r\n"
    "ShowPopups=1\r\nNewUserPopup=1\r\nNewPagePopup=1\r\nUserLeftPopup=1\r\nChatRequestPopup=1\r\n"
    "ExpandNewSession=1\r\nExpandNewPages=1\r\nStatusOnStartup=1\r\n"
    "AutoStartChat=1\r\nRequestChatIn=1\r\n"
    "[FilterList]\r\nCount=3\r\n"
    "Name1=All\r\nFilterString1=*\r\n"
    "Name2=Shop\r\nFilterString2=*shop*\r\n"
    "Name3=Bad\r\nFilterString3=[a-\r\n";

struct Harness
{
    QString dataDir;
    // A history database as a first start leaves it, copied for each input:
    // making its tables anew every time would cost more than the reply.
    QString emptyDatabase;
    std::unique_ptr<AccountStore> account;
    ManualClock clock{DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0))};
    FakeSoundPlayer sounds;
};

std::unique_ptr<ConsoleCore> startedCore(Harness &h, FakeConsoleView &view)
{
    writeScratchFile(h.dataDir + QStringLiteral("/config.ini"), Config);
    // The shipped character sets are found beside the "program".
    auto core = std::make_unique<ConsoleCore>(AppPaths(h.dataDir, QStringLiteral(BQ_SOURCE_DIR)), *h.account,
                                              h.clock, view, h.sounds);
    QString error;
    fuzzCheck(core->initialize(&error), "the core could not start", error);
    return core;
}

Harness &harness()
{
    static Harness h = [] {
        Harness made;
        made.dataDir = scratchFolder() + QStringLiteral("/reply");
        fuzzCheck(QDir().mkpath(made.dataDir), "the data folder could not be made");
        made.account = std::make_unique<AccountStore>(made.dataDir + QStringLiteral("/account.conf"));
        FakeConsoleView view;
        startedCore(made, view)->shutdown();
        made.emptyDatabase = scratchFolder() + QStringLiteral("/empty.db");
        fuzzCheck(QFile::copy(made.dataDir + QStringLiteral("/db/stats.db"), made.emptyDatabase),
                  "the empty history database could not be kept");
        return made;
    }();
    return h;
}

// The ids of the core's visitors, each of which the core finds by its id
// and none of which is there twice; the tree shows only visitors that exist.
QStringList checkedSessionIds(const ConsoleCore &core, const FakeConsoleView &view)
{
    QStringList ids;
    for (const Session *session : core.sessions()) {
        fuzzCheck(core.findSession(session->SessionId) == session, "a visitor is not found by its id",
                  session->SessionId);
        ids.append(session->SessionId);
    }
    fuzzCheck(QSet<QString>(ids.begin(), ids.end()).size() == ids.size(), "a visitor is there twice",
              ids.join(u' '));
    for (const int index : view.lastTree.sessionIndexes)
        fuzzCheck(index >= 0 && index < ids.size(), "the tree shows a visitor that does not exist");
    return ids;
}

void applyToFreshCore(const PollReply &reply, bool settingsVisible)
{
    Harness &h = harness();
    // Nothing of an earlier input may remain: no history, no statistics.
    const QString database = h.dataDir + QStringLiteral("/db/stats.db");
    QDir(h.dataDir + QStringLiteral("/db")).removeRecursively();
    fuzzCheck(QDir().mkpath(h.dataDir + QStringLiteral("/db")) && QFile::copy(h.emptyDatabase, database),
              "the history database could not be laid out");
    QFile::remove(h.dataDir + QStringLiteral("/stats.ini"));
    h.clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0)));

    FakeConsoleView view;
    view.settingsVisible = settingsVisible;
    const std::unique_ptr<ConsoleCore> core = startedCore(h, view);

    if (!core->processParsedReply(reply.document, reply.errorText)) {
        fuzzCheck(core->sessions().count() == 0, "a refused reply added visitors");
    } else {
        const QStringList first = checkedSessionIds(*core, view);
        h.clock.advanceMSecs(15000);
        const bool again = core->processParsedReply(reply.document, reply.errorText);
        fuzzCheck(again, "a reply applied once is refused the second time");
        // The same reply again: the same visitors, nobody new, nobody gone.
        fuzzCheck(checkedSessionIds(*core, view) == first, "the same reply twice gives other visitors",
                  first.join(u' '));
    }
    h.clock.advanceMSecs(15000);
    core->processReply("<bql><ts>20261212090100</ts></bql>");
    fuzzCheck(core->sessions().count() == 0, "visitors remain after a reply without visitors");
    core->shutdown();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = inputBytes(data, size);
    const QByteArray body = looksLikeZlibStream(input) ? input : DeflateReply(input);
    if (!InflateReply(body, MaxReplyBytes).ok)
        return 0; // a failed request (or a reply beyond the cap): nothing of it is applied
    // What the poll's worker does with the body, then what the GUI thread
    // does with the outcome. An "error" reply is applied differently while
    // the settings dialog is open; the body's length decides, so that a byte
    // more or less covers both.
    const PollReply reply = readPollReply(body);
    fuzzCheck(reply.inflated, "a body that inflates under the cap does not inflate", reply.errorText);
    applyToFreshCore(reply, body.size() % 2 == 1);
    return 0;
}
