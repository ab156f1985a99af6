/*
 * Tests how Settings are loaded and saved by BQLLoadSettings and BQLSaveSettings, which split the
 * values between an INI config file and a separate account store. Fixture tests each work in their
 * own temporary folder, and load and save build new IniFile and AccountStore objects on every
 * call, so each read goes through the files on disk. The tests cover defaults, range checks on the
 * refresh interval, chat delay and proxy port, canned phrase lists, round trips and the exact
 * saved layout. They also check that the password is enciphered and what happens when only one of
 * the two files can be written.
 */
#include "common/core_fixture.h"
#include "common/test_files.h"
#include "core/fake_console_view.h"

#include "core/console_core.h"
#include "core/password_cipher.h"
#include "core/settings_store.h"

#include "platform/account_store.h"
#include "platform/clock.h"
#include "platform/codec.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SettingsStoreTest : public ::testing::Test
{
protected:
    // Every path below lives in this folder, so a folder that failed to be created ends the test
    // before any file is touched.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString configPath() const { return m_dir.filePath(QStringLiteral("config.ini")); }
    QString accountPath() const { return m_dir.filePath(QStringLiteral("account.conf")); }

    void writeConfig(const QByteArray &content) const { writeFile(configPath(), content); }
    QByteArray readConfig() const { return readFile(configPath()); }

    // Loads through fresh objects, as the next start of the program would.
    Settings load() const
    {
        Settings set;
        const IniFile config(configPath());
        const AccountStore account(accountPath());
        // Loading fills the object in place, so it starts from a default Settings; any key absent
        // from the files keeps its default.
        BQLLoadSettings(set, config, account);
        return set;
    }

    bool save(const Settings &set) const
    {
        IniFile config(configPath());
        AccountStore account(accountPath());
        // Returns false when either file could not be written, as UnwritableFilesAreReported
        // shows.
        return BQLSaveSettings(set, config, account);
    }

    // QTemporaryDir removes the folder and its files when the fixture is destroyed, so no test
    // sees another's files.
    QTemporaryDir m_dir;
};

// Every field away from its default.
Settings changedSettings()
{
    Settings set;
    set.ProxyServer = QStringLiteral("proxy.example.com");
    set.ProxyPort = QStringLiteral("3128");
    set.ProxyUserName = QStringLiteral("bob");
    // The semicolon and equals sign, along with the Cyrillic password below, check that text an
    // INI line could misread survives the round trip.
    set.ProxyPassword = QStringLiteral("pa;ss=word");
    set.UserId = QStringLiteral("operator7");
    set.ServerName = QStringLiteral("www.example.com/bq");
    set.Password = QStringLiteral("пароль-42");
    set.RefreshInterval = 30;
    set.SoundsOn = true;
    set.NewUserPlay = false;
    set.UserLeftPlay = true;
    set.ChatRequestPlay = true;
    set.NewUserSound = QStringLiteral("C:\\Sounds\\new user.wav");
    set.NewMessageSound = QStringLiteral("message.wav");
    set.ChatRequestSound = QStringLiteral("request.wav");
    set.ShowPopupIn = 3;
    set.StatusOnStartup = 2;
    set.RequestChatIn = 45;
    set.AutoStartChat = true;
    set.ShowPopups = true;
    set.NewUserPopup = true;
    set.NewPagePopup = false;
    set.UserLeftPopup = true;
    set.ChatRequestPopup = true;
    set.RunOnStart = false;
    set.MinimizeOnStart = true;
    set.ConfirmOnExit = true;
    set.ExpandNewSession = false;
    set.ExpandNewPages = true;
    set.ShowSessionHint = true;
    // The empty third phrase checks that an empty entry keeps its place rather than being dropped
    // on load.
    set.CannedPhrases = {QStringLiteral("Hello! How can I help you?"),
                         QStringLiteral("Здравствуйте, чем могу помочь?"), QString()};
    return set;
}

TEST_F(SettingsStoreTest, NoFilesGiveTheDefaults)
{
    const Settings set = load();
    // Beyond equality with Settings(), the checks below pin the default values themselves, so a
    // change to the default constructor is caught.
    EXPECT_EQ(set, Settings());
    EXPECT_TRUE(set.UserId.isEmpty());
    EXPECT_TRUE(set.ServerName.isEmpty());
    EXPECT_TRUE(set.Password.isEmpty());
    EXPECT_EQ(set.RefreshInterval, 15);
    EXPECT_EQ(set.StatusOnStartup, 1);
    EXPECT_EQ(set.RequestChatIn, 60);
    EXPECT_EQ(set.ShowPopupIn, 0);
    EXPECT_FALSE(set.SoundsOn);
    EXPECT_TRUE(set.CannedPhrases.isEmpty());
}

