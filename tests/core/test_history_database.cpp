#include "core/history_database.h"

#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <ostream>
#include <utility>

// Readable failure messages for texts.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The stored files' contract: these are the definitions earlier versions
// created, as SQLite keeps them (without the closing semicolon).
const QString kSessionsTableSql = QStringLiteral(
    "CREATE TABLE sessionsTable ([IP] VARCHAR(20), [SESSION] VARCHAR(255), [s_refer] VARCHAR(255), "
    "[visits] INTEGER ,[CHATID] INTEGER,[Secsonline] INTEGER,[S_Timestamp] VARCHAR(20), "
    "[CHATNAME] VARCHAR(255))");
const QString kChatsTableSql = QStringLiteral(
    "CREATE TABLE chatsTable ([CHATID] INTEGER, [AUTHOR] VARCHAR(255), [PHRASE] VARCHAR(255), "
    "[PHRASETIMESTAMP] VARCHAR(20))");

const QString kStart = QStringLiteral("20240315101500");

QString errorText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const DatabaseError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

class HistoryDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("db/stats.db"));
        m_db.open(m_path);
    }

    void reopen()
    {
        m_db.close();
        m_db.open(m_path);
    }

    QTemporaryDir m_dir;
    QString m_path;
    HistoryDatabase m_db;
};

TEST_F(HistoryDatabaseTest, FreshDatabaseHoldsExactlyTheTwoTableDefinitions)
{
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("db"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(m_path));

    const QueryResult tables =
        m_db.query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    ASSERT_EQ(tables.rowCount(), 2);
    EXPECT_EQ(tables.text(0, u"name"), QStringLiteral("chatsTable"));
    EXPECT_EQ(tables.text(0, u"sql"), kChatsTableSql);
    EXPECT_EQ(tables.text(1, u"name"), QStringLiteral("sessionsTable"));
    EXPECT_EQ(tables.text(1, u"sql"), kSessionsTableSql);

    EXPECT_TRUE(m_db.tableExists(QStringLiteral("SESSIONSTABLE")));
    EXPECT_TRUE(m_db.tableExists(QStringLiteral("chatstable")));
    EXPECT_FALSE(m_db.tableExists(QStringLiteral("sessions")));
    EXPECT_FALSE(m_db.tableExists(QStringLiteral("' or 1=1 --")));
}

TEST_F(HistoryDatabaseTest, ReopeningKeepsTheDataAndTheDefinitions)
{
    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "s1", "Direct request", 2, kStart));
    ASSERT_TRUE(m_db.recordPhrase(5, "Ann", "hello", "20240315101600"));
    reopen();
    EXPECT_EQ(m_db.sessionList().rowCount(), 1);
    EXPECT_EQ(m_db.transcript(5).rowCount(), 1);
    EXPECT_FALSE(m_db.recordSession("10.0.0.1", "s1", "Direct request", 2, kStart));
}

TEST(HistoryDatabaseOpen, ExistingTablesAreFoundWithoutRegardToCaseAndNotCreatedAgain)
{
    // A file whose tables were made with other texts and other letter case:
    // opening must find them and run no CREATE TABLE (which would fail here).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db/stats.db"));
    const QString sessionsSql = QStringLiteral(
        "CREATE TABLE SESSIONSTABLE (IP, SESSION, S_REFER, VISITS, CHATID, SECSONLINE, S_TIMESTAMP, CHATNAME)");
    const QString chatsSql = QStringLiteral("CREATE TABLE ChatsTable (CHATID, AUTHOR, PHRASE, PHRASETIMESTAMP)");
    {
        HistoryDatabase db;
        db.open(path);
        db.execute(QStringLiteral("DROP TABLE sessionsTable"));
        db.execute(QStringLiteral("DROP TABLE chatsTable"));
        db.execute(sessionsSql);
        db.execute(chatsSql);
    }
    HistoryDatabase db;
    db.open(path);
    const QueryResult tables =
        db.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    ASSERT_EQ(tables.rowCount(), 2);
    EXPECT_EQ(tables.text(0, u"sql"), chatsSql);
    EXPECT_EQ(tables.text(1, u"sql"), sessionsSql);
    EXPECT_TRUE(db.recordSession("1.2.3.4", "s1", "", 1, kStart));
}

