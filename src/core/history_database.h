#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <initializer_list>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Every failure of the history database layer. The text is the one the
// operator sees; detail() is SQLite's own message when it gave one.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message, const QString &detail = {});

    QString message() const;
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

// The whole result of one query, held in memory. Fields are read by column
// name without regard to letter case.
class QueryResult
{
public:
    int rowCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    const QStringList &columnNames() const { return m_columns; }
    // -1 when the result has no such column.
    int columnIndex(QStringView column) const;

    // Throws DatabaseError "Field not found in dataset: <column>" for a column
    // the result lacks, and for a row outside the result.
    QVariant value(int row, QStringView column) const;
    // The field as text; NULL reads as an empty text.
    QString text(int row, QStringView column) const;
    // The field as an integer; NULL or a value that is no integer reads as 0.
    qint64 integer(int row, QStringView column) const;

private:
    friend class HistoryDatabase;
    QStringList m_columns;
    QList<QVariantList> m_rows;
};

// The local history of sessions and chat lines ("sessionsTable" and
// "chatsTable" in db/stats.db). Values are always bound, never pasted into the
// statement text: texts arrive here already encoded by the caller (names and
// chat text URL-encoded, timestamps as service timestamp texts), and are
// stored exactly as given.
//
// Every operation that can fail throws DatabaseError; the connection stays
// usable afterwards. Single-threaded: the GUI thread owns the connection.
class HistoryDatabase
{
public:
    // A scoped transaction. The outermost one is BEGIN ... COMMIT; one opened
    // while another is open is a SAVEPOINT inside it, so that one outer
    // transaction can group many writes and a failing inner one rolls back only
    // itself. Destroyed without commit() it rolls back. Ending a scope first
    // rolls back any inner scope still open in it. Transaction control goes
    // only through this class, never through execute().
    class Transaction
    {
    public:
        // Throws DatabaseError "Transaction already open" when SQLite holds a
        // transaction that no Transaction owns.
        explicit Transaction(HistoryDatabase &database);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        // Throws DatabaseError when the commit fails (the scope is then rolled
        // back) or when the scope is no longer open: already ended, or rolled
        // back by SQLite itself after a serious failure inside it.
        void commit();
        void rollback();
        bool isOpen() const;