TEST(SettingsStore, RefreshIntervalCheck)
{
    // The valid interval is 2 to 60 inclusive; checkedRefreshInterval replaces anything else with
    // 15, e.g. 0 gives 15 and 20 stays 20.
    static_assert(Settings::DefaultRefreshInterval == 15);
    static_assert(!Settings::isValidRefreshInterval(1) && Settings::isValidRefreshInterval(2));
    static_assert(Settings::isValidRefreshInterval(60) && !Settings::isValidRefreshInterval(61));
    EXPECT_EQ(Settings::checkedRefreshInterval(0), 15);
    EXPECT_EQ(Settings::checkedRefreshInterval(-5), 15);
    EXPECT_EQ(Settings::checkedRefreshInterval(20), 20);
}

// Also reused for RequestChatIn cases, where line is never null.
struct RefreshCase
{
    const char *line; // the RefreshInterval line, or nullptr for none
    int expected;
};

class RefreshIntervalLoad : public SettingsStoreTest,
                            public ::testing::WithParamInterface<RefreshCase>
{
};

TEST_P(RefreshIntervalLoad, OutOfRangeOrBadLoadsAsDefault)
{
    // SoundsOn is checked below to show that a bad interval line does not stop the rest of the
    // section from loading.
    QByteArray content = "[MainSettings]\r\nSoundsOn=1\r\n";
    if (GetParam().line)
        content += QByteArray(GetParam().line) + "\r\n";
    writeConfig(content);

    const Settings set = load();
    EXPECT_EQ(set.RefreshInterval, GetParam().expected);
    EXPECT_TRUE(set.SoundsOn);
}

// 1 and 61 sit just outside the 2 to 60 range; the twenty-digit value overflows int and must not
// wrap into range; nullptr leaves the key out.
INSTANTIATE_TEST_SUITE_P(
    Values, RefreshIntervalLoad,
    ::testing::Values(RefreshCase{"RefreshInterval=1", 15}, RefreshCase{"RefreshInterval=2", 2},
                      RefreshCase{"RefreshInterval=20", 20},
                      RefreshCase{"RefreshInterval=60", 60},
                      RefreshCase{"RefreshInterval=61", 15},
                      RefreshCase{"RefreshInterval=-30", 15},
                      RefreshCase{"RefreshInterval=abc", 15},
                      RefreshCase{"RefreshInterval=", 15},
                      RefreshCase{"RefreshInterval=99999999999999999999", 15},
                      RefreshCase{nullptr, 15}));

// A delay of 0 or less would invite every visitor at once.
class RequestChatInLoad : public SettingsStoreTest, public ::testing::WithParamInterface<RefreshCase>
{
};

TEST_P(RequestChatInLoad, OutOfRangeOrBadLoadsAsDefault)
{
    writeConfig("[MainSettings]\r\n" + QByteArray(GetParam().line) + "\r\n");
    EXPECT_EQ(load().RequestChatIn, GetParam().expected);
}

// RequestChatIn accepts 1 to 86400 and falls back to 60, so 0, -5, 86401 and text all load as 60.
INSTANTIATE_TEST_SUITE_P(Values, RequestChatInLoad,
                         ::testing::Values(RefreshCase{"RequestChatIn=0", 60}, RefreshCase{"RequestChatIn=-5", 60},
                                           RefreshCase{"RequestChatIn=1", 1}, RefreshCase{"RequestChatIn=45", 45},
                                           RefreshCase{"RequestChatIn=86400", 86400},
                                           RefreshCase{"RequestChatIn=86401", 60},
                                           RefreshCase{"RequestChatIn=abc", 60}));

// Ports are accepted only as plain digits after trimming, from 1 to 65535; delays use the same
// digit rule with the range 1 to 86400 and fall back to 60. So "65536" is a bad port but a good
// delay, while a sign, exponent, inner blank or non-ASCII digit is rejected for both.
TEST(SettingsStore, DelaysAndPortsAreDigitsInRange)
{
    const struct
    {
        const char *text;
        std::optional<int> port;
        int delay;
    } cases[] = {
        {"8080", 8080, 8080}, {" 42 ", 42, 42},          {"1", 1, 1},       {"65535", 65535, 65535},
        {"65536", {}, 65536}, {"86401", {}, 60},         {"0", {}, 60},     {"-5", {}, 60},
        {"+7", {}, 60},       {"1e3", {}, 60},           {"", {}, 60},      {"99999999999", {}, 60},
        {"7 8", {}, 60},      {"\u0663", {}, 60}, // an Arabic-Indic three
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Settings::proxyPortNumber(text), c.port) << c.text;
        // proxyPortFrom returns the text as given, blanks included, so " 42 " comes back unchanged
        // rather than as "42".
        EXPECT_EQ(Settings::proxyPortFrom(text), c.port ? text : QString()) << c.text;
        EXPECT_EQ(Settings::requestChatInFrom(text), c.delay) << c.text;
    }
}

