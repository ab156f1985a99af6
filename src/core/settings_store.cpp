/*
 * Moves the Settings struct between storage and memory. The account fields go through the account
 * store, with the password enciphered on save and deciphered on load. Every other field sits in
 * config.ini: the main fields in section MainSettings, and the canned phrases in CannedPhrases as
 * numbered keys plus a count. Loading reads each key with a fallback default and replaces an
 * out-of-range poll interval or invitation delay with its default. Saving writes the account
 * first, then rewrites the phrase list and every main key, and saves the file once.
 */
#include "settings_store.h"

#include "password_cipher.h"

#include "platform/account_store.h"
#include "platform/ini_file.h"

namespace {

using SettingsKeys::MainSection;
const QString PhrasesSection = QStringLiteral("CannedPhrases");
// Holds how many numbered phrase keys the section has; it is written after the items on save.
const QString CountKey = QStringLiteral("Count");

} // namespace

std::optional<int> Settings::wholeNumberIn(const QString &text, int min, int max)
{
    const QString digits = text.trimmed();
    // At most nine digits, so the value always fits in an int before the range check: 999999999 is
    // below 2147483647, while ten digits could overflow.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        // Any sign, dot or inner blank rejects the whole text: " 12 3" trims to "12 3" and fails
        // on the blank.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Builds the value left to right: "042" gives 0, then 4, then 42, so leading zeros are
        // accepted.
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

int Settings::requestChatInFrom(const QString &text)
{
    // Text outside 1 to 86400, or not a number at all, gives 60; "0" and "abc" both give 60.
    return wholeNumberIn(text, MinRequestChatIn, MaxRequestChatIn).value_or(DefaultRequestChatIn);
}

void BQLLoadSettings(Settings &set, const IniFile &config, const AccountStore &account)
{
    set.UserId = account.value(AccountStore::UserIdValue);
    set.ServerName = account.value(AccountStore::ServerNameValue);
    // A password that fails to decipher becomes empty rather than stopping the load.
    set.Password = decipherPassword(account.value(AccountStore::PasswordValue)).value_or(QString());

    const int count = config.readListCount(PhrasesSection);
    // Keys run from "1" to count, and phrases are appended after any entries already in the list.
    for (int i = 1; i <= count; ++i)
        set.CannedPhrases.append(config.readString(PhrasesSection, QString::number(i)));

    // These helpers pin every read below to section MainSettings; an absent flag reads as false.
    const auto text = [&](QStringView key) {
        return config.readString(MainSection, key);
    };
    const auto flag = [&](QStringView key) {
        return config.readBool(MainSection, key, false);
    };
    const auto number = [&](QStringView key, int defaultValue) {
        return config.readInteger(MainSection, key, defaultValue);
    };

    set.ProxyServer = text(SettingsKeys::ProxyServer);
    set.ProxyPort = text(SettingsKeys::ProxyPort);
    set.ProxyUserName = text(SettingsKeys::ProxyUserName);
    set.ProxyPassword = text(SettingsKeys::ProxyPassword);
    // A stored 90 falls outside 2 to 60 and becomes 15; a missing key gives 15 directly.
    set.RefreshInterval =
        Settings::checkedRefreshInterval(number(u"RefreshInterval", Settings::DefaultRefreshInterval));
    set.SoundsOn = flag(u"SoundsOn");
    set.NewUserPlay = flag(u"NewUserPlay");
    set.UserLeftPlay = flag(u"UserLeftPlay");
    set.ChatRequestPlay = flag(u"ChatRequestPlay");
    set.NewUserSound = text(u"NewUserSound");
    set.NewMessageSound = text(u"NewMessageSound");
    set.ChatRequestSound = text(u"ChatRequestSound");
    set.StatusOnStartup = number(u"StatusOnStartup", Settings::DefaultStatusOnStartup);
    set.ShowPopups = flag(u"ShowPopups");
    set.NewUserPopup = flag(u"NewUserPopup");
    set.NewPagePopup = flag(u"NewPagePopup");
    set.UserLeftPopup = flag(u"UserLeftPopup");
    set.ChatRequestPopup = flag(u"ChatRequestPopup");
    set.RunOnStart = flag(u"RunOnStart");
    set.MinimizeOnStart = flag(u"MinimizeOnStart");
    set.ConfirmOnExit = flag(u"ConfirmOnExit");
    set.ExpandNewSession = flag(u"ExpandNewSession");
    set.ExpandNewPages = flag(u"ExpandNewPages");
    set.ShowSessionHint = flag(u"ShowSessionHint");
    set.ShowPopupIn = number(u"ShowPopupIn", 0);
    // A delay of 0 or less would invite every visitor at once.
    set.RequestChatIn = number(u"RequestChatIn", Settings::DefaultRequestChatIn);
    // A stored 100000 exceeds 86400 and is replaced by 60.
    if (set.RequestChatIn < Settings::MinRequestChatIn || set.RequestChatIn > Settings::MaxRequestChatIn)
        set.RequestChatIn = Settings::DefaultRequestChatIn;
    set.AutoStartChat = flag(u"AutoStartChat");
}

bool BQLSaveSettings(const Settings &set, IniFile &config, AccountStore &account, QString *error)
{
    // The account is written separately, so a failure there does not stop config.ini from being
    // written.
    const bool accountSaved = BQLSaveAccount(account, set.UserId, set.ServerName, set.Password);

    IniFile::Batch batch(config);

    // Lists are written whole: the section goes, then the items, then "Count".
    config.eraseSection(PhrasesSection);
    // Keys are numbered from 1 to match the load loop, so the phrase at index 0 goes under "1".
    for (qsizetype i = 0; i < set.CannedPhrases.size(); ++i)
        config.writeString(PhrasesSection, QString::number(i + 1), set.CannedPhrases.at(i));
    config.writeInteger(PhrasesSection, CountKey, set.CannedPhrases.size());

    const auto text = [&](QStringView key, const QString &value) {
        config.writeString(MainSection, key, value);
    };
    const auto flag = [&](QStringView key, bool value) {
        config.writeBool(MainSection, key, value);
    };
    const auto number = [&](QStringView key, int value) {
        config.writeInteger(MainSection, key, value);
    };

    text(SettingsKeys::ProxyServer, set.ProxyServer);
    text(SettingsKeys::ProxyPort, set.ProxyPort);
    text(SettingsKeys::ProxyUserName, set.ProxyUserName);
    text(SettingsKeys::ProxyPassword, set.ProxyPassword);
    number(u"RefreshInterval", set.RefreshInterval);
    flag(u"SoundsOn", set.SoundsOn);
    flag(u"NewUserPlay", set.NewUserPlay);
    flag(u"UserLeftPlay", set.UserLeftPlay);
    flag(u"ChatRequestPlay", set.ChatRequestPlay);
    number(u"StatusOnStartup", set.StatusOnStartup);
    text(u"NewUserSound", set.NewUserSound);
    text(u"NewMessageSound", set.NewMessageSound);
    text(u"ChatRequestSound", set.ChatRequestSound);
    flag(u"ShowPopups", set.ShowPopups);
    flag(u"NewUserPopup", set.NewUserPopup);
    flag(u"NewPagePopup", set.NewPagePopup);
    flag(u"UserLeftPopup", set.UserLeftPopup);
    flag(u"ChatRequestPopup", set.ChatRequestPopup);
    flag(u"RunOnStart", set.RunOnStart);
    flag(u"MinimizeOnStart", set.MinimizeOnStart);
    flag(u"ConfirmOnExit", set.ConfirmOnExit);
    flag(u"ExpandNewSession", set.ExpandNewSession);
    flag(u"ExpandNewPages", set.ExpandNewPages);
    flag(u"ShowSessionHint", set.ShowSessionHint);
    number(u"ShowPopupIn", set.ShowPopupIn);
    number(u"RequestChatIn", set.RequestChatIn);
    flag(u"AutoStartChat", set.AutoStartChat);

    // Saved here rather than when the batch closes, to learn the outcome;
    // the batch then has nothing left to write.
    const bool configSaved = config.save();
    // Reasons come in a fixed order, account first; when both saves succeed, *error is set to an
    // empty string.
    if (error) {
        QStringList reasons;
        if (!accountSaved)
            reasons.append(account.lastError());
        if (!configSaved)
            reasons.append(config.lastError());
        *error = reasons.join(u'\n');
    }
    // False when either store failed, even though both were attempted.
    return configSaved && accountSaved;
}

// All three values go in one setValues call, so the single result covers all of them.
bool BQLSaveAccount(AccountStore &account, const QString &userId, const QString &serverName, const QString &password)
{
    return account.setValues({{AccountStore::UserIdValue, userId},
                              {AccountStore::ServerNameValue, serverName},
                              {AccountStore::PasswordValue, encipherPassword(password)}});
}
