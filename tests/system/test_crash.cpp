// The real program killed with SIGKILL at random moments, again and again,
// while a busy site keeps it writing: at every kill its files must read back
// whole, the history must pass SQLite's integrity check, and each reply's
// history writes must be all there or all absent.
#include "history_rows.h"
#include "program_run.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <random>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

const QByteArray CrashConfig = "[MainSettings]\r\n"
                               "RefreshInterval=2\r\n"
                               "StatusOnStartup=1\r\n"
                               "ProxyServer=\r\n"
                               "ProxyPassword=keep-me\r\n"
                               "[PushUrlList]\r\n"
                               "Count=1\r\n"
                               "Title1=Offer\r\n"
                               "Url1=http://www.lamps-and-more.example/offer\r\n";

// Every "section/key" of an INI file's bytes.
QSet<QString> iniKeys(const QByteArray &bytes)
{
    QSet<QString> keys;
    QString section;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.contains(']'))
            section = QString::fromLatin1(line.mid(1, line.indexOf(']') - 1)).toLower();
        else if (line.contains('=') && !line.startsWith(';'))
            keys.insert(section + u'/' + QString::fromLatin1(line.left(line.indexOf('=')).trimmed()).toLower());
    }
    return keys;
}

// Names created or moved into the watched folders.
class FolderWatch
{
public:
    explicit FolderWatch(const QStringList &folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &folder : folders)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(m_fd); }

    void drain() { waitFor({}, 0ms, 1); }

    // Waits until the `count`-th name that begins with one of `prefixes`
    // appears; false when `timeout` passes first.
    bool waitFor(const QStringList &prefixes, std::chrono::milliseconds timeout, int count)
    {
        QElapsedTimer clock;
        clock.start();
        int seen = 0;
        for (;;) {
            const qint64 left = timeout.count() - clock.elapsed();
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(std::max<qint64>(left, 0))) <= 0)
                return false;
            alignas(inotify_event) char buffer[8192];
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                for (const QString &prefix : prefixes) {
                    if (name.startsWith(prefix) && ++seen >= count)
                        return true;
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

private:
    int m_fd;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void spinFor(std::chrono::microseconds span)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < span.count() * 1000) {
    }
}

} // namespace