// Without its indexes every lookup of every poll reads the whole history:
// an index that cannot be made is reported, and the file is still used.
TEST(HistoryDatabaseOpen, AnIndexThatCannotBeMadeIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db/stats.db"));
    {
        HistoryDatabase db;
        db.open(path);
        EXPECT_FALSE(db.indexError().has_value());
        // Another object has taken the index's name.
        db.execute(QStringLiteral("DROP INDEX sessionsTable_session_start"));
        db.execute(QStringLiteral("CREATE TABLE sessionsTable_session_start (x)"));
    }
    HistoryDatabase db;
    db.open(path);
    ASSERT_TRUE(db.isOpen());
    ASSERT_TRUE(db.indexError().has_value());
    EXPECT_TRUE(db.indexError()->message().contains(QStringLiteral("sessionsTable_session_start")))
        << db.indexError()->message().toStdString();
    EXPECT_TRUE(db.recordSession("1.2.3.4", "s1", "", 1, kStart));
    EXPECT_EQ(db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")).rowCount(), 2)
        << "the other indexes are made";
    db.close();
    EXPECT_FALSE(db.indexError().has_value());
}

TEST_F(HistoryDatabaseTest, StoredValuesHaveTheColumnsTypes)
{
    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "12345", "", 3, kStart));
    const QueryResult types = m_db.query(QStringLiteral(
        "SELECT typeof(IP) AS ip, typeof(SESSION) AS session, typeof(visits) AS visits, typeof(CHATID) AS chatid, "
        "typeof(Secsonline) AS secs, typeof(S_Timestamp) AS start, typeof(CHATNAME) AS name, "
        "CHATNAME AS chatname FROM sessionsTable"));
    ASSERT_EQ(types.rowCount(), 1);
    EXPECT_EQ(types.text(0, u"ip"), "text");
    EXPECT_EQ(types.text(0, u"session"), "text");
    EXPECT_EQ(types.text(0, u"visits"), "integer");
    EXPECT_EQ(types.text(0, u"chatid"), "integer");
    EXPECT_EQ(types.text(0, u"secs"), "integer");
    EXPECT_EQ(types.text(0, u"start"), "text");
    EXPECT_EQ(types.text(0, u"name"), "text"); // an empty text, not NULL
    EXPECT_EQ(types.text(0, u"chatname"), "");

    const QueryResult rows = m_db.sessionList();
    EXPECT_EQ(rows.columnNames(), QStringList({"IP", "SESSION", "s_refer", "visits", "CHATID", "Secsonline",
                                               "S_Timestamp", "CHATNAME"}));
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.text(0, u"IP"), "10.0.0.1");
    EXPECT_EQ(rows.text(0, u"Session"), "12345");
    EXPECT_EQ(rows.text(0, u"S_refer"), "");
    EXPECT_EQ(rows.integer(0, u"Visits"), 3);
    EXPECT_EQ(rows.integer(0, u"Chatid"), 0);
    EXPECT_EQ(rows.integer(0, u"secsonline"), 0);
    EXPECT_EQ(rows.text(0, u"S_timestamp"), kStart);
    EXPECT_EQ(rows.text(0, u"Chatname"), "");

    // Named columns come back qualified by their table; they still answer to
    // their own names.
    const QueryResult named = m_db.query(QStringLiteral("SELECT IP, visits FROM sessionsTable"));
    EXPECT_EQ(named.text(0, u"ip"), "10.0.0.1");
    EXPECT_EQ(named.integer(0, u"VISITS"), 3);
}

TEST_F(HistoryDatabaseTest, SessionsAndLinesAreStoredOnce)
{
    EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s1", "example.com", 1, kStart));
    EXPECT_FALSE(m_db.recordSession("10.0.0.9", "s1", "other.com", 7, kStart));
    EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s1", "example.com", 1, "20240315101501")); // another start
    EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s2", "example.com", 1, kStart));
    EXPECT_EQ(m_db.sessionList().rowCount(), 3);

    EXPECT_TRUE(m_db.recordPhrase(5, "Ann", "hello", "20240315101600"));
    EXPECT_FALSE(m_db.recordPhrase(5, "Someone+else", "hello", "20240315101600"));
    EXPECT_TRUE(m_db.recordPhrase(5, "Ann", "hello", "20240315101700"));   // same text, later
    EXPECT_TRUE(m_db.recordPhrase(5, "Ann", "hello+2", "20240315101600")); // same time, other text
    EXPECT_TRUE(m_db.recordPhrase(0, "Ann", "hello", "20240315101600"));   // read before the chat id
    EXPECT_TRUE(m_db.recordPhrase(6, "Ann", "hello", "20240315101600"));   // another chat
    EXPECT_EQ(m_db.transcript(5).rowCount(), 3);
    EXPECT_EQ(m_db.transcript(0).rowCount(), 1);
    EXPECT_EQ(m_db.transcript(6).rowCount(), 1);
    EXPECT_EQ(m_db.transcript(7).rowCount(), 0);
}