TEST_F(SettingsStoreTest, EveryRequestUsesTheProxyPortOr8080)
{
    AccountStore account(accountPath());
    ManualClock clock;
    FakeConsoleView view;
    FakeSoundPlayer sounds;
    std::unique_ptr<ConsoleCore> core;
    // ASSERT_NO_FATAL_FAILURE ends the test if an assertion inside the helper failed, since core
    // would then be unusable.
    ASSERT_NO_FATAL_FAILURE(createFormedCore(core, m_dir.path(), {}, account, clock, view, sounds));
    core->settings().ProxyServer = QStringLiteral("proxy.lan");
    // Any port text that proxyPortNumber rejects, e.g. "70000" above 65535, makes the request use
    // 8080.
    for (const auto &[port, used] : {std::pair{"3128", 3128}, {"0", 8080}, {"-5", 8080}, {"+7", 8080},
                                     {"70000", 8080}, {"", 8080}}) {
        core->settings().ProxyPort = QString::fromLatin1(port);
        HttpRequest request;
        core->applyHttpSettings(request);
        EXPECT_EQ(request.proxyHost, "proxy.lan");
        EXPECT_EQ(request.proxyPort, used) << port;
    }
}

TEST_F(SettingsStoreTest, CannedPhrasesWithAGapAreAppended)
{
    writeConfig("[CannedPhrases]\r\nCount=3\r\n1=First\r\n3=Third\r\n");

    Settings set;
    set.CannedPhrases = {QStringLiteral("Already there")};
    const IniFile config(configPath());
    const AccountStore account(accountPath());
    // Loading appends to the phrases already present instead of replacing them; the missing key 2
    // becomes an empty string, so Count=3 still yields three entries in their positions.
    BQLLoadSettings(set, config, account);

    EXPECT_EQ(set.CannedPhrases, (QStringList{QStringLiteral("Already there"),
                                              QStringLiteral("First"), QString(),
                                              QStringLiteral("Third")}));
}

TEST_F(SettingsStoreTest, BadPhraseCountsReadNothing)
{
    // A negative, non-numeric or empty count reads no entries, so the "1=Lost" line is ignored.
    for (const QByteArray count : {"-4", "many", ""}) {
        writeConfig("[CannedPhrases]\r\nCount=" + count + "\r\n1=Lost\r\n");
        EXPECT_TRUE(load().CannedPhrases.isEmpty()) << count.constData();
    }
}

TEST_F(SettingsStoreTest, SavingNoPhrasesLeavesOnlyTheCount)
{
    // The old section holds entries and a stray key, which the save must rewrite away; the
    // FilterList section belongs to no saved field.
    writeConfig("[CannedPhrases]\r\nCount=2\r\n1=Old one\r\n2=Old two\r\nStray=x\r\n"
                "[FilterList]\r\nCount=1\r\n1=Shop\r\n");

    Settings set;
    ASSERT_TRUE(save(set));

    const QByteArray content = readConfig();
    // The rewritten CannedPhrases section comes after the untouched FilterList and is directly
    // followed by MainSettings.
    EXPECT_TRUE(content.contains("[CannedPhrases]\r\nCount=0\r\n[MainSettings]\r\n"))
        << content.constData();
    EXPECT_FALSE(content.contains("Old one"));
    EXPECT_FALSE(content.contains("Stray"));
    // Other lists of the file stay.
    EXPECT_TRUE(content.startsWith("[FilterList]\r\nCount=1\r\n1=Shop\r\n")) << content.constData();
    EXPECT_TRUE(load().CannedPhrases.isEmpty());
}

TEST_F(SettingsStoreTest, SaveThenLoadGivesEveryFieldBack)
{
    const Settings saved = changedSettings();
    ASSERT_TRUE(save(saved));
    EXPECT_EQ(load(), saved);

    // Saving again over the file keeps one copy of each list and key.
    Settings second = saved;
    second.CannedPhrases = {QStringLiteral("Only one")};
    second.RefreshInterval = 2;
    // Clearing the password checks that an empty value replaces the one stored by the first save.
    second.Password.clear();
    ASSERT_TRUE(save(second));
    EXPECT_EQ(load(), second);
    EXPECT_EQ(readConfig().count("[CannedPhrases]"), 1);
    EXPECT_EQ(readConfig().count("RefreshInterval="), 1);
}

