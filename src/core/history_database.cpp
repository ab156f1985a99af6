#include "history_database.h"

#include "platform/private_files.h"

#include <QDebug>
#include <QFile>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The two table definitions stay word for word: files written by earlier
// versions of the program were created with exactly these texts.
const QByteArray kCreateSessionsTable =
    "CREATE TABLE sessionsTable ([IP] VARCHAR(20), [SESSION] VARCHAR(255), [s_refer] VARCHAR(255), "
    "[visits] INTEGER ,[CHATID] INTEGER,[Secsonline] INTEGER,[S_Timestamp] VARCHAR(20), "
    "[CHATNAME] VARCHAR(255));";
const QByteArray kCreateChatsTable =
    "CREATE TABLE chatsTable ([CHATID] INTEGER, [AUTHOR] VARCHAR(255), [PHRASE] VARCHAR(255), "
    "[PHRASETIMESTAMP] VARCHAR(20));";

// Every poll looks sessions and chat lines up; without indexes each lookup
// scans the whole history. They live beside the tables and change nothing in
// them. A chat line is looked up by all three columns that identify it: by
// its chat id alone each lookup read every line of the chat, which made a
// long chat's arrival cost the square of its length. The transcript is read
// through the narrower index on the chat id, which hands the lines back in
// the order they were stored (the wider one would sort them by time and
// text).
const QByteArray kCreateSessionsIndex =
    "CREATE INDEX IF NOT EXISTS sessionsTable_session_start ON sessionsTable ([SESSION], [S_Timestamp]);";
const QByteArray kCreateChatsIndex = "CREATE INDEX IF NOT EXISTS chatsTable_chatid ON chatsTable ([CHATID]);";
const QByteArray kCreateChatLinesIndex =
    "CREATE INDEX IF NOT EXISTS chatsTable_line ON chatsTable ([CHATID], [PHRASETIMESTAMP], [PHRASE]);";

const QByteArray kTableExists =
    "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ? ";

// The program's statements. Each value is a bound parameter; apart from that
// the texts are those the program has always sent.
const QByteArray kSessionRowLookup =
    "SELECT * FROM sessionsTable WHERE Session=? AND s_timestamp=?";
const QByteArray kSessionRowInsert =
    "INSERT INTO sessionsTable(IP,Session,S_Refer,visits,chatid,secsonline,s_timestamp,chatname) "
    "VALUES (?,?,?,?,0,0,?,\"\");";
const QByteArray kChatLinkUpdate =
    "UPDATE sessionsTable SET chatid=?,chatname=? WHERE Session=? AND s_timestamp=?";
const QByteArray kPhraseRowLookup =
    "SELECT * FROM chatsTable WHERE Chatid=? AND phrasetimestamp=? AND phrase=?";
const QByteArray kPhraseRowInsert =
    "INSERT INTO chatsTable(CHATID,AUTHOR,PHRASE,PHRASETIMESTAMP) VALUES (?,?,?,?);";
const QByteArray kSessionListQuery = "SELECT * FROM sessionsTable";
const QByteArray kTranscriptQuery = "SELECT * FROM chatsTable WHERE Chatid=?";
const QByteArray kHistoryClearSessions = "DELETE FROM sessionsTable";
const QByteArray kHistoryClearChats = "DELETE FROM chatsTable";

const QByteArray kBegin = "BEGIN TRANSACTION;";
const QByteArray kCommit = "COMMIT;";
const QByteArray kRollback = "ROLLBACK;";

// The program sends a handful of fixed texts; the cap only keeps ad hoc
// statements from piling up.
constexpr qsizetype kMaxCachedStatements = 64;

QByteArray savepointName(std::size_t level)
{
    return "sp" + QByteArray::number(qulonglong(level));
}

QString withStatement(const char *head, const QByteArray &sql, const QString &sqliteMessage)
{
    QString text = QString::fromLatin1(head) + QStringLiteral(" \"") + QString::fromUtf8(sql)
                   + QLatin1Char('"');
    if (!sqliteMessage.isEmpty())
        text += QStringLiteral(" : ") + sqliteMessage;
    return text;
}