TEST_F(HistoryDatabaseTest, TranscriptKeepsTheOrderOfTheLines)
{
    // Two lines may share a second, and a line may be stored after a later
    // one; they stay in the order they were stored, not in that of the
    // index the lookups use (time, then text).
    const QList<std::pair<QString, QString>> lines = {{"20240315100000", "first"},
                                                      {"20240315100005", "second"},
                                                      {"20240315100005", "before the second"},
                                                      {"20240315100002", "stored late"},
                                                      {"20240315100110", "fourth"}};
    for (const auto &[timestamp, text] : lines) {
        ASSERT_TRUE(m_db.recordPhrase(9, "Ann", text, timestamp));
        ASSERT_TRUE(m_db.recordPhrase(8, "Bob", text, timestamp));
    }
    const QueryResult rows = m_db.transcript(9);
    ASSERT_EQ(rows.rowCount(), lines.size());
    for (int i = 0; i < rows.rowCount(); ++i) {
        EXPECT_EQ(rows.text(i, u"Phrase"), lines[i].second);
        EXPECT_EQ(rows.text(i, u"PhraseTimestamp"), lines[i].first);
        EXPECT_EQ(rows.text(i, u"Author"), "Ann");
        EXPECT_EQ(rows.integer(i, u"ChatId"), 9);
    }
}

// Values that broke statements built by pasting text: quotes, a session id
// that names a column (a double-quoted column name is a column reference),
// SQL fragments, Cyrillic, an empty id and a very long text.
class HostileValueTest : public ::testing::TestWithParam<QString>
{
protected:
    QTemporaryDir m_dir;
    HistoryDatabase m_db;
};

TEST_P(HostileValueTest, RoundTripsIntact)
{
    const QString value = GetParam();
    m_db.open(m_dir.filePath(QStringLiteral("db/stats.db")));

    // Rows with ordinary values first: a lookup that matched them would skip
    // the insert.
    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "plain", "example.com", 1, kStart));
    ASSERT_TRUE(m_db.recordPhrase(7, "Ann", "hello", "20240315101600"));

    EXPECT_TRUE(m_db.recordSession(value, value, value, 4, value));
    EXPECT_FALSE(m_db.recordSession(value, value, value, 4, value));
    EXPECT_EQ(m_db.updateChatLink(42, value, value, value), 1);

    const QueryResult sessions = m_db.sessionList();
    ASSERT_EQ(sessions.rowCount(), 2);
    EXPECT_EQ(sessions.text(0, u"Session"), "plain");
    EXPECT_EQ(sessions.integer(0, u"Chatid"), 0);
    EXPECT_EQ(sessions.text(1, u"IP"), value);
    EXPECT_EQ(sessions.text(1, u"Session"), value);
    EXPECT_EQ(sessions.text(1, u"S_refer"), value);
    EXPECT_EQ(sessions.integer(1, u"Visits"), 4);
    EXPECT_EQ(sessions.text(1, u"S_timestamp"), value);
    EXPECT_EQ(sessions.integer(1, u"Chatid"), 42);
    EXPECT_EQ(sessions.text(1, u"Chatname"), value);

    EXPECT_TRUE(m_db.recordPhrase(7, value, value, value));
    EXPECT_FALSE(m_db.recordPhrase(7, value, value, value));
    const QueryResult lines = m_db.transcript(7);
    ASSERT_EQ(lines.rowCount(), 2);
    EXPECT_EQ(lines.text(0, u"Phrase"), "hello");
    EXPECT_EQ(lines.text(1, u"Author"), value);
    EXPECT_EQ(lines.text(1, u"Phrase"), value);
    EXPECT_EQ(lines.text(1, u"PhraseTimestamp"), value);

    EXPECT_TRUE(m_db.tableExists(QStringLiteral("sessionsTable")));
    EXPECT_TRUE(m_db.tableExists(QStringLiteral("chatsTable")));
}

INSTANTIATE_TEST_SUITE_P(
    HistoryDatabase, HostileValueTest,
    ::testing::Values(QStringLiteral("\""), QStringLiteral("'"), QStringLiteral("a\"b'c"),
                      QStringLiteral("SESSION"), QStringLiteral("IP"), QStringLiteral("s_timestamp"),
                      QStringLiteral("Chatid"), QStringLiteral("phrase"), QStringLiteral("\"SESSION\""),
                      QStringLiteral("x\" OR \"1\"=\"1"), QStringLiteral("'); DROP TABLE sessionsTable; --"),
                      QStringLiteral("?"), QStringLiteral("NULL"), QStringLiteral("Привет, мир"),
                      QStringLiteral(""), QStringLiteral("%22+%27"), QString(100000, QLatin1Char('x'))));