    private:
        HistoryDatabase &m_database;
        quint64 m_id = 0;
    };

    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // Opens or creates the file (creating its folder when missing; both the
    // operator's alone, an existing file's mode tightened), sets the
    // connection up and creates each table that does not exist yet. Throws
    // DatabaseError "Failed to open database "<path>" : <reason>"; the layer is
    // then closed.
    void open(const QString &path);
    // Why open() could not create the indexes that keep the lookups fast
    // (the database is used without them); nothing when it could, or once
    // the database is closed.
    const std::optional<DatabaseError> &indexError() const { return m_indexError; }
    // Rolls back a transaction still open, then closes the file. Never throws.
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }

    // The table-exists check: true when the schema holds a table of that name
    // (letter case ignored).
    bool tableExists(const QString &name);

    // Runs one statement to completion with its "?" parameters bound in order;
    // returns the number of rows it changed.
    int execute(const QString &sql, const QVariantList &binds = {});
    // Runs a statement and reads its whole result.
    QueryResult query(const QString &sql, const QVariantList &binds = {});

    // Number of Transaction scopes open (0: none).
    int transactionDepth() const { return int(m_scopes.size()); }

    // How long a statement waits for a lock that another connection holds
    // before it fails with "database is locked". Once one has failed so
    // inside a Transaction, every inner scope opened later in that
    // transaction (each of the writes below) fails at once with the same
    // error instead of waiting again; the next outermost Transaction starts
    // afresh.
    static constexpr int BusyTimeoutMs = 250;

    // The program's writes and reads. Each write runs in a transaction of its
    // own, which is a savepoint when an outer Transaction is open. All throw
    // DatabaseError on failure, leaving nothing of their own half-written.

    // Session row lookup, then the session row insert when no row has that
    // session id and start. True when the row was inserted.
    bool recordSession(const QString &ip, const QString &sessionId, const QString &referrerHost,
                       int visits, const QString &startTimestamp);
    // Phrase row lookup, then the phrase row insert when no row has that chat
    // id, timestamp and text. True when the row was inserted.
    bool recordPhrase(int chatId, const QString &encodedAuthor, const QString &encodedText,
                      const QString &phraseTimestamp);
    // Chat link update of the session's row; returns the rows changed (0 when
    // the session has no row yet).
    int updateChatLink(int chatId, const QString &encodedName, const QString &sessionId,
                       const QString &startTimestamp);
    // Session list query: every session row, in the order they were stored.
    QueryResult sessionList();
    // Transcript query: the stored lines of one chat.
    QueryResult transcript(int chatId);
    // History clear: deletes every session row and every chat line, and forgets
    // the rows still owed (they were part of it).
    void clearHistory();

    // The session rows rewritten (their chat link) since the last call, by
    // row id, so that a view of the session list re-reads just those. The ids
    // of rows SQLite deleted one by one are not kept: `everything` says then
    // that any row may have changed, as it does after more than
    // MaxNotedRewrites rewrites, after the file was opened or closed, after
    // a clear or a rollback (see generation()), and when another program
    // wrote to it meanwhile. Never throws.
    struct RewrittenSessionRows
    {
        QList<qint64> rowIds;
        bool everything = false;
    };
    static constexpr int MaxNotedRewrites = 10000;
    RewrittenSessionRows takeRewrittenSessionRows();

    // A session row, chat line or chat link that could not be written (the
    // disk full, the folder read-only, the file locked), or whose outermost
    // transaction did not commit, is kept and written again when the next
    // outermost transaction begins, until it is in the file: a visitor who
    // left, or a chat that ended, while the file could not be written is
    // still recorded once the cause is gone. The oldest give way beyond
    // MaxUnsavedWrites.
    static constexpr int MaxUnsavedWrites = 100000;
    // How many of them one outermost transaction writes, the oldest first.
    static constexpr int MaxRetriedPerTransaction = 5000;
    int unsavedWrites() const { return int(m_unsaved.size()); }
    // Writes every owed row now, as many transactions as it takes, stopping
    // when the file still fails. Returns how many are still owed, with the
    // last failure in *reason. The way down calls it before close(), which
    // would drop them.
    int writeOwed(QString *reason = nullptr);

    // Changes whenever rows that a write reported as stored may have left the
    // file again: the history was cleared, a transaction or scope was rolled
    // back, or an outermost transaction did not commit. A caller that
    // remembers what it has stored keeps it only while this stays the same.
    quint64 generation() const { return m_generation; }