QString errorMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
}

// One use of a cached statement: whatever happens, the statement is reset and
// its values unbound afterwards, so it holds no lock and no stale value.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt *statement) : m_statement(statement) {}
    ~StatementUse()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;

private:
    sqlite3_stmt *m_statement;
};

void bindValues(sqlite3 *db, sqlite3_stmt *statement, const QByteArray &sql, const QVariantList &binds)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != binds.size()) {
        throw DatabaseError(withStatement("Error executing SQL statement", sql,
                                          QStringLiteral("%1 values for %2 parameters")
                                              .arg(binds.size())
                                              .arg(expected)));
    }
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant &value = binds.at(i);
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(statement, index);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            // An empty text is bound as an empty text, never as NULL.
            const QByteArray utf8 = value.toString().toUtf8();
            const char *data = utf8.constData() ? utf8.constData() : "";
            rc = sqlite3_bind_text64(statement, index, data, sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK)
            throw DatabaseError(withStatement("Error executing SQL statement", sql, errorMessage(db)),
                                errorMessage(db));
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        return QVariant(QByteArray(static_cast<const char *>(data), size));
    }
    case SQLITE_NULL:
        return QVariant();
    default: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return QVariant(QString::fromUtf8(data, size));
    }
    }
}

} // namespace

// ---------------------------------------------------------------------------

DatabaseError::DatabaseError(const QString &message, const QString &detail)
    : std::runtime_error(message.toStdString()), m_detail(detail)
{
}

QString DatabaseError::message() const
{
    return QString::fromUtf8(what());
}

// ---------------------------------------------------------------------------

