/*
 * Builds HistoryRows from two sources so that a test can compare them. readHistory opens the
 * SQLite file, keeps the integrity check's output and reads the session and chat tables into key
 * sets, counting keys seen twice. rowsOfReply walks a poll reply's XML by element path and
 * collects the same keys for what that reply asks to store. Both sources render a row as its
 * columns joined by single blanks, so their sets can be united, compared and subtracted directly.
 */
#include "history_rows.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <sqlite3.h>

namespace {

// A NULL column gives an empty string, so a NULL and an empty text make the same key.
QString column(sqlite3_stmt *statement, int index)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    return QString::fromUtf8(text ? text : "");
}

// Reads every row of `sql` as a key of its columns joined by blanks.
bool readKeys(sqlite3 *db, const char *sql, int columns, QSet<QString> &keys, int &duplicates)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    int rc;
    // The loop stops at the first step that is not a row, and only SQLITE_DONE counts as a full
    // read; a busy or error code returns false with the rows read so far left in keys.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QStringList parts;
        for (int i = 0; i < columns; ++i)
            parts.append(column(statement, i));
        const QString key = parts.join(u' ');
        // The count is shared by both tables' reads: three rows with one key add 2.
        if (keys.contains(key))
            ++duplicates;
        keys.insert(key);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

} // namespace

HistoryRows readHistory(const QString &path, QString *integrity)
{
    HistoryRows rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *integrity = QStringLiteral("cannot open: ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "no memory");
        // db may be null when there was no memory; a handle that failed to open must still be
        // closed.
        sqlite3_close_v2(db);
        return rows;
    }
    // Waits up to 5 s for a lock held by another process instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    integrity->clear();
    sqlite3_stmt *check = nullptr;
    // A sound file gives the single row "ok", which is exactly what the test compares the joined
    // lines against.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK) {
        QStringList lines;
        while (sqlite3_step(check) == SQLITE_ROW)
            lines.append(column(check, 0));
        *integrity = lines.join(u'\n');
    } else {
        *integrity = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(check);
    // A table not made yet (the program was killed before it made it) holds
    // no rows.
    const auto hasTable = [db](const char *name) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
        const bool found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
        return found;
    };
    // The chat table is not read when reading the session table failed; a missing table is skipped
    // rather than counted as an error.
    if ((hasTable("sessionsTable")
         && !readKeys(db, "SELECT SESSION, S_Timestamp FROM sessionsTable", 2, rows.sessions, rows.duplicates))
        || (hasTable("chatsTable")
            && !readKeys(db, "SELECT CHATID, PHRASETIMESTAMP, PHRASE FROM chatsTable", 3, rows.lines,
                         rows.duplicates)))
        *integrity += QStringLiteral("\nunreadable rows: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return rows;
}

// path is the stack of open element names from the root, so "bql/ss/sn/sid" matches only a sid
// inside a session.
HistoryRows rowsOfReply(const QByteArray &xml)
{
    static const QRegularExpression plain(QStringLiteral("^\\w*$"));
    HistoryRows rows;
    QXmlStreamReader reader(xml);
    QStringList path;
    QString sessionId, start, chatId, lineTs, lineText;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path.append(reader.name().toString());
            continue;
        }
        if (reader.isCharacters() && !path.isEmpty()) {
            const QString text = reader.text().toString();
            const QString joined = path.join(u'/');
            // Text is appended because the reader may deliver one element's text in several
            // pieces.
            if (joined == QLatin1String("bql/ss/sn/sid"))
                sessionId += text;
            else if (joined == QLatin1String("bql/ss/sn/ts"))
                start += text;
            else if (joined == QLatin1String("bql/ss/sn/chat/id"))
                chatId += text;
            else if (joined == QLatin1String("bql/ss/sn/chat/phrases/phrase/ts"))
                lineTs += text;
            else if (joined == QLatin1String("bql/ss/sn/chat/phrases/phrase/text"))
                lineText += text;
            continue;
        }
        if (!reader.isEndElement() || path.isEmpty())
            continue;
        const QString joined = path.join(u'/');
        if (joined == QLatin1String("bql/ss/sn")) {
            // A session without an id adds no row; clearing chatId here keeps the next session's
            // phrases from inheriting it.
            if (!sessionId.isEmpty())
                rows.sessions.insert(sessionId + u' ' + start);
            sessionId.clear();
            start.clear();
            chatId.clear();
        } else if (joined == QLatin1String("bql/ss/sn/chat/phrases/phrase")) {
            // Only word characters or an empty text are kept: "hello_2" is kept, "hi there" is
            // dropped. Chat "c7", timestamp "100" and text "hi" give "c7 100 hi".
            if (plain.match(lineText).hasMatch())
                rows.lines.insert(chatId + u' ' + lineTs + u' ' + lineText);
            lineTs.clear();
            lineText.clear();
        }
        // Every end element pops the path, matched or not, so the stack follows the nesting.
        path.removeLast();
    }
    // Any XML error gives no rows at all rather than a partial set.
    return reader.hasError() ? HistoryRows{} : rows;
}
