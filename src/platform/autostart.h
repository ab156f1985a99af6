#pragma once

#include <QString>

// The desktop session's autostart entry of the program: a desktop entry file
// "Brightquill.desktop" in the session's autostart folder (by default
// $XDG_CONFIG_HOME/autostart). Its presence makes the session start the
// program at log-in, as the "Run" value does on Windows.
class AutostartEntry
{
public:
    static inline const QString FileName = QStringLiteral("Brightquill.desktop");

    // The user's autostart folder.
    AutostartEntry();
    // Entries in the given folder (tests).
    explicit AutostartEntry(QString folder);

    const QString &folder() const { return m_folder; }
    QString filePath() const;

    // Writes the entry that starts `programPath`, creating the folder when
    // needed; the file is replaced atomically. False with *error set when
    // the folder or the file could not be written.
    bool enable(const QString &programPath, QString *error);
    // Removes the entry; a missing entry is no error. False with *error set
    // when the file could not be removed.
    bool disable(QString *error);
    bool isEnabled() const;

    // The entry's text for a program path.
    static QByteArray desktopEntry(const QString &programPath);
    // One argument of an Exec line: quoted, with the characters that the
    // desktop entry rules reserve escaped (see desktopEntry()).
    static QString quotedExecArgument(const QString &argument);

private:
    QString m_folder;
};