TEST_F(HistoryDatabaseTest, ChatLinkUpdateChangesOnlyAnExistingRow)
{
    EXPECT_EQ(m_db.updateChatLink(12, "Ann", "s1", kStart), 0);
    EXPECT_EQ(m_db.sessionList().rowCount(), 0);

    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
    ASSERT_TRUE(m_db.recordSession("10.0.0.2", "s2", "", 1, kStart));
    EXPECT_EQ(m_db.updateChatLink(12, "Ann+Lee", "s1", kStart), 1);
    EXPECT_EQ(m_db.updateChatLink(12, "Ann+Lee", "s1", kStart), 1); // every poll rewrites the same values
    EXPECT_EQ(m_db.updateChatLink(13, "Bob", "s1", "20240315101501"), 0);

    const QueryResult rows = m_db.sessionList();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.integer(0, u"CHATID"), 12);
    EXPECT_EQ(rows.text(0, u"CHATNAME"), "Ann+Lee");
    EXPECT_EQ(rows.integer(1, u"CHATID"), 0);
    EXPECT_EQ(rows.text(1, u"CHATNAME"), "");
}

// The session list re-reads only the rows whose chat link was written.
TEST_F(HistoryDatabaseTest, RewrittenSessionRowsAreNotedByRowId)
{
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().everything) << "opened: anything may have changed";
    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
    ASSERT_TRUE(m_db.recordSession("10.0.0.2", "s2", "", 1, kStart));
    ASSERT_TRUE(m_db.recordPhrase(5, "Ann", "hello", "20240315101600"));
    HistoryDatabase::RewrittenSessionRows taken = m_db.takeRewrittenSessionRows();
    EXPECT_FALSE(taken.everything);
    EXPECT_TRUE(taken.rowIds.isEmpty()) << "stored rows are new, not rewritten";

    m_db.updateChatLink(12, "Ann", "s2", kStart);
    m_db.updateChatLink(12, "Ann", "s2", kStart);
    taken = m_db.takeRewrittenSessionRows();
    EXPECT_FALSE(taken.everything);
    EXPECT_EQ(taken.rowIds, QList<qint64>{2});
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().rowIds.isEmpty());

    // A row deleted on its own: any row may be gone.
    m_db.execute(QStringLiteral("DELETE FROM sessionsTable WHERE Session = 's1'"));
    m_db.updateChatLink(13, "Bob", "s2", kStart);
    taken = m_db.takeRewrittenSessionRows();
    EXPECT_TRUE(taken.everything);
    EXPECT_TRUE(taken.rowIds.isEmpty());

    // More rewrites than are kept.
    HistoryDatabase::Transaction group(m_db);
    for (int i = 0; i <= HistoryDatabase::MaxNotedRewrites; ++i)
        m_db.execute(QStringLiteral("INSERT INTO sessionsTable(Session, s_timestamp) VALUES (?, ?)"),
                     {QStringLiteral("n%1").arg(i), kStart});
    group.commit();
    m_db.takeRewrittenSessionRows();
    m_db.execute(QStringLiteral("UPDATE sessionsTable SET Chatid = 1"));
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().everything);

    reopen();
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().everything);
    EXPECT_FALSE(m_db.takeRewrittenSessionRows().everything);

    // Another program's write is not seen row by row.
    HistoryDatabase other;
    other.open(m_path);
    other.updateChatLink(14, "Cy", "s2", kStart);
    other.close();
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().everything);
    EXPECT_FALSE(m_db.takeRewrittenSessionRows().everything);

    // Emptied in one step, or rolled back: SQLite's hook tells of neither.
    m_db.clearHistory();
    EXPECT_TRUE(m_db.takeRewrittenSessionRows().everything) << "cleared";
    ASSERT_TRUE(m_db.recordSession("10.0.0.3", "s3", "", 1, kStart));
    m_db.takeRewrittenSessionRows();
    {
        HistoryDatabase::Transaction dropped(m_db);
        m_db.updateChatLink(15, "Di", "s3", kStart);
    }
    taken = m_db.takeRewrittenSessionRows();
    EXPECT_TRUE(taken.everything) << "rolled back";
    EXPECT_TRUE(taken.rowIds.isEmpty());
}

