#include "platform/account_store.h"

#include "common/file_modes.h"
#include "common/full_disk.h"
#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

TEST(AccountStore, ValueNames)
{
    EXPECT_EQ(AccountStore::UserIdValue, QStringLiteral("UserId"));
    EXPECT_EQ(AccountStore::ServerNameValue, QStringLiteral("ServerName"));
    EXPECT_EQ(AccountStore::PasswordValue, QStringLiteral("Zd6g"));
}

TEST(AccountStore, MissingValuesReadEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const AccountStore store(dir.filePath(QStringLiteral("none.conf")));
    for (const QString &name :
         {AccountStore::UserIdValue, AccountStore::ServerNameValue, AccountStore::PasswordValue}) {
        EXPECT_TRUE(store.value(name).isEmpty()) << qPrintable(name);
    }
}

struct AccountCase
{
    const char *name;
    QString userId;
    QString serverName;
    QString password;
};

class AccountRoundTrip : public ::testing::TestWithParam<AccountCase>
{
};

TEST_P(AccountRoundTrip, ValuesReadBackFromTheFile)
{
    const AccountCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
    {
        AccountStore store(path);
        EXPECT_TRUE(store.setValue(AccountStore::UserIdValue, c.userId));
        EXPECT_TRUE(store.setValue(AccountStore::ServerNameValue, c.serverName));
        EXPECT_TRUE(store.setValue(AccountStore::PasswordValue, c.password));
    }
    const AccountStore again(path);
    EXPECT_EQ(again.value(AccountStore::UserIdValue), c.userId);
    EXPECT_EQ(again.value(AccountStore::ServerNameValue), c.serverName);
    EXPECT_EQ(again.value(AccountStore::PasswordValue), c.password);

    // The values sit at the top level of the file, in no group of their own.
    QSettings raw(path, QSettings::NativeFormat);
    EXPECT_TRUE(raw.childGroups().isEmpty());
    EXPECT_EQ(raw.value(QStringLiteral("Zd6g")).toString(), c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountRoundTrip,
    ::testing::Values(
        AccountCase{"plain", "operator7", "www.example.com/bq", "KxJ0aGVyZQ=="},
        AccountCase{"cyrillic", QStringLiteral("Оператор"), QStringLiteral("пример.рф/чат"),
                    QStringLiteral("пароль")},
        AccountCase{"specialCharacters", "a=b;c,d\"e\\f", "host, with, commas", "=;,\"\\"},
        AccountCase{"blanksAndEmpty", "  padded  ", "", ""},
        AccountCase{"typedLooking", "@Variant(x)", "@@host", "#hash [section]"},
        AccountCase{"controlsAndEmoji", QStringLiteral("tab\there\u0001A"), QStringLiteral("\U0001F642.example/\u6F22"),
                    "line\nbreak"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AccountStore, HandEditedTextWithCommasReadsWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
    ASSERT_NO_FATAL_FAILURE(writeFile(path, "[General]\nServerName=a.example, b.example\nUserId=7\n"));
    const AccountStore store(path);
    EXPECT_EQ(store.value(AccountStore::ServerNameValue), QStringLiteral("a.example, b.example"));
    EXPECT_EQ(store.value(AccountStore::UserIdValue), QStringLiteral("7"));
}

TEST(AccountStore, UnwritableStoreReportsFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The store's folder is in fact a file, so the store cannot be created.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    ASSERT_NO_FATAL_FAILURE(writeFile(blocker, {}));
    AccountStore store(blocker + QStringLiteral("/Brightquill.conf"));
    EXPECT_FALSE(store.setValue(AccountStore::UserIdValue, QStringLiteral("7")));
}


// A full disk: the account is saved whole or not at all, and the file on the
// disk keeps the stored account, so the next start does not ask for it again.
TEST(AccountStore, SaveOnAFullDiskKeepsTheStoredAccount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FullDisk disk(dir.path());
    const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
    AccountStore store(path);
    ASSERT_TRUE(store.setValues({{AccountStore::UserIdValue, QStringLiteral("op-7")},
                                 {AccountStore::ServerNameValue, QStringLiteral("example.com/bq")}}));
    const QByteArray before = readFile(path);
    disk.fill();
    EXPECT_FALSE(store.setValues({{AccountStore::UserIdValue, QStringLiteral("op-8")},
                                  {AccountStore::PasswordValue, QStringLiteral("c2VjcmV0")}}));
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("could not be saved"))) << store.lastError().toStdString();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(store.value(AccountStore::UserIdValue), QStringLiteral("op-7"));
    EXPECT_EQ(AccountStore(path).value(AccountStore::ServerNameValue), QStringLiteral("example.com/bq"));
    disk.free();
    ASSERT_TRUE(store.setValue(AccountStore::UserIdValue, QStringLiteral("op-8")));
    EXPECT_EQ(AccountStore(path).value(AccountStore::UserIdValue), QStringLiteral("op-8"));
}

// A link in place of the account file, dangling (the file moved to a disk
// that is not mounted) or to another file: nothing is written through it,
// its target is neither made nor tightened, and the save says why.
TEST(AccountStore, ALinkInPlaceOfTheFileIsNotWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = dir.filePath(QStringLiteral("shared.conf"));
    writeFile(other, "[General]\nUserId=someone-else\n");
    ASSERT_TRUE(setFileMode(other, 0644));
    const QString missing = dir.filePath(QStringLiteral("unmounted/Brightquill.conf"));
    for (const QString &target : {missing, other}) {
        SCOPED_TRACE(target.toStdString());
        const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        AccountStore store(path);
        EXPECT_FALSE(store.setValue(AccountStore::UserIdValue, QStringLiteral("op-7")));
        EXPECT_TRUE(store.lastError().contains(QStringLiteral("link"))) << store.lastError().toStdString();
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(readFile(other), "[General]\nUserId=someone-else\n");
    EXPECT_EQ(fileMode(other), 0644);
}

// The three values go to the file in one save: a reader never meets a new
// operator id beside the old password.
TEST(AccountStore, ValuesSavedTogetherAreOneWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
    AccountStore store(path);
    ASSERT_TRUE(store.setValues({{AccountStore::UserIdValue, QStringLiteral("7")},
                                 {AccountStore::ServerNameValue, QStringLiteral("a.example")},
                                 {AccountStore::PasswordValue, QStringLiteral("cGFzcw==")}}));
    EXPECT_EQ(readFile(path), "[General]\nServerName=\"a.example\"\nUserId=\"7\"\nZd6g=\"cGFzcw==\"\n");
    // Changed behind the store's back (by hand): read again.
    writeFile(path, "[General]\nUserId=8\n");
    EXPECT_EQ(store.value(AccountStore::UserIdValue), QStringLiteral("8"));
    EXPECT_TRUE(store.value(AccountStore::ServerNameValue).isEmpty());
}

} // namespace

// The account file holds the password enciphered under a key that ships with
// the program: it and the folders made for it are the owner's alone, whatever
// the umask.
TEST(AccountStore, FileAndItsNewFoldersAreTheOwnersAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedUmask umask(0);
    const QString folder = dir.filePath(QStringLiteral("config/Brightquill"));
    const QString path = folder + QStringLiteral("/Brightquill.conf");
    AccountStore store(path);
    ASSERT_TRUE(store.setValue(AccountStore::PasswordValue, QStringLiteral("c2VjcmV0")));
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(dir.filePath(QStringLiteral("config"))), 0700);
    EXPECT_EQ(AccountStore(path).value(AccountStore::PasswordValue), QStringLiteral("c2VjcmV0"));
}

// A file that an earlier version left readable by others is closed as soon
// as the program opens it, and stays so when it is saved.
TEST(AccountStore, ReadableFileOfAnEarlierVersionIsTightened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Brightquill.conf"));
    writeFile(path, "[General]\nUserId=op-7\n");
    ASSERT_TRUE(setFileMode(path, 0644));
    {
        const AccountStore store(path);
        EXPECT_EQ(fileMode(path), 0600);
        EXPECT_EQ(store.value(AccountStore::UserIdValue), QStringLiteral("op-7"));
    }
    ASSERT_TRUE(setFileMode(path, 0664));
    AccountStore store(path);
    ASSERT_TRUE(setFileMode(path, 0664)); // made readable again behind its back
    ASSERT_TRUE(store.setValue(AccountStore::ServerNameValue, QStringLiteral("example.com/live")));
    EXPECT_EQ(fileMode(path), 0600);
}