int QueryResult::columnIndex(QStringView column) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (QStringView(m_columns.at(i)).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    // A name qualified by its table ("sessionsTable.IP") answers to the
    // column's own name too.
    for (int i = 0; i < m_columns.size(); ++i) {
        const QString &name = m_columns.at(i);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0 && QStringView(name).mid(dot + 1).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant QueryResult::value(int row, QStringView column) const
{
    const int index = columnIndex(column);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field not found in dataset: ") + column.toString());
    if (row < 0 || row >= m_rows.size())
        throw DatabaseError(QStringLiteral("Row %1 not found in dataset of %2 rows").arg(row).arg(m_rows.size()));
    return m_rows.at(row).at(index);
}

QString QueryResult::text(int row, QStringView column) const
{
    const QVariant field = value(row, column);
    return field.isNull() ? QString() : field.toString();
}

qint64 QueryResult::integer(int row, QStringView column) const
{
    const QVariant field = value(row, column);
    bool ok = false;
    const qint64 number = field.toLongLong(&ok);
    return ok ? number : 0;
}

// ---------------------------------------------------------------------------

HistoryDatabase::Transaction::Transaction(HistoryDatabase &database)
    : m_database(database), m_id(database.beginScope())
{
    if (m_database.transactionDepth() == 1)
        m_database.retryUnsaved();
}

HistoryDatabase::Transaction::~Transaction()
{
    try {
        m_database.endScope(m_id, false);
    } catch (const DatabaseError &error) {
        qWarning("History database: rollback failed: %s", error.what());
    }
}

void HistoryDatabase::Transaction::commit()
{
    m_database.endScope(m_id, true);
}

void HistoryDatabase::Transaction::rollback()
{
    m_database.endScope(m_id, false);
}

bool HistoryDatabase::Transaction::isOpen() const
{
    return m_database.scopeOpen(m_id);
}

// ---------------------------------------------------------------------------

HistoryDatabase::HistoryDatabase() = default;

HistoryDatabase::~HistoryDatabase()
{
    close();
}

void HistoryDatabase::open(const QString &path)
{
    close();

    // A link in place of the file (a history moved to a disk that is not
    // mounted, or to any other file) is neither followed nor changed.
    if (const QString reason = whyNotARegularFile(path); !reason.isEmpty())
        throw DatabaseError(QStringLiteral("Failed to open database \"%1\" : %2").arg(path, reason), reason);
    // The history is the operator's alone: SQLite would create the file (and
    // its journals, which take the file's mode) readable by everyone. Any
    // other failure shows as SQLite's "unable to open".
    preparePrivateFile(path);

    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (!db)
        throw DatabaseError(QStringLiteral("Failed to open database \"%1\" : unknown error").arg(path));
    if (rc != SQLITE_OK) {
        const QString reason = errorMessage(db);
        sqlite3_close_v2(db);
        throw DatabaseError(QStringLiteral("Failed to open database \"%1\" : %2").arg(path, reason), reason);
    }
    m_db = db;
    m_path = path;
    m_everySessionRowRewritten = true;
    sqlite3_update_hook(m_db, &HistoryDatabase::noteRowChange, this);
    sqlite3_extended_result_codes(m_db, 1);
    // Another connection may hold the file for a moment (another copy of the
    // program, a database tool): wait a little before a write gives up.
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    // The session row insert writes its empty chat name as "": keep the
    // double-quoted-string reading for DML whatever the library's default.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);

    try {
        run("PRAGMA SYNCHRONOUS=NORMAL;");
        run("PRAGMA full_column_names = 1;");
        createSchema();
    } catch (const DatabaseError &error) {
        const QString reason = error.detail().isEmpty() ? error.message() : error.detail();
        close();
        throw DatabaseError(QStringLiteral("Failed to open database \"%1\" : %2").arg(path, reason), reason);
    }
}

void HistoryDatabase::createSchema()
{
    if (!tableExists(QStringLiteral("sessionsTable")))
        run(kCreateSessionsTable);
    if (!tableExists(QStringLiteral("chatsTable")))
        run(kCreateChatsTable);
    // The indexes only speed things up: a file whose tables were made another
    // way, or that cannot be written, is still used without them. But then
    // every lookup of every poll reads the whole history: the failure is
    // kept for the caller to report.
    for (const QByteArray &index : {kCreateSessionsIndex, kCreateChatsIndex, kCreateChatLinesIndex}) {
        try {
            run(index);
        } catch (const DatabaseError &error) {
            if (!m_indexError)
                m_indexError = error;
        }
    }
}

void HistoryDatabase::close()
{
    m_indexError.reset();
    if (!m_db)
        return;
    m_writtenInTransaction.clear(); // rolled back below, as its owner chose
    m_scopes.clear();
    m_abandonedTransaction = false;
    m_lockedOut.reset();
    finalizeStatements();
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
    m_everySessionRowRewritten = true;
}

void HistoryDatabase::noteRowChange(void *database, int operation, const char *, const char *table, qint64 rowId)
{
    auto *self = static_cast<HistoryDatabase *>(database);
    if (operation == SQLITE_INSERT || self->m_everySessionRowRewritten || qstricmp(table, "sessionsTable") != 0)
        return;
    if (operation == SQLITE_DELETE || self->m_rewrittenSessionRows.size() >= MaxNotedRewrites) {
        self->m_everySessionRowRewritten = true;
        self->m_rewrittenSessionRows.clear();
        return;
    }
    self->m_rewrittenSessionRows.insert(rowId);
}

HistoryDatabase::RewrittenSessionRows HistoryDatabase::takeRewrittenSessionRows()
{
    // Another program's writes never reach the hook; SQLite counts them.
    qint64 version = -1;
    try {
        if (m_db) {
            sqlite3_stmt *statement = prepare(QByteArrayLiteral("PRAGMA data_version;"));
            const auto reset = qScopeGuard([statement] { sqlite3_reset(statement); });
            if (sqlite3_step(statement) == SQLITE_ROW)
                version = sqlite3_column_int64(statement, 0);
        }
    } catch (const DatabaseError &) {
        // Not told: read as a write of another program's.
    }
    if (version < 0 || version != m_seenDataVersion)
        m_everySessionRowRewritten = true;
    m_seenDataVersion = version;
    RewrittenSessionRows taken;
    taken.everything = std::exchange(m_everySessionRowRewritten, false);
    taken.rowIds = std::exchange(m_rewrittenSessionRows, {}).values();
    if (taken.everything)
        taken.rowIds.clear();
    return taken;
}

void HistoryDatabase::ensureOpen() const
{
    if (!m_db)
        throw DatabaseError(QStringLiteral("Database is not open"));
}

sqlite3_stmt *HistoryDatabase::prepare(const QByteArray &sql)
{
    ensureOpen();
    const auto cached = m_statements.constFind(sql);
    if (cached != m_statements.constEnd())
        return cached.value();

    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        const QString reason = errorMessage(m_db);
        throw DatabaseError(withStatement("Error executing SQL", sql, reason), reason);
    }
    if (!statement) // nothing but blanks or comments
        throw DatabaseError(withStatement("Could not prepare SQL statement", sql, QString()));

    if (m_statements.size() >= kMaxCachedStatements)
        finalizeStatements();
    m_statements.insert(sql, statement);
    return statement;
}

void HistoryDatabase::finalizeStatements()
{
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
}

// SQLite ends the whole transaction by itself after some failures (a full
// disk, an I/O error): the scopes it took with it are then no longer open.
void HistoryDatabase::syncTransactionState()
{
    if (!m_scopes.empty() && sqlite3_get_autocommit(m_db)) {
        m_scopes.clear();
        // Our own COMMIT has put them in the file; any other end lost them.
        if (!m_committing)
            oweWrittenInTransaction();
    }
}

void HistoryDatabase::throwStatementError(const QByteArray &sql, int rc)
{
    m_lastErrorCode = rc;
    const QString reason = errorMessage(m_db);
    syncTransactionState();
    DatabaseError error(withStatement("Error executing SQL statement", sql, reason), reason);
    // The file is locked by another connection, and stays so for longer than
    // the busy time-out: every further write of this transaction would wait
    // as long and fail alike, so they fail at once (see beginScope).
    const int primary = rc & 0xff;
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && !m_scopes.empty())
        m_lockedOut = error;
    throw error;
}

