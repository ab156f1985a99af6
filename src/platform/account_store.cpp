#include "account_store.h"

#include "private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <sys/stat.h>

namespace {

QString userStorePath()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brightquill"),
                     QStringLiteral("Brightquill"))
        .fileName();
}

// A key the store writes back as it reads it: letters, digits and a few marks
// that the settings file keeps as they are.
bool plainKey(const QString &key)
{
    if (key.isEmpty())
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
               || c == u'-' || c == u'.';
    });
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A text value as the settings file reads it back: always between double
// quotes (so commas, semicolons, equals signs and blanks at either end stay
// part of it), a backslash and a quote escaped, control characters as
// hexadecimal escapes, the rest in UTF-8. A leading "@" is doubled, since the
// file reads "@..." as a typed value.
QByteArray quotedValue(const QString &value)
{
    QByteArray out = "\"";
    if (value.startsWith(u'@'))
        out += '@';
    bool escapeHexDigit = false; // a hexadecimal escape would swallow a following digit
    qsizetype plainFrom = 0;     // plain characters go out in runs, so surrogate pairs stay whole
    const auto flushPlain = [&](qsizetype to) {
        out += QStringView(value).sliced(plainFrom, to - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const bool control = c.unicode() < 0x20 || (escapeHexDigit && isHexDigit(c));
        if (!control && c != u'"' && c != u'\\') {
            escapeHexDigit = false;
            continue;
        }
        flushPlain(i);
        plainFrom = i + 1;
        if (control) {
            out += "\\x" + QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
            escapeHexDigit = true;
        } else {
            out += '\\';
            out += char(c.unicode());
            escapeHexDigit = false;
        }
    }
    flushPlain(value.size());
    out += '"';
    return out;
}

} // namespace

AccountStore::AccountStore()
    : AccountStore(userStorePath())
{
}

AccountStore::AccountStore(const QString &filePath)
    : m_path(filePath)
{
    // The file holds the enciphered password under a key that ships with the
    // program: one left readable by others by an earlier version is closed
    // at once, not only at the operator's next save.
    if (QFileInfo::exists(m_path))
        preparePrivateFile(m_path);
}

AccountStore::FileStamp AccountStore::stampNow() const
{
    FileStamp stamp;
    struct stat info;
    if (::stat(QFile::encodeName(m_path).constData(), &info) == 0) {
        stamp.exists = true;
        stamp.device = qint64(info.st_dev);
        stamp.inode = qint64(info.st_ino);
        stamp.size = qint64(info.st_size);
        stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return stamp;
}

void AccountStore::reloadIfChanged() const
{
    const FileStamp stamp = stampNow();
    if (m_loaded && stamp == m_stamp)
        return;
    m_loaded = true;
    m_stamp = stamp;
    m_values.clear();
    if (!stamp.exists)
        return;
    const QSettings file(m_path, QSettings::NativeFormat);
    for (const QString &key : file.childKeys()) {
        const QVariant stored = file.value(key);
        // A hand-edited file may hold an unquoted text with commas, which the
        // settings file reads as a list; the value is still that one text.
        m_values.insert(key, stored.typeId() == QMetaType::QStringList
                                 ? stored.toStringList().join(QStringLiteral(", "))
                                 : stored.toString());
    }
}

QString AccountStore::value(const QString &name) const
{
    reloadIfChanged();
    return m_values.value(name);
}

bool AccountStore::setValue(const QString &name, const QString &value)
{
    return setValues({{name, value}});
}

bool AccountStore::setValues(const QList<std::pair<QString, QString>> &values)
{
    reloadIfChanged();
    QHash<QString, QString> next = m_values;
    for (const auto &[name, value] : values)
        next.insert(name, value);
    if (!makePrivatePath(QFileInfo(m_path).absolutePath())) {
        m_lastError = QStringLiteral("%1 could not be saved: its folder could not be created").arg(m_path);
        return false;
    }
    if (!replacePrivateFile(m_path, fileContent(next), &m_lastError))
        return false;
    m_values = std::move(next);
    m_stamp = stampNow();
    m_lastError.clear();
    return true;
}

QByteArray AccountStore::fileContent(const QHash<QString, QString> &values)
{
    QStringList keys;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (plainKey(it.key()))
            keys.append(it.key());
    }
    keys.sort();
    QByteArray content = "[General]\n";
    for (const QString &key : std::as_const(keys))
        content += key.toLatin1() + '=' + quotedValue(values.value(key)) + '\n';
    return content;
}