TEST_F(HistoryDatabaseTest, ClearHistoryEmptiesBothTables)
{
    m_db.clearHistory(); // an empty history clears too
    ASSERT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
    ASSERT_TRUE(m_db.recordPhrase(5, "Ann", "hello", "20240315101600"));
    m_db.clearHistory();
    EXPECT_EQ(m_db.sessionList().rowCount(), 0);
    EXPECT_EQ(m_db.transcript(5).rowCount(), 0);
    EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
    EXPECT_EQ(m_db.transactionDepth(), 0);
}

TEST_F(HistoryDatabaseTest, ErrorsCarryTheStatementAndSqlitesMessage)
{
    EXPECT_EQ(errorText([&] { m_db.execute(QStringLiteral("SELEC 1")); }),
              QStringLiteral("Error executing SQL \"SELEC 1\" : near \"SELEC\": syntax error"));
    EXPECT_EQ(errorText([&] { m_db.query(QStringLiteral("SELECT * FROM nowhere")); }),
              QStringLiteral("Error executing SQL \"SELECT * FROM nowhere\" : no such table: nowhere"));
    EXPECT_EQ(errorText([&] { m_db.execute(QStringLiteral("  -- nothing")); }),
              QStringLiteral("Could not prepare SQL statement \"  -- nothing\""));

    m_db.execute(QStringLiteral("CREATE TEMP TABLE once (a UNIQUE)"));
    m_db.execute(QStringLiteral("INSERT INTO once VALUES (?)"), {1});
    EXPECT_EQ(errorText([&] { m_db.execute(QStringLiteral("INSERT INTO once VALUES (?)"), {1}); }),
              QStringLiteral("Error executing SQL statement \"INSERT INTO once VALUES (?)\" : "
                             "UNIQUE constraint failed: once.a"));
    EXPECT_EQ(errorText([&] { m_db.execute(QStringLiteral("INSERT INTO once VALUES (?)")); }),
              QStringLiteral("Error executing SQL statement \"INSERT INTO once VALUES (?)\" : "
                             "0 values for 1 parameters"));

    m_db.recordSession("10.0.0.1", "s1", "", 1, kStart);
    const QueryResult rows = m_db.sessionList();
    EXPECT_EQ(errorText([&] { rows.value(0, u"Country"); }), QStringLiteral("Field not found in dataset: Country"));
    EXPECT_EQ(errorText([&] { rows.text(1, u"IP"); }), QStringLiteral("Row 1 not found in dataset of 1 rows"));
    EXPECT_EQ(rows.columnIndex(u"Country"), -1);

    // A transaction begun behind the layer's back is refused, not nested.
    m_db.execute(QStringLiteral("BEGIN TRANSACTION;"));
    EXPECT_EQ(errorText([&] { HistoryDatabase::Transaction transaction(m_db); }),
              QStringLiteral("Transaction already open"));
    m_db.execute(QStringLiteral("ROLLBACK;"));
    EXPECT_TRUE(m_db.recordSession("10.0.0.2", "s2", "", 1, kStart));
}

TEST_F(HistoryDatabaseTest, QueryResultReadsFieldsByNameAndType)
{
    const QueryResult row = m_db.query(
        QStringLiteral("SELECT NULL AS Empty, 42 AS Number, 'x7' AS Word, 2.5 AS Real, X'00FF' AS Bytes"));
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.columnNames(), QStringList({"Empty", "Number", "Word", "Real", "Bytes"}));
    EXPECT_TRUE(row.value(0, u"empty").isNull());
    EXPECT_EQ(row.text(0, u"EMPTY"), "");
    EXPECT_EQ(row.integer(0, u"Empty"), 0);
    EXPECT_EQ(row.integer(0, u"number"), 42);
    EXPECT_EQ(row.text(0, u"Number"), "42");
    EXPECT_EQ(row.integer(0, u"word"), 0);
    EXPECT_DOUBLE_EQ(row.value(0, u"real").toDouble(), 2.5);
    EXPECT_EQ(row.value(0, u"bytes").toByteArray(), QByteArray("\x00\xff", 2));
}