private:
    // Raises the generation and makes the next takeRewrittenSessionRows()
    // say `everything`.
    void storedRowsMayHaveGone();
    struct PendingWrite
    {
        enum Kind { SessionRow, PhraseRow, ChatLink } kind = SessionRow;
        QString key;
        QVariantList values;
    };
    // The values of one row's write as the caller gave them (shared, not
    // copied), made into a PendingWrite only when it is owed.
    struct RowWrite
    {
        PendingWrite::Kind kind;
        int number; // visits, or the chat id
        QString texts[4];
        PendingWrite pending() const;
    };
    // One value of a statement the layer sends itself: a text, bound as
    // UTF-8, or an integer.
    struct Bound
    {
        Bound(const QString &value) : text(value) {}
        Bound(QStringView value) : text(value) {}
        Bound(int value) : number(value), isText(false) {}
        QStringView text;
        qint64 number = 0;
        bool isText = true;
    };
    // The writes owed, one per row (a later copy replaces the earlier one),
    // in the order they failed; found by row in constant time, since every
    // write of a reply looks for an older copy of itself.
    class UnsavedWrites
    {
    public:
        void keep(PendingWrite write);
        void forget(const PendingWrite &write);
        QList<PendingWrite> takeOldest(qsizetype count);
        qsizetype size() const { return qsizetype(m_byOrder.size()); }
        bool isEmpty() const { return m_byOrder.empty(); }

    private:
        static QString rowKey(const PendingWrite &write);
        std::map<quint64, PendingWrite> m_byOrder;
        QHash<QString, quint64> m_orderOfRow;
        quint64 m_next = 0;
    };
    template<typename Body>
    auto keepUntilWritten(const RowWrite &write, Body &&body) -> decltype(body());
    void rememberUnsaved(PendingWrite write);
    void oweWrittenInTransaction();
    // The last failure was the file's (full, read-only, locked, failing),
    // not the statement's: the write is owed, and so is any write after it.
    bool lastFailureWasTheFiles() const;
    void retryUnsaved();

    void ensureOpen() const;
    sqlite3_stmt *prepare(const QByteArray &sql);
    void finalizeStatements();
    void run(const QByteArray &sql, const QVariantList &binds = {});
    int executeUtf8(const QByteArray &sql, const QVariantList &binds);
    QueryResult queryUtf8(const QByteArray &sql, const QVariantList &binds);
    bool hasRow(const QByteArray &sql, const QVariantList &binds);
    // The same for the layer's own statements, their values bound as they
    // are: no QVariant, and no copy of a text by SQLite.
    void bindEach(sqlite3_stmt *statement, const QByteArray &sql, std::initializer_list<Bound> values);
    int executeBound(const QByteArray &sql, std::initializer_list<Bound> values);
    // A statement with its values bound, run to completion (the rows it
    // changed) or to its first row (whether there is one).
    int runBound(sqlite3_stmt *statement, const QByteArray &sql);
    bool firstRowBound(sqlite3_stmt *statement, const QByteArray &sql);
    bool hasRowBound(const QByteArray &sql, std::initializer_list<Bound> values);
    [[noreturn]] void throwStatementError(const QByteArray &sql, int rc);
    void syncTransactionState();
    void createSchema();

    template<typename Body>
    auto inTransaction(Body &&body) -> decltype(body());
    void refuseIfLockedOut();
    quint64 beginScope();
    bool scopeOpen(quint64 id) const;
    void endScope(quint64 id, bool commit);
    void commitInnermost();
    void rollbackInnermost();

    // SQLite's update hook: notes rewritten and deleted session rows.
    static void noteRowChange(void *database, int operation, const char *, const char *table, qint64 rowId);

    sqlite3 *m_db = nullptr;
    QString m_path;
    QSet<qint64> m_rewrittenSessionRows;
    bool m_everySessionRowRewritten = true;
    qint64 m_seenDataVersion = -1; // SQLite's count of other connections' commits, at the last take
    QHash<QByteArray, sqlite3_stmt *> m_statements;
    std::vector<quint64> m_scopes; // open Transaction scopes, outermost first
    quint64 m_nextScopeId = 0;
    bool m_abandonedTransaction = false; // our ROLLBACK failed; retried at the next begin
    std::optional<DatabaseError> m_lockedOut; // a statement of the open transaction found the file locked
    std::optional<DatabaseError> m_indexError;
    UnsavedWrites m_unsaved;                  // failed writes, waiting for the next transaction
    QList<RowWrite> m_writtenInTransaction; // lost again if the outermost transaction does not commit
    std::vector<QByteArray> m_boundTexts; // the UTF-8 of the texts bound last, one per parameter
    bool m_retrying = false;
    bool m_committing = false; // our COMMIT of the outermost transaction is running
    int m_lastErrorCode = 0; // SQLite's code of the last statement that failed
    QString m_lastRetryFailure; // why the last owed write failed again
    quint64 m_generation = 0; // see generation()
};
