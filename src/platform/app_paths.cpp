#include "app_paths.h"

#include "private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

AppPaths::AppPaths(QString dataDir, QString programDir)
    : m_dataDir(std::move(dataDir))
    , m_programDir(std::move(programDir))
{
}

AppPaths AppPaths::forRunningProgram()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString userDataDir =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString dataDir = chooseDataDir(programDir, userDataDir);
    if (!dataDir.isEmpty())
        makePrivatePath(dataDir);
    return AppPaths(dataDir, programDir);
}

QString AppPaths::chooseDataDir(const QString &programDir, const QString &userDataDir)
{
    if (programDir.isEmpty())
        return userDataDir;
    // Permission bits do not tell the whole story (a read-only mount, an
    // administrator's account, access lists): only a file actually created
    // proves the folder writable.
    QTemporaryFile probe(QDir(programDir).filePath(QStringLiteral(".bq_write_probe_XXXXXX")));
    if (probe.open()) {
        probe.close();
        probe.remove();
        return programDir;
    }
    return userDataDir;
}

QString AppPaths::configIni() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("config.ini"));
}

QString AppPaths::statsIni() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("stats.ini"));
}

QString AppPaths::databaseDir() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("db"));
}

QString AppPaths::databaseFile() const
{
    return QDir(databaseDir()).filePath(QStringLiteral("stats.db"));
}

QString AppPaths::charsetsDir() const
{
    // The operator's own translations in the data folder; without them, the
    // ones that come with the program (the same folder in a portable set-up).
    const QString own = QDir(m_dataDir).filePath(QStringLiteral("charsets"));
    if (QFileInfo(own).isDir() || m_programDir.isEmpty())
        return own;
    return QDir(m_programDir).filePath(QStringLiteral("charsets"));
}

QString AppPaths::helpPage(const QString &relativePath) const
{
    return QDir(m_programDir).filePath(relativePath);
}
