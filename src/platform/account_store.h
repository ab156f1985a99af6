#pragma once

#include <QString>

#include <memory>

class QSettings;

// The account values that a Windows installation keeps in the registry key
// "Software\Brightquill": "UserId", "ServerName" and "Zd6g" (the enciphered
// password). Elsewhere they live in the native user settings file
// ($XDG_CONFIG_HOME/Brightquill/Brightquill.conf) at its top level. The file
// and the folders made for it are the operator's alone (see private_files.h).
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
    ~AccountStore();

    // A missing value reads as empty text.
    QString value(const QString &name) const;
    // False when the store could not be written.
    bool setValue(const QString &name, const QString &value);

private:
    void tightenExistingFile();

    std::unique_ptr<QSettings> m_settings;
};