TEST_F(HistoryDatabaseTest, AFailedStatementDoesNotBlockLaterWrites)
{
    // The failure leaves the scope, so the transaction rolls back with it.
    EXPECT_THROW(
        {
            HistoryDatabase::Transaction transaction(m_db);
            m_db.recordSession("10.0.0.1", "lost", "", 1, kStart);
            m_db.execute(QStringLiteral("INSERT INTO nowhere VALUES (1)"));
            transaction.commit();
        },
        DatabaseError);
    EXPECT_EQ(m_db.transactionDepth(), 0);
    EXPECT_TRUE(m_db.recordSession("10.0.0.1", "kept", "", 1, kStart));

    // A site whose table has gone fails with the error and leaves no
    // transaction behind; the other site still writes.
    ASSERT_TRUE(m_db.recordPhrase(5, "Ann", "hi", "20240315101500"));
    m_db.execute(QStringLiteral("DROP TABLE chatsTable"));
    EXPECT_EQ(errorText([&] { m_db.recordPhrase(5, "Ann", "hello", "20240315101600"); }),
              QStringLiteral("Error executing SQL statement \"SELECT * FROM chatsTable WHERE Chatid=? AND "
                             "phrasetimestamp=? AND phrase=?\" : no such table: chatsTable"));
    EXPECT_EQ(m_db.transactionDepth(), 0);
    EXPECT_TRUE(m_db.recordSession("10.0.0.2", "later", "", 1, kStart));

    const QueryResult rows = m_db.sessionList();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.text(0, u"Session"), "kept");
    EXPECT_EQ(rows.text(1, u"Session"), "later");
}

TEST_F(HistoryDatabaseTest, AFailingSiteInsideAnOuterTransactionLosesOnlyItself)
{
    // The phrase row insert of this one line is refused after its lookup ran.
    m_db.execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON chatsTable "
                                "WHEN NEW.PHRASE = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    {
        HistoryDatabase::Transaction reply(m_db);
        EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
        EXPECT_EQ(m_db.transactionDepth(), 1);
        EXPECT_EQ(errorText([&] { m_db.recordPhrase(5, "Ann", "boom", "20240315101600"); }),
                  QStringLiteral("Error executing SQL statement \"INSERT INTO chatsTable(CHATID,AUTHOR,PHRASE,"
                                 "PHRASETIMESTAMP) VALUES (?,?,?,?);\" : refused"));
        EXPECT_EQ(m_db.transactionDepth(), 1);
        EXPECT_TRUE(m_db.recordPhrase(5, "Ann", "fine", "20240315101601"));
        EXPECT_EQ(m_db.updateChatLink(5, "Ann", "s1", kStart), 1);
        reply.commit();
    }
    EXPECT_EQ(m_db.transactionDepth(), 0);
    reopen();
    const QueryResult sessions = m_db.sessionList();
    ASSERT_EQ(sessions.rowCount(), 1);
    EXPECT_EQ(sessions.integer(0, u"Chatid"), 5);
    const QueryResult lines = m_db.transcript(5);
    ASSERT_EQ(lines.rowCount(), 1);
    EXPECT_EQ(lines.text(0, u"Phrase"), "fine");
}

// Another connection holding the file exclusively: a write's lookup waits
// the busy time-out and fails with "database is locked". Every later write
// of the same outer transaction fails at once with that error, even when the
// lock is gone by then (each would otherwise wait as long again); the next
// transaction writes again, first the writes that failed.
TEST_F(HistoryDatabaseTest, ALockedFileFailsTheRestOfTheTransactionAtOnce)
{
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(m_path).constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    const QString locked = QStringLiteral(
        "Error executing SQL statement \"SELECT * FROM sessionsTable WHERE Session=? AND s_timestamp=?\" : "
        "database is locked");
    {
        HistoryDatabase::Transaction reply(m_db);
        EXPECT_EQ(errorText([&] { m_db.recordSession("10.0.0.1", "a", "", 1, kStart); }), locked);
        ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(errorText([&] { m_db.recordSession("10.0.0.2", "b", "", 1, kStart); }), locked);
        EXPECT_EQ(errorText([&] { m_db.recordPhrase(5, "Ann", "hi", kStart); }), locked);
        EXPECT_EQ(m_db.transactionDepth(), 1);
        reply.commit();
    }
    EXPECT_EQ(m_db.unsavedWrites(), 3);
    {
        HistoryDatabase::Transaction reply(m_db);
        EXPECT_EQ(m_db.unsavedWrites(), 0);
        // Already written when the transaction began: not stored twice.
        EXPECT_FALSE(m_db.recordSession("10.0.0.2", "b", "", 1, kStart));
        reply.commit();
    }
    EXPECT_EQ(m_db.sessionList().rowCount(), 2);
    EXPECT_EQ(m_db.transcript(5).rowCount(), 1);
}

