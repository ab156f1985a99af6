// The fault table's rows about the operator's files, end to end with the
// real program: a full disk at a save and at exit (config.ini, stats.ini and
// the account keep what they held, and the operator is told), a dangling
// link in place of the history, and a second copy started on the same data
// folder.
#include "program_run.h"

#include "common/full_disk.h"
#include "common/test_files.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

const QByteArray Config = "[MainSettings]\r\n"
                          "RefreshInterval=60\r\n"
                          "StatusOnStartup=1\r\n";

bool boxHolds(const QJsonObject &state, const QString &part)
{
    const QStringList shown = boxesOf(state);
    return std::any_of(shown.begin(), shown.end(), [&](const QString &text) { return text.contains(part); });
}

class FaultTableFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SimServiceOptions options;
        options.operatorId = QStringLiteral("op-6");
        options.password = QStringLiteral("files-pass");
        m_sim = std::make_unique<SimService>(options);
        ASSERT_TRUE(m_sim->start());
        SimVisitor visitor;
        visitor.ip = QStringLiteral("203.0.113.40");
        m_sim->addVisitor(visitor);
    }

    // Starts the program with the probe and waits for its first poll.
    void startOnline(ProgramRun &run)
    {
        ASSERT_TRUE(run.start(true)) << run.output().toStdString();
        const QJsonObject state = run.waitForState([](const QJsonObject &s) {
            return stateField(s, "status") == QLatin1String("Online") && !visitorsOf(s).isEmpty();
        });
        ASSERT_EQ(stateField(state, "status"), QStringLiteral("Online")) << describe(state) << run.output().toStdString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
};

} // namespace

// The data folder and the account on a small file system filled to its last
// byte: the settings dialog's Ok, the statistics after a poll and the exit
// each fail and say so, and every file keeps what it held, so the next start
// opens neither the wizard nor empty totals.
TEST_F(FaultTableFiles, AFullDiskAtASaveAndAtExitLosesNoFile)
{
    // The program's folder (its data folder, with a copy of the program) and
    // its home (the account) each on a small file system; the run's log stays
    // outside, so that what it writes can still be read.
    const QString root = m_dir.path();
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("program"))));
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
    const int kib = int(QFileInfo(QStringLiteral(BQ_PROGRAM)).size() / 1024) + 16 * 1024;
    FullDisk disk(m_dir.filePath(QStringLiteral("program")), kib);
    FullDisk homeDisk(m_dir.filePath(QStringLiteral("home")), 1024);
    // Without mounting, the program's file size limit stands for both disks,
    // and for its log too.
    const auto fill = [&](const ProgramRun &run) {
        disk.fill(pid_t(run.pid()));
        if (homeDisk.isMounted())
            homeDisk.fill();
    };
    const auto free = [&] {
        homeDisk.free();
        disk.free();
    };
    ProgramRun run(root);
    run.storeAccount(*m_sim);
    run.writeConfig(Config);
    ASSERT_NO_FATAL_FAILURE(startOnline(run));

    const QStringList files = {run.dataFile(QStringLiteral("config.ini")), run.dataFile(QStringLiteral("stats.ini")),
                               run.accountFile()};
    QList<QByteArray> before;
    for (const QString &file : files) {
        before.append(readFile(file));
        ASSERT_FALSE(before.last().isEmpty()) << file.toStdString();
    }
    const auto expectFilesKept = [&](const char *when) {
        for (qsizetype i = 0; i < files.size(); ++i)
            EXPECT_EQ(readFile(files.at(i)), before.at(i)) << when << ": " << files.at(i).toStdString();
    };

    fill(run);
    if (disk.isMounted()) {
        EXPECT_EQ(QStorageInfo(run.dataDir()).bytesAvailable(), 0);
        EXPECT_EQ(QStorageInfo(QFileInfo(run.accountFile()).path()).bytesAvailable(), 0);
    }
    {
        SCOPED_TRACE("the settings dialog's Ok");
        ASSERT_TRUE(run.ask(QStringLiteral("open settingsAction")).value(QStringLiteral("ok")).toBool());
        QJsonObject state = run.waitForState(
            [&](const QJsonObject &) { return run.ask(QStringLiteral("click okButton")).value(QStringLiteral("ok")).toBool(); });
        state = run.waitForState([](const QJsonObject &s) { return !boxesOf(s).isEmpty(); });
        EXPECT_TRUE(boxHolds(state, QStringLiteral("The settings could not be saved"))) << describe(state);
        expectFilesKept("after Ok");
        run.ask(QStringLiteral("dismiss"));
        run.waitForState([&](const QJsonObject &s) {
            if (boxesOf(s).isEmpty())
                run.ask(QStringLiteral("click cancelButton"));
            return boxesOf(s).isEmpty();
        });
    }
    {
        SCOPED_TRACE("the statistics after a poll");
        ASSERT_TRUE(run.ask(QStringLiteral("trigger updateNowAction")).value(QStringLiteral("ok")).toBool());
        const QJsonObject state = run.waitForState([](const QJsonObject &s) { return !boxesOf(s).isEmpty(); });
        EXPECT_TRUE(boxHolds(state, QStringLiteral("The statistics could not be saved"))) << describe(state);
        EXPECT_TRUE(stateField(state, "connection").startsWith(QStringLiteral("The statistics could not be saved")))
            << describe(state);
        EXPECT_EQ(stateField(state, "status"), QStringLiteral("Online")) << "the poll itself went well";
        expectFilesKept("after a poll");
        run.ask(QStringLiteral("dismiss"));
    }
    {
        SCOPED_TRACE("Exit");
        run.waitForState([](const QJsonObject &s) { return boxesOf(s).isEmpty(); });
        ASSERT_TRUE(run.ask(QStringLiteral("open exitAction")).value(QStringLiteral("ok")).toBool());
        const QJsonObject state = run.waitForState([](const QJsonObject &s) { return !boxesOf(s).isEmpty(); });
        EXPECT_TRUE(boxHolds(state, QStringLiteral("The statistics could not be saved"))) << describe(state);
        run.ask(QStringLiteral("dismiss"));
        ASSERT_TRUE(run.waitForExit(60s));
        EXPECT_EQ(run.exitCode(), 0);
        expectFilesKept("after Exit");
    }
    {
        SCOPED_TRACE("the end of the desktop session");
        free();
        ASSERT_NO_FATAL_FAILURE(startOnline(run));
        for (qsizetype i = 0; i < files.size(); ++i)
            before[i] = readFile(files.at(i));
        fill(run);
        run.terminate();
        ASSERT_TRUE(run.waitForExit(60s));
        EXPECT_EQ(run.exitCode(), 0);
        expectFilesKept("after SIGTERM");
        free();
        if (disk.isMounted()) {
            EXPECT_TRUE(run.output().contains(QStringLiteral("The statistics could not be saved")))
                << "nobody is there to answer a box: it goes to the standard error";
        }
    }
    // The next start finds the account and the totals.
    ASSERT_NO_FATAL_FAILURE(startOnline(run));
    run.terminate();
    ASSERT_TRUE(run.waitForExit(60s));
    EXPECT_EQ(run.exitCode(), 0) << run.output().toStdString();
}

