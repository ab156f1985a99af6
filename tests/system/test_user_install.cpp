// The README's run command installs the built program where no build or
// clean touches it, so that the operator's files, which a writable program
// folder keeps beside the program, outlive `rm -rf build`. Checked with the
// real install script and the real program.
#include "common/test_files.h"

#include "platform/account_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

struct ScriptRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ScriptRun runInstall(const QString &built, const QProcessEnvironment &environment)
{
    QProcess script;
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral("bash"), {QStringLiteral(BQ_SOURCE_DIR "/scripts/install-user"), built});
    ScriptRun run;
    if (!script.waitForFinished(60000))
        return run;
    run.exitCode = script.exitCode();
    run.out = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();
    run.err = QString::fromLocal8Bit(script.readAllStandardError());
    return run;
}

} // namespace

TEST(UserInstall, TheOperatorsFilesOutliveACleanBuild)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    // What an earlier `scripts/run` left beside the program in the build tree.
    const QString built = dir.filePath(QStringLiteral("build/release/bin"));
    ASSERT_TRUE(QDir().mkpath(built + QStringLiteral("/db")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BQ_PROGRAM), built + QStringLiteral("/brightquill")));
    writeFile(built + QStringLiteral("/config.ini"), "[MainSettings]\r\nStatusOnStartup=0\r\nProxyServer=kept\r\n");
    writeFile(built + QStringLiteral("/stats.ini"), "[Statistic]\r\nTotalTraffic=12345\r\n");
    writeFile(built + QStringLiteral("/db/stats.db"), {});

    const ScriptRun installed = runInstall(built, environment);
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString();
    const QString home = dir.filePath(QStringLiteral("share/Brightquill/Brightquill"));
    EXPECT_EQ(installed.out, home + QStringLiteral("/brightquill"));
    for (const char *item : {"config.ini", "stats.ini", "db/stats.db"}) {
        EXPECT_TRUE(QFileInfo::exists(home + u'/' + QLatin1String(item))) << item << " was not moved";
        EXPECT_FALSE(QFileInfo::exists(built + u'/' + QLatin1String(item))) << item << " was copied, not moved";
    }
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/html")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/charsets/koi8-r.chr")));

    // A clean build; then the installed program runs on the files it finds
    // beside itself.
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("build"))).removeRecursively());
    {
        AccountStore account(dir.filePath(QStringLiteral("config/Brightquill/Brightquill.conf")));
        ASSERT_TRUE(account.setValues({{AccountStore::UserIdValue, QStringLiteral("op-1")},
                                       {AccountStore::ServerNameValue, QStringLiteral("127.0.0.1:9/site")}}));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir.path());
    program.start(installed.out, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Running once the lock of its data folder is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(home + QStringLiteral("/brightquill.lock")); }, 20000));
    QTest::qWait(300);
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QByteArray config = readFile(home + QStringLiteral("/config.ini"));
    EXPECT_TRUE(config.contains("ProxyServer=kept")) << config.toStdString();
    EXPECT_TRUE(config.contains("[MainWindow")) << "the way down saved its placement there";
    EXPECT_TRUE(readFile(home + QStringLiteral("/stats.ini")).contains("TotalTraffic=12345"));

    // A later install keeps what is there and leaves the build's files alone.
    ASSERT_TRUE(QDir().mkpath(built));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BQ_PROGRAM), built + QStringLiteral("/brightquill")));
    writeFile(built + QStringLiteral("/config.ini"), "[MainSettings]\r\nProxyServer=newer\r\n");
    const ScriptRun again = runInstall(built, environment);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("is kept"))) << again.err.toStdString();
    EXPECT_TRUE(readFile(home + QStringLiteral("/config.ini")).contains("ProxyServer=kept"));
    EXPECT_TRUE(QFileInfo::exists(built + QStringLiteral("/config.ini")));
}
