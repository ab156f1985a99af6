/*
 * Builds and installs the program's desktop-session autostart file. desktopEntry quotes the
 * program path for the Exec line with quotedExecArgument, then escapes that result as a string
 * value. enable makes the folder and writes those bytes through replacePrivateFile, disable
 * deletes the file, and isEnabled checks that a regular file is there. Failure reasons go to an
 * optional caller string through setError.
 */
#include "autostart.h"

#include "private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

void setError(QString *error, const QString &text)
{
    // A null error pointer lets a caller ignore the reason.
    if (error)
        *error = text;
}

// The string-value escapes of a desktop entry file, applied after the Exec
// quoting: a reader first undoes these, then the quoting.
QString escapeStringValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

AutostartEntry::AutostartEntry()
    : AutostartEntry(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                     + QLatin1String("/autostart"))
{
}

AutostartEntry::AutostartEntry(QString folder)
    : m_folder(std::move(folder))
{
}

QString AutostartEntry::filePath() const
{
    return QDir(m_folder).filePath(FileName);
}

QString AutostartEntry::quotedExecArgument(const QString &argument)
{
    // Inside double quotes the quote, the backtick, the dollar sign and the
    // backslash take a backslash; a percent sign is doubled, since a single
    // one would start a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += QLatin1Char('\\');
            quoted += c;
            break;
        case '%':
            quoted += QLatin1String("%%");
            break;
        default:
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QByteArray AutostartEntry::desktopEntry(const QString &programPath)
{
    // The order matters: quoting comes first, then escaping, so /opt/a\b becomes "/opt/a\\b" after
    // quoting and "/opt/a\\\\b" in the file.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Brightquill\n"
                                        "Exec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeStringValue(quotedExecArgument(programPath)));
    return text.toUtf8();
}

bool AutostartEntry::enable(const QString &programPath, QString *error)
{
    // The isDir check makes sure the path really is a folder before a file is written into it.
    if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isDir()) {
        setError(error, QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(m_folder)));
        return false;
    }
    QString reason;
    if (!replacePrivateFile(filePath(), desktopEntry(programPath), &reason)) {
        setError(error, reason);
        return false;
    }
    return true;
}

bool AutostartEntry::disable(QString *error)
{
    QFile file(filePath());
    // A dangling symbolic link reports as not existing, so it is checked on its own and removed
    // too.
    if (!QFileInfo::exists(filePath()) && !QFileInfo(filePath()).isSymLink())
        return true;
    if (!file.remove()) {
        setError(error, QStringLiteral("%1 could not be removed: %2")
                            .arg(QDir::toNativeSeparators(filePath()), file.errorString()));
        return false;
    }
    return true;
}

bool AutostartEntry::isEnabled() const
{
    // isFile follows links, so a link to a regular file counts as enabled, while a dangling link
    // does not.
    return QFileInfo(filePath()).isFile();
}
