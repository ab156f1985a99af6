/*
 * Checks where the program keeps its files: fixed names under the data folder and the program
 * folder, the choice of data folder between a writable program folder and the user's data folder,
 * and a charsets folder in the data folder that takes the place of the shipped one.
 */
#include "platform/app_paths.h"

#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

TEST(AppPaths, Getters)
{
    const AppPaths paths(QStringLiteral("/data/bq"), QStringLiteral("/opt/bq"));
    EXPECT_EQ(paths.dataDir(), QStringLiteral("/data/bq"));
    EXPECT_EQ(paths.programDir(), QStringLiteral("/opt/bq"));
    EXPECT_EQ(paths.configIni(), QStringLiteral("/data/bq/config.ini"));
    EXPECT_EQ(paths.statsIni(), QStringLiteral("/data/bq/stats.ini"));
    EXPECT_EQ(paths.databaseDir(), QStringLiteral("/data/bq/db"));
    EXPECT_EQ(paths.databaseFile(), QStringLiteral("/data/bq/db/stats.db"));
    EXPECT_EQ(paths.charsetsDir(), QStringLiteral("/opt/bq/charsets")) << "no charsets of the operator's own";
    EXPECT_EQ(paths.helpPage(QStringLiteral("help/index.html")),
              QStringLiteral("/opt/bq/help/index.html"));

    // A trailing separator does not double.
    const AppPaths slashed(QStringLiteral("/data/bq/"), QStringLiteral("/opt/bq/"));
    EXPECT_EQ(slashed.configIni(), QStringLiteral("/data/bq/config.ini"));
    EXPECT_EQ(slashed.helpPage(QStringLiteral("help.html")), QStringLiteral("/opt/bq/help.html"));
}

TEST(AppPaths, WritableProgramFolderIsChosenAndLeftClean)
{
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // The writability check must leave nothing behind; hidden entries are listed too.
    EXPECT_EQ(AppPaths::chooseDataDir(program.path(), QStringLiteral("/user/data")), program.path());
    EXPECT_TRUE(QDir(program.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST(AppPaths, UnusableProgramFolderFallsBackToUserData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString userData = dir.filePath(QStringLiteral("user"));

    const QString file = dir.filePath(QStringLiteral("program-is-a-file"));
    ASSERT_NO_FATAL_FAILURE(writeFile(file, {}));
    EXPECT_EQ(AppPaths::chooseDataDir(file, userData), userData);

    EXPECT_EQ(AppPaths::chooseDataDir(dir.filePath(QStringLiteral("missing")), userData), userData);
    // A missing program folder is not created by the check.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));

    // An empty program path also falls back.
    EXPECT_EQ(AppPaths::chooseDataDir(QString(), userData), userData);
}

TEST(AppPaths, ReadOnlyProgramFolderFallsBackToUserData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    // The owner can read and enter the folder but not write to it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    QFile probe(QDir(program).filePath(QStringLiteral("probe")));
    // A process that may write regardless, such as one run as root, keeps the program folder, so
    // the probe tells the test which result to expect.
    const bool writableAnyway = probe.open(QIODevice::WriteOnly);
    if (writableAnyway) {
        probe.close();
        probe.remove();
    }
    const QString chosen = AppPaths::chooseDataDir(program, QStringLiteral("/user/data"));
    // Write permission is given back before the expectation, so the temporary folder can still be
    // removed afterwards.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Whoever may write there anyway (an administrator) keeps the program folder.
    EXPECT_EQ(chosen, writableAnyway ? program : QStringLiteral("/user/data"));
}

TEST(AppPaths, RunningProgram)
{
    const AppPaths paths = AppPaths::forRunningProgram();
    EXPECT_EQ(paths.programDir(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(paths.dataDir().isEmpty());
    // The data folder chosen for the running program exists as a folder once forRunningProgram
    // returns.
    EXPECT_TRUE(QFileInfo(paths.dataDir()).isDir());
}

} // namespace

TEST(AppPaths, OwnCharsetsComeBeforeTheShippedOnes)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const AppPaths paths(data.path(), QStringLiteral("/program"));
    // charsetsDir looks again on each call: before the data folder has a charsets folder it names
    // the shipped one, and afterwards it names the data folder's own.
    EXPECT_EQ(paths.charsetsDir(), QStringLiteral("/program/charsets"));
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("charsets")));
    EXPECT_EQ(paths.charsetsDir(), QDir(data.path()).filePath(QStringLiteral("charsets")));
}
