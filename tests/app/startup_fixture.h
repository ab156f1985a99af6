#pragma once

// The program's start in a test's temporary folder (its data and program
// folder and its account file), made as main() makes it, with the test's
// message boxes and first-run wizard.

#include "app/startup.h"

#include "common/fake_url_opener.h"
#include "common/test_files.h"
#include "core/fake_console_view.h"

#include "platform/account_store.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class StartupFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { m_startup.reset(); }

    QString dataFile(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    void writeConfig(const QByteArray &bytes) { writeFile(dataFile("config.ini"), bytes); }

    AccountStore &account()
    {
        if (!m_account)
            m_account = std::make_unique<AccountStore>(m_dir.filePath(m_accountFile));
        return *m_account;
    }

    // A usable account of a service that is never asked: Offline at start,
    // the program runs without sending anything.
    void storeOfflineAccount()
    {
        writeConfig("[MainSettings]\r\nStatusOnStartup=0\r\n");
        account().setValue(AccountStore::UserIdValue, QStringLiteral("op-7"));
        account().setValue(AccountStore::ServerNameValue, QStringLiteral("127.0.0.1:9/site"));
    }

    Startup &makeStartup(MessageBoxes &boxes, std::function<int(FirstRunWizard &)> runWizard)
    {
        m_startup = std::make_unique<Startup>(Startup::Environment{
            AppPaths(m_dir.path(), m_dir.path()), account(), m_clock, m_sounds, m_urls, boxes,
            [] { return QRect(0, 0, 1280, 1024); }, std::move(runWizard), [](const QString &) {}});
        return *m_startup;
    }

    // The saves of the way down: the statistics and the window's placement.
    void expectTheUsualSaves()
    {
        EXPECT_TRUE(QFileInfo::exists(dataFile("stats.ini")));
        EXPECT_TRUE(IniFile(dataFile("config.ini")).sectionExists(u"MainWindowFull"));
    }

    QTemporaryDir m_dir;
    QString m_accountFile = QStringLiteral("account.conf"); // in m_dir
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock{DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0, 0))};
    FakeSoundPlayer m_sounds;
    FakeUrlOpener m_urls;
    std::unique_ptr<Startup> m_startup;
};