TEST_F(HistoryDatabaseTest, NestedScopesCommitAndRollBackInOrder)
{
    {
        HistoryDatabase::Transaction outer(m_db);
        m_db.recordSession("10.0.0.1", "a", "", 1, kStart);
        {
            HistoryDatabase::Transaction inner(m_db);
            EXPECT_EQ(m_db.transactionDepth(), 2);
            m_db.recordSession("10.0.0.1", "b", "", 1, kStart); // a savepoint inside the savepoint
            // inner ends without commit: only b is undone
        }
        {
            HistoryDatabase::Transaction inner(m_db);
            m_db.recordSession("10.0.0.1", "c", "", 1, kStart);
            inner.commit();
        }
        HistoryDatabase::Transaction forgotten(m_db);
        m_db.recordSession("10.0.0.1", "d", "", 1, kStart);
        // Committing the outer scope first undoes the inner scope still open.
        outer.commit();
        EXPECT_FALSE(forgotten.isOpen());
        EXPECT_FALSE(outer.isOpen());
        EXPECT_EQ(errorText([&] { outer.commit(); }), QStringLiteral("Transaction is not open"));
    }
    {
        HistoryDatabase::Transaction outer(m_db);
        m_db.recordSession("10.0.0.1", "e", "", 1, kStart);
        // destroyed without commit
    }
    EXPECT_EQ(m_db.transactionDepth(), 0);
    reopen();
    const QueryResult rows = m_db.sessionList();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.text(0, u"Session"), "a");
    EXPECT_EQ(rows.text(1, u"Session"), "c");
}

TEST_F(HistoryDatabaseTest, ATransactionEndedBySqliteIsNoLongerOpen)
{
    HistoryDatabase::Transaction transaction(m_db);
    m_db.recordSession("10.0.0.1", "s1", "", 1, kStart);
    m_db.execute(QStringLiteral("ROLLBACK;")); // what SQLite does by itself after e.g. a full disk
    EXPECT_FALSE(transaction.isOpen());
    EXPECT_EQ(m_db.transactionDepth(), 0);
    EXPECT_EQ(errorText([&] { transaction.commit(); }), QStringLiteral("Transaction is not open"));
    // Its write is owed and made with the next transaction, once.
    EXPECT_EQ(m_db.unsavedWrites(), 1);
    EXPECT_FALSE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
    EXPECT_EQ(m_db.sessionList().rowCount(), 1);
}

// What a committed transaction wrote is in the file: nothing of it is owed,
// so the next transaction does not write it again.
TEST_F(HistoryDatabaseTest, ACommittedTransactionOwesNothing)
{
    {
        HistoryDatabase::Transaction reply(m_db);
        EXPECT_TRUE(m_db.recordSession("10.0.0.1", "s1", "", 1, kStart));
        EXPECT_TRUE(m_db.recordPhrase(5, "Ann", "hi", kStart));
        reply.commit();
    }
    EXPECT_EQ(m_db.unsavedWrites(), 0);
}

// A backlog of owed writes is made a bounded number per transaction, the
// oldest first, so that no single reply waits for all of it.
TEST_F(HistoryDatabaseTest, OwedWritesAreMadeABoundedNumberPerTransaction)
{
    const int owed = HistoryDatabase::MaxRetriedPerTransaction + 3;
    {
        HistoryDatabase::Transaction lost(m_db);
        for (int i = 0; i < owed; ++i)
            m_db.recordSession("10.0.0.1", QString::number(i), "", 1, kStart);
        m_db.execute(QStringLiteral("ROLLBACK;"));
    }
    ASSERT_EQ(m_db.unsavedWrites(), owed);
    for (const int left : {3, 0}) {
        HistoryDatabase::Transaction next(m_db);
        EXPECT_EQ(m_db.unsavedWrites(), left);
        next.commit();
    }
    EXPECT_EQ(m_db.sessionList().rowCount(), owed);
}

// The way down writes what is owed once more: the storage may have recovered
// since the last transaction. What still fails is counted, with the reason.
TEST_F(HistoryDatabaseTest, OwedRowsAreWrittenOnceMoreBeforeClosing)
{
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(m_path).constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        HistoryDatabase::Transaction reply(m_db);
        for (const char *session : {"a", "b", "c"})
            errorText([&] { m_db.recordSession("10.0.0.1", session, "", 1, kStart); });
        errorText([&] { reply.commit(); });
    }
    ASSERT_EQ(m_db.unsavedWrites(), 3);

    QString reason;
    EXPECT_EQ(m_db.writeOwed(&reason), 3) << "the file is still locked";
    EXPECT_TRUE(reason.contains(QStringLiteral("database is locked"))) << reason.toStdString();

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_db.writeOwed(&reason), 0);
    EXPECT_TRUE(reason.isEmpty());
    reopen();
    EXPECT_EQ(m_db.sessionList().rowCount(), 3);
}