// Canned phrases come back as typed, even those that the reading rules of
// profile files would otherwise trim or unquote.
TEST_F(SettingsStoreTest, PhrasesWithOuterBlanksOrQuotesComeBackAsTyped)
{
    Settings set;
    set.CannedPhrases = {QStringLiteral("\"Thanks!\""), QStringLiteral("  hi"), QStringLiteral("bye\t"),
                         QStringLiteral("'quoted'"), QStringLiteral("say \"hi\"")};
    ASSERT_TRUE(save(set));
    EXPECT_EQ(load().CannedPhrases, set.CannedPhrases);
    // The expected text shows which phrases get wrapped in double quotes for the reader to strip:
    // those with outer blanks or an opening quote; say "hi", with quotes only inside and at the
    // end, is written bare.
    EXPECT_TRUE(readConfig().contains("1=\"\"Thanks!\"\"\r\n2=\"  hi\"\r\n3=\"bye\t\"\r\n4=\"'quoted'\"\r\n"
                                      "5=say \"hi\"\r\n"))
        << readConfig().constData();
}

TEST_F(SettingsStoreTest, SavedFileHasTheKnownLayout)
{
    ASSERT_TRUE(save(changedSettings()));

    // The saved file is compared byte for byte with the fixture, so key order, section order and
    // CRLF line ends all count.
    QFile expected(QStringLiteral(BQ_TEST_FIXTURES "/settings_saved.ini"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(readConfig(), expected.readAll());

    // The account stays out of config.ini and the password is not in clear.
    const AccountStore account(accountPath());
    EXPECT_EQ(account.value(AccountStore::UserIdValue), QStringLiteral("operator7"));
    EXPECT_EQ(account.value(AccountStore::ServerNameValue), QStringLiteral("www.example.com/bq"));
    const QString stored = account.value(AccountStore::PasswordValue);
    // The stored value must equal encipherPassword of the plain text, so the cipher has to give
    // the same output for the same input.
    EXPECT_EQ(stored, encipherPassword(QStringLiteral("пароль-42")));
    EXPECT_NE(stored, QStringLiteral("пароль-42"));
    EXPECT_FALSE(readConfig().contains("operator7"));
}

TEST_F(SettingsStoreTest, SavedValuesAreNotCheckedOnSave)
{
    // The interval check belongs to loading: a value out of range is written
    // as it stands and replaced when read.
    Settings set;
    // 300 is above the valid maximum of 60.
    set.RefreshInterval = 300;
    ASSERT_TRUE(save(set));
    EXPECT_TRUE(readConfig().contains("RefreshInterval=300\r\n"));
    EXPECT_EQ(load().RefreshInterval, 15);
}

TEST_F(SettingsStoreTest, EmptyPasswordIsStoredAsEmptyText)
{
    Settings set;
    set.UserId = QStringLiteral("op");
    ASSERT_TRUE(save(set));

    const AccountStore account(accountPath());
    // An empty password is stored as empty text, not as the enciphered form of an empty string.
    EXPECT_EQ(account.value(AccountStore::PasswordValue), QString());
    const Settings loaded = load();
    EXPECT_TRUE(loaded.Password.isEmpty());
    EXPECT_EQ(loaded.UserId, QStringLiteral("op"));
}

TEST_F(SettingsStoreTest, DamagedPasswordLoadsAsEmpty)
{
    {
        AccountStore account(accountPath());
        ASSERT_TRUE(account.setValue(AccountStore::UserIdValue, QStringLiteral("op")));
        ASSERT_TRUE(account.setValue(AccountStore::ServerNameValue, QStringLiteral("host/bq")));
        // A value that cannot be deciphered should cost only the password; the user id and server
        // name still load.
        ASSERT_TRUE(account.setValue(AccountStore::PasswordValue, QStringLiteral("not*base64!")));
    }
    const Settings set = load();
    EXPECT_TRUE(set.Password.isEmpty());
    EXPECT_EQ(set.UserId, QStringLiteral("op"));
    EXPECT_EQ(set.ServerName, QStringLiteral("host/bq"));
}

TEST_F(SettingsStoreTest, UnwritableFilesAreReported)
{
    const Settings set = changedSettings();

    // config.ini in a folder that does not exist: the account is still written.
    {
        // The folder "missing" is never created, so the config file cannot be written.
        IniFile config(m_dir.filePath(QStringLiteral("missing/config.ini")));
        AccountStore account(accountPath());
        EXPECT_FALSE(BQLSaveSettings(set, config, account));
    }
    EXPECT_EQ(AccountStore(accountPath()).value(AccountStore::UserIdValue),
              QStringLiteral("operator7"));

    // An account store that cannot be written: config.ini is still saved.
    {
        const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
        ASSERT_TRUE(QDir().mkpath(blocked));
        IniFile config(configPath());
        // Pointing the account store at a directory makes its write fail.
        AccountStore account(blocked);
        EXPECT_FALSE(BQLSaveSettings(set, config, account));
    }
    Settings loaded;
    // The account file comes from the first block and the config file from the second, so matching
    // set shows that each half reached disk even though both saves returned false.
    BQLLoadSettings(loaded, IniFile(configPath()), AccountStore(accountPath()));
    EXPECT_EQ(loaded, set);
}

} // namespace
