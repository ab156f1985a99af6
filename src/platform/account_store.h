#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// The account values that a Windows installation keeps in the registry key
// "Software\Brightquill": "UserId", "ServerName" and "Zd6g" (the enciphered
// password). Elsewhere they live in the native user settings file
// ($XDG_CONFIG_HOME/Brightquill/Brightquill.conf) at its top level. The file
// and the folders made for it are the operator's alone (see private_files.h).
//
// The file is read as the settings library reads it (so files written by
// earlier versions, or by hand, read as before) and written by the store
// itself, whole or not at all, in the same format: a full disk or a link in
// place of the file leaves the stored account as it was.
class AccountStore
{
public:
    static inline const QString UserIdValue = QStringLiteral("UserId");
    static inline const QString ServerNameValue = QStringLiteral("ServerName");
    static inline const QString PasswordValue = QStringLiteral("Zd6g");

    // The user's own store.
    AccountStore();
    // A store in the given file (tests and portable set-ups).
    explicit AccountStore(const QString &filePath);

    const QString &fileName() const { return m_path; }

    // A missing value reads as empty text. The file is read again when it
    // has changed since it was last read or written.
    QString value(const QString &name) const;
    // Each is one save of the whole file; false when it could not be saved
    // (lastError() says why), and the file is then as it was.
    bool setValue(const QString &name, const QString &value);
    bool setValues(const QList<std::pair<QString, QString>> &values);
    const QString &lastError() const { return m_lastError; }

    // The file's bytes for the given top-level values, as the settings
    // library writes them and reads them back.
    static QByteArray fileContent(const QHash<QString, QString> &values);

private:
    struct FileStamp
    {
        bool exists = false;
        qint64 device = 0, inode = 0, size = 0, modifiedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    FileStamp stampNow() const;
    void reloadIfChanged() const;

    QString m_path;
    mutable QHash<QString, QString> m_values;
    mutable FileStamp m_stamp;
    mutable bool m_loaded = false;
    QString m_lastError;
};