// Clearing the history clears what is owed too: a row whose write failed
// before the clear does not come back after it.
TEST_F(HistoryDatabaseTest, ClearingTheHistoryDropsTheOwedRows)
{
    const int owed = HistoryDatabase::MaxRetriedPerTransaction + 3;
    {
        HistoryDatabase::Transaction lost(m_db);
        for (int i = 0; i < owed; ++i)
            m_db.recordSession("10.0.0.1", QString::number(i), "", 1, kStart);
        m_db.recordPhrase(5, "Ann", "hi", kStart);
        m_db.execute(QStringLiteral("ROLLBACK;"));
    }
    ASSERT_EQ(m_db.unsavedWrites(), owed + 1);
    m_db.clearHistory();
    EXPECT_EQ(m_db.unsavedWrites(), 0);
    {
        HistoryDatabase::Transaction next(m_db);
        next.commit();
    }
    EXPECT_EQ(m_db.sessionList().rowCount(), 0);
    EXPECT_EQ(m_db.transcript(5).rowCount(), 0);
}

TEST_F(HistoryDatabaseTest, CloseRollsBackAnOpenTransaction)
{
    std::optional<HistoryDatabase::Transaction> transaction;
    transaction.emplace(m_db);
    m_db.recordSession("10.0.0.1", "s1", "", 1, kStart);
    m_db.close();
    EXPECT_FALSE(m_db.isOpen());
    transaction.reset(); // outlives the connection harmlessly
    EXPECT_EQ(errorText([&] { m_db.recordSession("10.0.0.1", "s1", "", 1, kStart); }),
              QStringLiteral("Database is not open"));
    m_db.open(m_path);
    EXPECT_EQ(m_db.sessionList().rowCount(), 0);
}

TEST(HistoryDatabaseOpen, AFileThatIsNoDatabaseIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db/stats.db"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("db"))));
    ASSERT_NO_FATAL_FAILURE(
        writeFile(path, QByteArray("[MainSettings]\r\nThis is not a database at all.\r\n").repeated(100)));

    HistoryDatabase db;
    EXPECT_EQ(errorText([&] { db.open(path); }),
              QStringLiteral("Failed to open database \"%1\" : file is not a database").arg(path));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(errorText([&] { db.sessionList(); }), QStringLiteral("Database is not open"));

    // The same layer opens a good file afterwards.
    const QString good = dir.filePath(QStringLiteral("other/stats.db"));
    db.open(good);
    EXPECT_TRUE(db.recordSession("10.0.0.1", "s1", "", 1, kStart));
}

// A link in place of the history: dangling (the history moved to a disk that
// is not mounted) or to a file that is no database. The open fails with the
// reason, without following the link: nothing is made at its target, and a
// file there keeps its bytes and its mode.
TEST(HistoryDatabaseOpen, ALinkInPlaceOfTheFileIsReportedNotFollowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("db"))));
    const QString path = dir.filePath(QStringLiteral("db/stats.db"));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_NO_FATAL_FAILURE(writeFile(notes, "my own notes\n"));
    ASSERT_TRUE(::chmod(QFile::encodeName(notes).constData(), 0644) == 0);
    const QString unmounted = dir.filePath(QStringLiteral("unmounted/stats.db"));
    for (const QString &target : {unmounted, notes}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        HistoryDatabase db;
        EXPECT_EQ(errorText([&] { db.open(path); }),
                  QStringLiteral("Failed to open database \"%1\" : it is a link, which Brightquill does not "
                                 "follow to write its files")
                      .arg(path));
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("unmounted"))));
    EXPECT_EQ(readFile(notes), "my own notes\n");
    QFileInfo info(notes);
    EXPECT_TRUE(info.permission(QFileDevice::ReadOther)) << "the link's target was not tightened";
}

TEST(HistoryDatabaseOpen, AFolderThatCannotBeMadeIsReported)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("data"));
    ASSERT_NO_FATAL_FAILURE(writeFile(blocker, {})); // a file where the folder should be
    const QString path = blocker + QStringLiteral("/db/stats.db");

    HistoryDatabase db;
    EXPECT_EQ(errorText([&] { db.open(path); }),
              QStringLiteral("Failed to open database \"%1\" : unable to open database file").arg(path));
    EXPECT_FALSE(db.isOpen());
}

} // namespace
