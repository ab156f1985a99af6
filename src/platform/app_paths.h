#pragma once

#include <QString>

// Where the program's files are. The data folder holds config.ini, stats.ini,
// db/stats.db and charsets/; it is the program's own folder when that is
// writable, otherwise the per-user data folder. Help pages are found beside
// the program. Every class that touches a file takes its folder from here, so
// a test can point everything at a temporary folder.
class AppPaths
{
public:
    // Both folders given (tests): help pages are looked for in programDir.
    AppPaths(QString dataDir, QString programDir);

    // The running program's paths; the data folder is created (owner-only)
    // when missing.
    static AppPaths forRunningProgram();
    // The rule itself, for a given program folder and per-user fallback.
    static QString chooseDataDir(const QString &programDir, const QString &userDataDir);

    const QString &dataDir() const { return m_dataDir; }
    const QString &programDir() const { return m_programDir; }

    QString configIni() const;      // <data>/config.ini
    QString statsIni() const;       // <data>/stats.ini
    QString databaseDir() const;    // <data>/db
    QString databaseFile() const;   // <data>/db/stats.db
    // <data>/charsets when it exists, else <program>/charsets
    QString charsetsDir() const;
    QString helpPage(const QString &relativePath) const; // <program>/<relativePath>

private:
    QString m_dataDir;
    QString m_programDir;
};