int HistoryDatabase::runBound(sqlite3_stmt *statement, const QByteArray &sql)
{
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        throwStatementError(sql, rc);
    syncTransactionState();
    return sqlite3_changes(m_db);
}

bool HistoryDatabase::firstRowBound(sqlite3_stmt *statement, const QByteArray &sql)
{
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwStatementError(sql, rc);
    return rc == SQLITE_ROW;
}

int HistoryDatabase::executeUtf8(const QByteArray &sql, const QVariantList &binds)
{
    sqlite3_stmt *statement = prepare(sql);
    StatementUse use(statement);
    bindValues(m_db, statement, sql, binds);
    return runBound(statement, sql);
}

void HistoryDatabase::run(const QByteArray &sql, const QVariantList &binds)
{
    executeUtf8(sql, binds);
}

QueryResult HistoryDatabase::queryUtf8(const QByteArray &sql, const QVariantList &binds)
{
    sqlite3_stmt *statement = prepare(sql);
    StatementUse use(statement);
    bindValues(m_db, statement, sql, binds);

    QueryResult result;
    const int columns = sqlite3_column_count(statement);
    result.m_columns.reserve(columns);
    for (int i = 0; i < columns; ++i)
        result.m_columns.append(QString::fromUtf8(sqlite3_column_name(statement, i)));

    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(columnValue(statement, i));
        result.m_rows.append(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throwStatementError(sql, rc);
    syncTransactionState();
    return result;
}

bool HistoryDatabase::hasRow(const QByteArray &sql, const QVariantList &binds)
{
    sqlite3_stmt *statement = prepare(sql);
    StatementUse use(statement);
    bindValues(m_db, statement, sql, binds);
    return firstRowBound(statement, sql);
}

void HistoryDatabase::bindEach(sqlite3_stmt *statement, const QByteArray &sql, std::initializer_list<Bound> values)
{
    Q_ASSERT(sqlite3_bind_parameter_count(statement) == int(values.size()));
    if (m_boundTexts.size() < values.size())
        m_boundTexts.resize(values.size());
    int index = 0;
    for (const Bound &value : values) {
        ++index;
        int rc;
        if (value.isText) {
            // The UTF-8 in a buffer of the layer's own, which stays as it is
            // until the statement has run: SQLite need not copy it. Plain
            // ASCII, the usual text, is narrowed without a conversion.
            QByteArray &utf8 = m_boundTexts[std::size_t(index - 1)];
            const QStringView text = value.text;
            bool ascii = true;
            utf8.resize(text.size());
            char *out = utf8.data();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t c = text[i].unicode();
                ascii &= c < 0x80;
                out[i] = char(c);
            }
            if (!ascii)
                utf8 = text.toUtf8();
            // An empty text is bound as an empty text, never as NULL.
            rc = sqlite3_bind_text64(statement, index, utf8.isNull() ? "" : utf8.constData(),
                                     sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_int64(statement, index, value.number);
        }
        if (rc != SQLITE_OK)
            throw DatabaseError(withStatement("Error executing SQL statement", sql, errorMessage(m_db)),
                                errorMessage(m_db));
    }
}

int HistoryDatabase::executeBound(const QByteArray &sql, std::initializer_list<Bound> values)
{
    sqlite3_stmt *statement = prepare(sql);
    const auto reset = qScopeGuard([statement] { sqlite3_reset(statement); });
    bindEach(statement, sql, values);
    return runBound(statement, sql);
}

bool HistoryDatabase::hasRowBound(const QByteArray &sql, std::initializer_list<Bound> values)
{
    sqlite3_stmt *statement = prepare(sql);
    const auto reset = qScopeGuard([statement] { sqlite3_reset(statement); });
    bindEach(statement, sql, values);
    return firstRowBound(statement, sql);
}

int HistoryDatabase::execute(const QString &sql, const QVariantList &binds)
{
    return executeUtf8(sql.toUtf8(), binds);
}

QueryResult HistoryDatabase::query(const QString &sql, const QVariantList &binds)
{
    return queryUtf8(sql.toUtf8(), binds);
}

bool HistoryDatabase::tableExists(const QString &name)
{
    return hasRow(kTableExists, {name.toLower()});
}

// ---------------------------------------------------------------------------
// Transaction scopes

quint64 HistoryDatabase::beginScope()
{
    ensureOpen();
    if (m_scopes.empty()) {
        if (!sqlite3_get_autocommit(m_db)) {
            // Our own transaction whose rollback failed is retried; one begun
            // behind the layer's back is refused.
            if (!m_abandonedTransaction)
                throw DatabaseError(QStringLiteral("Transaction already open"));
            run(kRollback);
        }
        m_abandonedTransaction = false;
        m_lockedOut.reset();
        run(kBegin);
    } else {
        refuseIfLockedOut();
        run("SAVEPOINT " + savepointName(m_scopes.size()) + ';');
    }
    m_scopes.push_back(++m_nextScopeId);
    return m_scopes.back();
}

void HistoryDatabase::refuseIfLockedOut()
{
    if (m_lockedOut) {
        m_lastErrorCode = SQLITE_BUSY;
        throw *m_lockedOut;
    }
}

template<typename Body>
auto HistoryDatabase::inTransaction(Body &&body) -> decltype(body())
{
    if (m_scopes.empty()) {
        Transaction transaction(*this);
        auto result = body();
        transaction.commit();
        return result;
    }
    // Inside an open transaction a row's lookup and write need no savepoint
    // of their own: a statement that fails undoes only itself, and a failure
    // that ends the whole transaction is noticed as it happens.
    refuseIfLockedOut();
    return body();
}

bool HistoryDatabase::scopeOpen(quint64 id) const
{
    return std::find(m_scopes.begin(), m_scopes.end(), id) != m_scopes.end();
}

void HistoryDatabase::endScope(quint64 id, bool commit)
{
    const auto found = std::find(m_scopes.begin(), m_scopes.end(), id);
    if (found == m_scopes.end()) {
        if (commit)
            throw DatabaseError(QStringLiteral("Transaction is not open"));
        return;
    }
    const std::size_t level = std::size_t(found - m_scopes.begin());

    // Work of an inner scope that was never committed is not committed with
    // its outer one. Every scope down to this one ends here, whatever fails.
    std::optional<DatabaseError> failure;
    while (m_scopes.size() > level + 1) {
        try {
            rollbackInnermost();
        } catch (const DatabaseError &error) {
            if (!failure)
                failure = error;
        }
    }
    if (failure) {
        try {
            rollbackInnermost();
        } catch (const DatabaseError &error) {
            qWarning("History database: rollback failed: %s", error.what());
        }
        throw *failure;
    }
    if (commit)
        commitInnermost();
    else
        rollbackInnermost();
}

void HistoryDatabase::commitInnermost()
{
    const std::size_t level = m_scopes.size() - 1;
    const quint64 id = m_scopes.back();
    try {
        const QScopedValueRollback committing(m_committing, level == 0);
        run(level == 0 ? kCommit : "RELEASE " + savepointName(level) + ';');
    } catch (const DatabaseError &) {
        if (level == 0)
            oweWrittenInTransaction(); // the file could not take them: owed
        // A scope whose commit failed is rolled back, never left open.
        if (scopeOpen(id)) {
            try {
                rollbackInnermost();
            } catch (const DatabaseError &error) {
                qWarning("History database: rollback failed: %s", error.what());
            }
        }
        throw;
    }
    // A COMMIT has ended every scope already (syncTransactionState); a RELEASE
    // ends only this one.
    if (scopeOpen(id))
        m_scopes.pop_back();
    if (level == 0)
        m_writtenInTransaction = {}; // its room too: a reply of 10,000 rows needs a megabyte
}

// Rows reported as stored may be gone again. SQLite empties a table deleted
// without a condition in one step, and rolls back without a word, so its
// hook tells of neither: a view that follows the rewritten rows reads all.
void HistoryDatabase::storedRowsMayHaveGone()
{
    ++m_generation;
    m_everySessionRowRewritten = true;
    m_rewrittenSessionRows.clear();
}

// The scope is gone even when its rollback fails.
void HistoryDatabase::rollbackInnermost()
{
    const std::size_t level = m_scopes.size() - 1;
    m_scopes.pop_back();
    storedRowsMayHaveGone();
    if (level == 0) {
        m_writtenInTransaction = {}; // its owner rolls it back (a failed commit has kept them)
        if (sqlite3_get_autocommit(m_db))
            return;
        try {
            run(kRollback);
        } catch (const DatabaseError &) {
            m_abandonedTransaction = true;
            throw;
        }
    } else {
        const QByteArray name = savepointName(level);
        run("ROLLBACK TO " + name + ';');
        run("RELEASE " + name + ';');
    }
}

// ---------------------------------------------------------------------------
// The program's reads and writes

bool HistoryDatabase::recordSession(const QString &ip, const QString &sessionId, const QString &referrerHost,
                                    int visits, const QString &startTimestamp)
{
    return keepUntilWritten({PendingWrite::SessionRow, visits, {ip, sessionId, referrerHost, startTimestamp}}, [&] {
        return inTransaction([&] {
            if (hasRowBound(kSessionRowLookup, {sessionId, startTimestamp}))
                return false;
            executeBound(kSessionRowInsert, {ip, sessionId, referrerHost, visits, startTimestamp});
            return true;
        });
    });
}

bool HistoryDatabase::recordPhrase(int chatId, const QString &encodedAuthor, const QString &encodedText,
                                   const QString &phraseTimestamp)
{
    return keepUntilWritten({PendingWrite::PhraseRow, chatId, {encodedAuthor, encodedText, phraseTimestamp}}, [&] {
        return inTransaction([&] {
            if (hasRowBound(kPhraseRowLookup, {chatId, phraseTimestamp, encodedText}))
                return false;
            executeBound(kPhraseRowInsert, {chatId, encodedAuthor, encodedText, phraseTimestamp});
            return true;
        });
    });
}

int HistoryDatabase::updateChatLink(int chatId, const QString &encodedName, const QString &sessionId,
                                    const QString &startTimestamp)
{
    return keepUntilWritten({PendingWrite::ChatLink, chatId, {encodedName, sessionId, startTimestamp}}, [&] {
        return inTransaction([&] { return executeBound(kChatLinkUpdate, {chatId, encodedName, sessionId, startTimestamp}); });
    });
}

HistoryDatabase::PendingWrite HistoryDatabase::RowWrite::pending() const
{
    switch (kind) {
    case PendingWrite::SessionRow: // ip, session id, referrer host, start; visits
        return {kind, texts[1] + u'\n' + texts[3], {texts[0], texts[1], texts[2], number, texts[3]}};
    case PendingWrite::PhraseRow: // author, text, timestamp; chat id
        return {kind, QString::number(number) + u'\n' + texts[2] + u'\n' + texts[1], {number, texts[0], texts[1], texts[2]}};
    case PendingWrite::ChatLink: // name, session id, start; chat id
        return {kind, texts[1] + u'\n' + texts[2], {number, texts[0], texts[1], texts[2]}};
    }
    return {};
}

QueryResult HistoryDatabase::sessionList()
{
    Transaction transaction(*this);
    QueryResult rows = queryUtf8(kSessionListQuery, {});
    transaction.commit();
    return rows;
}

QueryResult HistoryDatabase::transcript(int chatId)
{
    return queryUtf8(kTranscriptQuery, {chatId});
}

void HistoryDatabase::clearHistory()
{
    storedRowsMayHaveGone();
    Transaction transaction(*this);
    run(kHistoryClearSessions);
    run(kHistoryClearChats);
    transaction.commit();
    // The rows still owed, and those written earlier in the transaction, are
    // part of what was cleared: none of them is to come back afterwards.
    m_unsaved = UnsavedWrites();
    m_writtenInTransaction = {};
}

// ---------------------------------------------------------------------------
// Writes kept until they are in the file

template<typename Body>
auto HistoryDatabase::keepUntilWritten(const RowWrite &write, Body &&body) -> decltype(body())
{
    m_lastErrorCode = SQLITE_OK;
    try {
        auto result = body();
        // Written: an older failed copy (a chat link with older values) is
        // void. Inside a transaction it counts once that commits.
        if (!m_unsaved.isEmpty())
            m_unsaved.forget(write.pending());
        if (!m_scopes.empty())
            m_writtenInTransaction.append(write);
        return result;
    } catch (const DatabaseError &) {
        // The file could not take it (full, read-only, locked, failing): it
        // is owed. A statement the file refuses for what it is stays refused.
        if (lastFailureWasTheFiles())
            rememberUnsaved(write.pending());
        throw;
    }
}

bool HistoryDatabase::lastFailureWasTheFiles() const
{
    switch (m_lastErrorCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

void HistoryDatabase::rememberUnsaved(PendingWrite write)
{
    m_unsaved.keep(std::move(write));
}

QString HistoryDatabase::UnsavedWrites::rowKey(const PendingWrite &write)
{
    return QString::number(int(write.kind)) + u'\n' + write.key;
}

// One entry per row: a chat link keeps its latest values. The oldest give way
// beyond the cap.
void HistoryDatabase::UnsavedWrites::keep(PendingWrite write)
{
    const QString row = rowKey(write);
    const auto held = m_orderOfRow.constFind(row);
    if (held != m_orderOfRow.constEnd())
        m_byOrder.erase(held.value());
    const quint64 order = m_next++;
    m_orderOfRow.insert(row, order);
    m_byOrder.emplace(order, std::move(write));
    while (m_byOrder.size() > std::size_t(MaxUnsavedWrites)) {
        m_orderOfRow.remove(rowKey(m_byOrder.begin()->second));
        m_byOrder.erase(m_byOrder.begin());
    }
}

void HistoryDatabase::UnsavedWrites::forget(const PendingWrite &write)
{
    if (m_orderOfRow.isEmpty()) // the common case: nothing owed
        return;
    const auto held = m_orderOfRow.constFind(rowKey(write));
    if (held == m_orderOfRow.constEnd())
        return;
    m_byOrder.erase(held.value());
    m_orderOfRow.erase(held);
}

QList<HistoryDatabase::PendingWrite> HistoryDatabase::UnsavedWrites::takeOldest(qsizetype count)
{
    QList<PendingWrite> oldest;
    oldest.reserve(std::min(count, size()));
    while (!m_byOrder.empty() && oldest.size() < count) {
        auto first = m_byOrder.begin();
        m_orderOfRow.remove(rowKey(first->second));
        oldest.append(std::move(first->second));
        m_byOrder.erase(first);
    }
    return oldest;
}

void HistoryDatabase::oweWrittenInTransaction()
{
    storedRowsMayHaveGone();
    QList<RowWrite> written;
    written.swap(m_writtenInTransaction);
    for (const RowWrite &write : std::as_const(written))
        rememberUnsaved(write.pending());
}

void HistoryDatabase::retryUnsaved()
{
    if (m_retrying || m_unsaved.isEmpty())
        return;
    m_retrying = true;
    // The oldest first, a bounded number per transaction: a reply does not
    // wait for a whole backlog at once.
    const QList<PendingWrite> pending = m_unsaved.takeOldest(MaxRetriedPerTransaction);
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const PendingWrite &write = pending.at(i);
        const QVariantList &v = write.values;
        try {
            switch (write.kind) {
            case PendingWrite::SessionRow:
                recordSession(v[0].toString(), v[1].toString(), v[2].toString(), v[3].toInt(), v[4].toString());
                break;
            case PendingWrite::PhraseRow:
                recordPhrase(v[0].toInt(), v[1].toString(), v[2].toString(), v[3].toString());
                break;
            case PendingWrite::ChatLink:
                updateChatLink(v[0].toInt(), v[1].toString(), v[2].toString(), v[3].toString());
                break;
            }
        } catch (const DatabaseError &error) {
            m_lastRetryFailure = error.message();
            // Kept again by the write itself. When the file is still failing,
            // or the transaction went with it (SQLite ended it), the rest
            // waits for the next transaction rather than failing one by one.
            if (m_scopes.empty() || lastFailureWasTheFiles()) {
                for (qsizetype j = i + 1; j < pending.size(); ++j)
                    rememberUnsaved(pending.at(j));
                break;
            }
        }
    }
    m_retrying = false;
}

int HistoryDatabase::writeOwed(QString *reason)
{
    m_lastRetryFailure.clear();
    // A transaction of its own each round writes the oldest owed rows; the
    // rounds end when nothing is owed or a round leaves as many as before
    // (the file still fails).
    while (m_db && m_scopes.empty() && !m_unsaved.isEmpty()) {
        const qsizetype before = m_unsaved.size();
        try {
            Transaction transaction(*this);
            transaction.commit();
        } catch (const DatabaseError &error) {
            m_lastRetryFailure = error.message();
        }
        if (m_unsaved.size() >= before)
            break;
    }
    if (reason)
        *reason = m_unsaved.isEmpty() ? QString() : m_lastRetryFailure;
    return int(m_unsaved.size());
}
