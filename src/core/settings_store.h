#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class AccountStore;
class IniFile;

// The running settings. Loaded once at start-up, changed in place by the
// settings dialog and the first-run wizard, written back by BQLSaveSettings.
// The account (UserId, ServerName, Password) lives in the account store, the
// rest in config.ini: section "MainSettings" under the field names, the canned
// phrases in section "CannedPhrases".
struct Settings
{
    static constexpr int DefaultRefreshInterval = 15;
    static constexpr int MinRefreshInterval = 2;
    static constexpr int MaxRefreshInterval = 60;
    static constexpr int DefaultStatusOnStartup = 1;
    static constexpr int DefaultRequestChatIn = 60;

    // The one check of a poll interval (seconds).
    static constexpr bool isValidRefreshInterval(int seconds)
    {
        return seconds >= MinRefreshInterval && seconds <= MaxRefreshInterval;
    }
    // The interval itself when valid, else the default.
    static constexpr int checkedRefreshInterval(int seconds)
    {
        return isValidRefreshInterval(seconds) ? seconds : DefaultRefreshInterval;
    }

    // The seconds a visitor stays before the automatic invitation: at least
    // one (0 would invite every visitor at once), at most a day.
    static constexpr int MinRequestChatIn = 1;
    static constexpr int MaxRequestChatIn = 24 * 60 * 60;
    static constexpr int MinProxyPort = 1;
    static constexpr int MaxProxyPort = 65535;

    // The number a text stands for when it is a whole number within
    // [min, max] written with digits only (blanks around it aside): "-5",
    // "+7" and "1e3" are none.
    static std::optional<int> wholeNumberIn(const QString &text, int min, int max);
    // The invitation delay a text stands for; anything else gives the
    // default.
    static int requestChatInFrom(const QString &text);
    // A proxy port as a number, when the text is one (1 to 65535).
    static std::optional<int> proxyPortNumber(const QString &text)
    {
        return wholeNumberIn(text, MinProxyPort, MaxProxyPort);
    }
    // The proxy port kept in the settings: the text when it is a port,
    // otherwise empty (and 8080 is used).
    static QString proxyPortFrom(const QString &text) { return proxyPortNumber(text) ? text : QString(); }

    QString ProxyServer;
    QString ProxyPort;     // 8080 is used when this is not a port number
    QString ProxyUserName; // sent to the proxy (with the password) when a proxy server is set
    QString ProxyPassword; // stored in clear in config.ini
    QString UserId;
    QString ServerName; // host and folder of the service scripts, without "http://"
    QString Password;   // in clear while the program runs; enciphered when stored
    int RefreshInterval = DefaultRefreshInterval; // seconds
    bool SoundsOn = false;
    bool NewUserPlay = false;
    bool UserLeftPlay = false; // the new-message sound; the key keeps this name
    bool ChatRequestPlay = false;
    QString NewUserSound;
    QString NewMessageSound;
    QString ChatRequestSound;
    int ShowPopupIn = 0; // 0 bottom right, 1 bottom left, 2 top right, 3 top left
    int StatusOnStartup = DefaultStatusOnStartup; // 0 Offline, 1 Online, 2 Invisible
    int RequestChatIn = DefaultRequestChatIn;     // seconds before an automatic invitation (1 to a day)
    bool AutoStartChat = false;
    bool ShowPopups = false;
    bool NewUserPopup = false;
    bool NewPagePopup = false;
    bool UserLeftPopup = false;
    bool ChatRequestPopup = false;
    bool RunOnStart = false;
    bool MinimizeOnStart = false; // kept and written back; nothing depends on it
    bool ConfirmOnExit = false;
    bool ExpandNewSession = false;
    bool ExpandNewPages = false;
    bool ShowSessionHint = false;
    QStringList CannedPhrases;

    bool operator==(const Settings &) const = default;
};

// Where config.ini keeps the proxy, which the first-run wizard writes too.
namespace SettingsKeys {
inline const QString MainSection = QStringLiteral("MainSettings");
inline const QString ProxyServer = QStringLiteral("ProxyServer");
inline const QString ProxyPort = QStringLiteral("ProxyPort");
inline const QString ProxyUserName = QStringLiteral("ProxyUserName");
inline const QString ProxyPassword = QStringLiteral("ProxyPassword");
} // namespace SettingsKeys

// Fills `set` from the account store and config.ini. Missing values give the
// defaults, and so do a poll interval outside 2 to 60 seconds and an
// invitation delay outside 1 second to a day; a stored password that cannot
// be deciphered gives an empty one.
// The canned phrases read are appended to those already in `set`. The caller
// sets the operator status from StatusOnStartup.
void BQLLoadSettings(Settings &set, const IniFile &config, const AccountStore &account);

// Writes every field back; the account and config.ini are saved once each.
// False when the account store or the file could not be written (everything
// writable is still written), with the reasons in *error when given.
bool BQLSaveSettings(const Settings &set, IniFile &config, AccountStore &account, QString *error = nullptr);

// Writes the account, the password enciphered. False when the account store
// could not be written (its lastError() says why).
bool BQLSaveAccount(AccountStore &account, const QString &userId, const QString &serverName, const QString &password);
