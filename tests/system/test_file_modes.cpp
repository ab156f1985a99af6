// The real program's files are the operator's alone: after a first run under
// the loosest umask, and after saving over files an earlier version left
// readable by everyone.
#include "program_run.h"

#include "common/file_modes.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

// Runs the program until it has polled and saved its statistics, then lets
// it go down its own way (which saves config.ini).
void runOnce(ProgramRun &run, SimService &sim)
{
    const std::size_t before = sim.requests().size();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(sim.waitForRequests(before + 1, 30s));
    while (sim.requestsInProgress() > 0)
        QThread::msleep(10);
    QThread::msleep(200);
    run.terminate();
    ASSERT_TRUE(run.waitForExit(60s));
    ASSERT_EQ(run.exitCode(), 0) << run.output().toStdString();
}

} // namespace

TEST(ProgramFileModes, FilesAreTheOperatorsAloneWhateverTheUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimServiceOptions options;
    options.operatorId = QStringLiteral("op-4");
    options.password = QStringLiteral("modes-pass");
    SimService sim(options);
    ASSERT_TRUE(sim.start());
    sim.addVisitor({});

    ProgramRun run(dir.path());
    run.storeAccount(sim);
    // The account as an earlier version left it: readable by everyone.
    const QString accountFolder = QFileInfo(run.accountFile()).path();
    ASSERT_TRUE(setFileMode(accountFolder, 0755));
    ASSERT_TRUE(setFileMode(run.accountFile(), 0644));

    const QStringList files = {run.dataFile(QStringLiteral("config.ini")), run.dataFile(QStringLiteral("stats.ini")),
                               run.dataFile(QStringLiteral("db/stats.db")), run.accountFile()};
    {
        const ScopedUmask umask(0); // the program inherits it
        runOnce(run, sim);
    }
    for (const QString &file : files)
        EXPECT_EQ(fileMode(file), 0600) << "first run: " << file.toStdString();
    EXPECT_EQ(fileMode(run.dataFile(QStringLiteral("db"))), 0700) << "a folder the program made";
    EXPECT_EQ(fileMode(accountFolder), 0755) << "a folder the program found is left as it is";

    // Saved over files an earlier version made with the usual umask.
    for (const QString &file : files)
        ASSERT_TRUE(setFileMode(file, 0644));
    runOnce(run, sim);
    for (const QString &file : files)
        EXPECT_EQ(fileMode(file), 0600) << "second run: " << file.toStdString();
}