TEST(ProgramCrash, KilledAtRandomMomentsLosesNothingAndDamagesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    ReplyRecorder replies;
    SimServiceOptions options;
    options.operatorId = QStringLiteral("op-3");
    options.password = QStringLiteral("crash-pass");
    options.seed = 1212;
    replies.observe(options);
    SimService sim(options);
    ASSERT_TRUE(sim.start());
    sim.startBusyScenario({.visitors = 30, .leaveChance = 0.15, .pageChance = 0.4, .chatChance = 0.2,
                           .lineChance = 0.8, .linesPerChat = 10});

    ProgramRun run(dir.path());
    run.storeAccount(sim);
    run.writeConfig(CrashConfig);
    QDir().mkpath(run.dataFile(QStringLiteral("db")));
    const QString configPath = run.dataFile(QStringLiteral("config.ini"));
    const QString statsPath = run.dataFile(QStringLiteral("stats.ini"));
    const QString dbPath = run.dataFile(QStringLiteral("db/stats.db"));
    FolderWatch watch({run.dataDir(), run.dataFile(QStringLiteral("db"))});

    std::mt19937 random(20261212);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    QSet<QString> configKeys = iniKeys(CrashConfig);
    QSet<QString> statsKeys;
    qint64 totalTraffic = 0;
    HistoryRows stored;
    int inHistoryWrite = 0, inIniSave = 0, runsThatPolled = 0;
    QSet<QString> leftovers;
    constexpr int Kills = 52;

    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE(kill);
        const std::size_t firstReply = replies.count();
        watch.drain();
        ASSERT_TRUE(run.start()) << run.output().toStdString();
        switch (kill % 4) {
        case 0: // anywhere: start-up, a poll, the quiet between polls
            QThread::msleep(between(0, 5000));
            break;
        case 1: // inside a reply's history transaction
            watch.waitFor({QStringLiteral("stats.db-")}, 8s, between(1, 2));
            spinFor(std::chrono::microseconds(between(0, 3000)));
            break;
        case 2: // around the statistics' save after a request
            watch.waitFor({QStringLiteral("stats.ini")}, 8s, between(1, 2));
            spinFor(std::chrono::microseconds(between(0, 1000)));
            break;
        case 3: // in the middle of the way down, which saves config.ini
            QThread::msleep(between(300, 3000));
            run.terminate();
            if (!watch.waitFor({QStringLiteral("config.ini")}, 2s, 1))
                spinFor(std::chrono::microseconds(between(0, 50000)));
            spinFor(std::chrono::microseconds(between(0, 500)));
            break;
        }
        run.kill();
        // A journal left behind: the kill fell inside a write transaction.
        const bool journalLeft = QFileInfo(dbPath + QStringLiteral("-journal")).size() > 0
                                 || QFileInfo(dbPath + QStringLiteral("-wal")).size() > 0;
        QElapsedTimer settle;
        settle.start();
        while (sim.requestsInProgress() > 0 && settle.elapsed() < 10000)
            QThread::msleep(5);

        // The INI files: whole, every key from before still there.
        const QByteArray config = readAll(configPath);
        ASSERT_TRUE(config.endsWith("\r\n")) << "config.ini empty or cut short";
        const QSet<QString> configNow = iniKeys(config);
        EXPECT_TRUE(configNow.contains(configKeys)) << config.toStdString();
        configKeys = configNow;
        if (QFileInfo::exists(statsPath)) {
            const QByteArray stats = readAll(statsPath);
            ASSERT_TRUE(stats.endsWith("\r\n")) << "stats.ini empty or cut short";
            const QSet<QString> statsNow = iniKeys(stats);
            EXPECT_TRUE(statsNow.contains(statsKeys)) << stats.toStdString();
            statsKeys = statsNow;
            const qsizetype at = stats.indexOf("TotalTraffic=");
            if (at >= 0) {
                const qint64 traffic = stats.mid(at + 13, stats.indexOf('\r', at) - at - 13).toLongLong();
                EXPECT_GE(traffic, totalTraffic) << "a counter went back";
                totalTraffic = traffic;
            }
        }
        for (const QString &name : QDir(run.dataDir()).entryList(QDir::Files)) {
            // A new file left beside the old one: killed between writing the
            // new file and putting it in place.
            if ((name.startsWith(QLatin1String("config.ini.")) || name.startsWith(QLatin1String("stats.ini.")))
                && !leftovers.contains(name)) {
                leftovers.insert(name);
                ++inIniSave;
            }
        }

        // The history: sound, nothing twice, and every reply all or nothing.
        const std::vector<HistoryRows> ofThisRun = replies.since(firstReply);
        if (!ofThisRun.empty())
            ++runsThatPolled;
        if (journalLeft)
            ++inHistoryWrite;
        HistoryRows now;
        if (QFileInfo(dbPath).size() > 0) {
            QString integrity;
            now = readHistory(dbPath, &integrity);
            ASSERT_EQ(integrity, QStringLiteral("ok"));
        }
        EXPECT_EQ(now.duplicates, 0);
        // Each reply before the last was applied before the next request
        // went out; the last one may have been cut off anywhere.
        HistoryRows applied = stored;
        for (std::size_t i = 0; i + 1 < ofThisRun.size(); ++i)
            applied.unite(ofThisRun[i]);
        EXPECT_TRUE(now.contains(applied)) << "rows of applied replies are missing: "
                                           << applied.minus(now).sessions.size() << " sessions, "
                                           << applied.minus(now).lines.size() << " lines";
        const HistoryRows extra = now.minus(applied);
        if (!extra.isEmpty()) {
            ASSERT_FALSE(ofThisRun.empty()) << "rows that no reply asked for";
            EXPECT_EQ(extra, ofThisRun.back().minus(applied)) << "a reply's history written in part";
        }
        stored = now;
    }

    // After all that, a run that ends the normal way ends cleanly (and with
    // no leak, in a sanitizer build).
    const std::size_t before = replies.count();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(sim.waitForRequests(sim.requests().size() + 2, 30s));
    run.terminate();
    ASSERT_TRUE(run.waitForExit(60s));
    EXPECT_TRUE(run.exitedNormally());
    EXPECT_EQ(run.exitCode(), 0) << run.output().toStdString();
    QString integrity;
    const HistoryRows last = readHistory(dbPath, &integrity);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(last.duplicates, 0);
    const std::vector<HistoryRows> lastRun = replies.since(before);
    for (std::size_t i = 0; i + 1 < lastRun.size(); ++i)
        EXPECT_TRUE(last.contains(lastRun[i]));

    std::printf("[ crash    ] %d kills: %d inside a history transaction, %d inside an INI save, %d runs polled\n",
                Kills, inHistoryWrite, inIniSave, runsThatPolled);
    EXPECT_GT(inHistoryWrite, 0) << "no kill fell inside a history write";
    EXPECT_GT(runsThatPolled, Kills / 2);
}
