// The core over storage that fails: a data folder that turns read-only, the
// history locked by another process for longer than the busy time-out, and a
// full disk. The operator is told once, polling goes on, and the writes that
// failed are made once the cause is gone; nothing stored before is lost.
#include "history_rows.h"

#include "common/core_fixture.h"
#include "common/full_disk.h"
#include "common/sim_fixture.h"
#include "core/fake_console_view.h"

#include "core/console_core.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>


using namespace simservice;
using namespace std::chrono_literals;

namespace {

// Root passes every permission check: while this lives, the calling thread
// (the one that writes the files) does not. Nothing to do for other users.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (::geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

class FailingStorage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        QDir().mkpath(m_data);
        SimServiceOptions options;
        options.operatorId = QStringLiteral("op-9");
        options.password = QStringLiteral("storage-pass");
        options.manualClock = true;
        options.baseTime = simServiceStart();
        options.seed = 99;
        m_replies.observe(options);
        m_sim = std::make_unique<SimService>(options);
        ASSERT_TRUE(m_sim->start());
        // Visitors come and go during the fault: the rows of one who left
        // meanwhile are not sent again, yet must be stored.
        m_sim->startBusyScenario({.visitors = 6, .leaveChance = 0.3, .pageChance = 0.3, .chatChance = 0.5,
                                  .lineChance = 1.0, .linesPerChat = 4});
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        storeSimAccount(*m_account, *m_sim);
        m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(9, 0, 0)));
    }

    void TearDown() override
    {
        m_core.reset();
        m_sim->stop();
    }

    void createCore()
    {
        createFormedCore(m_core, m_data, QByteArray(), *m_account, m_clock, m_view, m_sounds);
    }

    void poll()
    {
        m_sim->advanceServiceTime(2s);
        runPollCycle(*m_core);
    }

    HistoryRows stored()
    {
        QString integrity;
        HistoryRows rows = readHistory(QDir(m_data).filePath(QStringLiteral("db/stats.db")), &integrity);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
        EXPECT_EQ(rows.duplicates, 0);
        return rows;
    }

    qint64 savedTotalTraffic() const
    {
        return IniFile(QDir(m_data).filePath(QStringLiteral("stats.ini")))
            .readInt64(u"Statistic", u"TotalTraffic", -1);
    }

    // Polls a while with storage working, then with `cause` in force, then
    // after `mend`, checking the promises at each stage.
    void runThrough(const std::function<void()> &cause, const std::function<void()> &mend,
                    const std::function<void()> &whileFailing = {})
    {
        createCore();
        poll();
        poll();
        const HistoryRows before = stored();
        ASSERT_FALSE(before.sessions.isEmpty());
        ASSERT_EQ(savedTotalTraffic(), m_core->statistic().TotalTraffic);
        ASSERT_TRUE(m_view.errors.isEmpty());

        cause();
        const std::size_t sent = polls(*m_sim).size();
        for (int i = 0; i < 4; ++i) {
            poll();
            if (whileFailing)
                whileFailing();
        }
        EXPECT_EQ(polls(*m_sim).size(), sent + 4) << "polling stopped";
        EXPECT_EQ(m_core->operatorStatus(), StatusOnline);
        // The history's failure is told once; so is the statistics' where
        // the cause reaches stats.ini too (a read-only folder, a full disk).
        const auto told = [&](QLatin1String start) {
            return std::count_if(m_view.errors.begin(), m_view.errors.end(),
                                 [&](const QString &text) { return text.startsWith(start); });
        };
        const auto history = told(QLatin1String("Error executing SQL"));
        const auto statistics = told(QLatin1String("The statistics could not be saved:"));
        EXPECT_EQ(history, 1) << "told once: " << m_view.errors.join(u'\n').toStdString();
        EXPECT_LE(statistics, 1) << "told once: " << m_view.errors.join(u'\n').toStdString();
        ASSERT_EQ(m_view.errors.size(), history + statistics) << m_view.errors.join(u'\n').toStdString();
        const qsizetype toldWhileFailing = m_view.errors.size();

        mend();
        poll();
        poll();
        const HistoryRows after = stored();
        EXPECT_TRUE(after.contains(before)) << "rows stored before were lost";
        const HistoryRows missing = m_replies.all().minus(after);
        EXPECT_TRUE(missing.isEmpty()) << missing.sessions.size() << " sessions and " << missing.lines.size()
                                       << " lines that failed were never written";
        EXPECT_EQ(savedTotalTraffic(), m_core->statistic().TotalTraffic) << "stats.ini was not brought up to date";
        EXPECT_EQ(m_view.errors.size(), toldWhileFailing);
    }

    QTemporaryDir m_dir;
    QString m_data;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
    ReplyRecorder m_replies;
};

} // namespace

TEST_F(FailingStorage, DataFolderTurnsReadOnly)
{
    std::unique_ptr<WithoutPermissionOverride> asOperator;
    const QString db = QDir(m_data).filePath(QStringLiteral("db"));
    const auto mode = [](const QString &path, QFile::Permissions permissions) {
        ASSERT_TRUE(QFile::setPermissions(path, permissions));
    };
    runThrough(
        [&] {
            mode(m_data, QFile::ReadOwner | QFile::ExeOwner);
            mode(db, QFile::ReadOwner | QFile::ExeOwner);
            asOperator = std::make_unique<WithoutPermissionOverride>();
        },
        [&] {
            asOperator.reset();
            mode(m_data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            mode(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
}

TEST_F(FailingStorage, HistoryLockedByAnotherProcessLongerThanTheBusyTimeOut)
{
    QProcess locker;
    runThrough(
        [&] {
            locker.start(QStringLiteral(BQ_DB_LOCKER), {QDir(m_data).filePath(QStringLiteral("db/stats.db"))});
            ASSERT_TRUE(locker.waitForStarted(10000));
            ASSERT_TRUE(locker.waitForReadyRead(10000));
            ASSERT_EQ(locker.readLine().trimmed(), "locked");
        },
        [&] {
            locker.write("release\n");
            locker.closeWriteChannel();
            ASSERT_TRUE(locker.waitForFinished(10000));
            ASSERT_EQ(locker.exitCode(), 0);
        });
}

TEST_F(FailingStorage, DiskFull)
{
    // A small file system of its own, filled to its last byte, where the
    // system allows mounting one; otherwise this process's file size limit
    // (full_disk.h).
    FullDisk disk(m_data, 4096);
    runThrough([&] { disk.fill(); }, [&] { disk.free(); });
}