// The history behind a link to a disk that is not mounted: the program
// starts, says which file it cannot open, and ends without following the
// link (nothing is made at its target).
TEST_F(FaultTableFiles, ADanglingLinkInPlaceOfTheHistoryIsReported)
{
    ProgramRun run(m_dir.path());
    run.storeAccount(*m_sim);
    run.writeConfig(Config);
    ASSERT_TRUE(QDir().mkpath(run.dataFile(QStringLiteral("db"))));
    const QString target = m_dir.filePath(QStringLiteral("unmounted/stats.db"));
    const QString history = run.dataFile(QStringLiteral("db/stats.db"));
    ASSERT_TRUE(QFile::link(target, history));

    ASSERT_TRUE(run.start(true)) << run.output().toStdString();
    const QJsonObject state = run.waitForState([](const QJsonObject &s) { return !boxesOf(s).isEmpty(); });
    EXPECT_EQ(boxesOf(state), QStringList{QStringLiteral("Failed to open database \"%1\" : it is a link, which "
                                                       "Brightquill does not follow to write its files")
                                            .arg(history)})
        << describe(state);
    run.ask(QStringLiteral("dismiss"));
    ASSERT_TRUE(run.waitForExit(30s));
    EXPECT_TRUE(run.exitedNormally()) << run.output().toStdString();
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(QFileInfo(history).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).path()));
    EXPECT_TRUE(m_sim->requests().empty()) << "nothing was polled";
}

// A second start on the same data folder brings the running copy's window
// forward and ends at once, touching none of its files.
TEST_F(FaultTableFiles, ASecondCopyOnTheSameFilesBringsTheFirstForward)
{
    ProgramRun first(m_dir.path());
    first.storeAccount(*m_sim);
    first.writeConfig(Config);
    ASSERT_NO_FATAL_FAILURE(startOnline(first));
    ASSERT_TRUE(first.ask(QStringLiteral("minimize")).value(QStringLiteral("ok")).toBool());
    ASSERT_EQ(stateField(first.waitForState([](const QJsonObject &s) { return stateField(s, "window") == "minimized"; }), "window"),
              QStringLiteral("minimized"));
    const QByteArray stats = readFile(first.dataFile(QStringLiteral("stats.ini")));
    const std::size_t requests = m_sim->requests().size();

    ProgramRun second(m_dir.path());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit(30s)) << "the second copy kept running";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("already running"))) << second.output().toStdString();

    const QJsonObject state =
        first.waitForState([](const QJsonObject &s) { return stateField(s, "window") == QLatin1String("normal"); });
    EXPECT_EQ(stateField(state, "window"), QStringLiteral("normal")) << "the running copy did not come forward";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(readFile(first.dataFile(QStringLiteral("stats.ini"))), stats);
    EXPECT_EQ(m_sim->requests().size(), requests) << "the second copy polled";

    // Once the first has gone, the next start runs.
    first.terminate();
    ASSERT_TRUE(first.waitForExit(60s));
    ProgramRun third(m_dir.path());
    ASSERT_NO_FATAL_FAILURE(startOnline(third));
    third.terminate();
    ASSERT_TRUE(third.waitForExit(60s));
    EXPECT_EQ(third.exitCode(), 0);
}
