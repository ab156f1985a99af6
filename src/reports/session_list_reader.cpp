#include "session_list_reader.h"

#include "core/history_database.h"
#include "core/text_utils.h"

#include <algorithm>
#include <limits>

namespace {

// The session list query's rows are those of a full scan of the table, in
// the order SQLite stores them: by row id. Read backwards by row id, a step
// at a time, they come newest first without reading the whole table at once.
const QString CountStatement =
    QStringLiteral("SELECT count(*) AS total, ifnull(max(rowid), 0) AS last FROM sessionsTable");
const QString StepStatement = QStringLiteral(
    "SELECT rowid AS row_id, IP, S_refer, S_timestamp, Chatid, Chatname FROM sessionsTable "
    "WHERE rowid < ? ORDER BY rowid DESC LIMIT ?");
const QString AddedStatement = QStringLiteral(
    "SELECT rowid AS row_id, IP, S_refer, S_timestamp, Chatid, Chatname FROM sessionsTable "
    "WHERE rowid > ? ORDER BY rowid");
const QString RowStatement = QStringLiteral(
    "SELECT rowid AS row_id, IP, S_refer, S_timestamp, Chatid, Chatname FROM sessionsTable WHERE rowid = ?");

int toChatId(qint64 value)
{
    // A value no chat id can be (a damaged row) counts as no chat.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return int(value);
}

SessionListNode nodeOf(const QueryResult &result, int row, int index, int hourOffset)
{
    SessionListNode node;
    node.Index = index;
    node.RowId = result.integer(row, u"row_id");
    const QString chatName = result.text(row, u"Chatname");
    if (!chatName.isEmpty())
        node.Cells[SessionListNode::ChatNameCell] = SessionListModel::cutCell(textFromHistory(chatName));
    node.Cells[SessionListNode::IpCell] = SessionListModel::cutCell(result.text(row, u"IP"));
    node.Cells[SessionListNode::ReferCell] = SessionListModel::cutCell(result.text(row, u"S_refer"));
    node.StartedOn = TimestampToDateTime(result.text(row, u"S_timestamp"), hourOffset);
    node.ChatId = toChatId(result.integer(row, u"Chatid"));
    return node;
}

} // namespace

void SessionListReader::start(HistoryDatabase &database, int hourOffset)
{
    reset();
    const QueryResult counted = database.query(CountStatement);
    const qint64 total = counted.integer(0, u"total");
    const qint64 last = counted.integer(0, u"last");
    m_hourOffset = hourOffset;
    m_remaining = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
    m_below = last < std::numeric_limits<qint64>::max() ? last + 1 : last;
}

QList<SessionListNode> SessionListReader::next(HistoryDatabase &database, int count)
{
    QList<SessionListNode> nodes;
    if (atEnd() || count <= 0)
        return nodes;
    const QueryResult result = database.query(StepStatement, {m_below, count});
    nodes.reserve(result.rowCount());
    for (int row = 0; row < result.rowCount() && m_remaining > 0; ++row) {
        nodes.append(nodeOf(result, row, m_remaining - 1, m_hourOffset));
        --m_remaining;
        m_below = nodes.last().RowId;
    }
    // Fewer rows than asked for: the oldest row has been read (rows that
    // vanished meanwhile end the read too).
    if (result.rowCount() < count)
        m_remaining = 0;
    return nodes;
}

SessionListReader::Changes SessionListReader::readChanges(HistoryDatabase &database, int hourOffset,
                                                                         const QList<qint64> &stored,
                                                                         const QList<qint64> &rewritten)
{
    const qint64 lastStored = stored.isEmpty() ? 0 : stored.last();
    Changes changes;
    // Rows are only ever added after the others. A row that went is told by
    // the history (HistoryDatabase::takeRewrittenSessionRows says
    // `everything`), and the caller reads the whole list then.
    const QueryResult added = database.query(AddedStatement, {lastStored});
    changes.added.reserve(added.rowCount());
    for (int row = 0; row < added.rowCount(); ++row)
        changes.added.append(nodeOf(added, row, int(stored.size()) + row, hourOffset));
    for (const qint64 rowId : rewritten) {
        // A row's position in the query is its place among the rows' ids.
        const auto at = std::lower_bound(stored.begin(), stored.end(), rowId);
        if (at == stored.end() || *at != rowId)
            continue; // stored after the read: among the added rows
        const QueryResult result = database.query(RowStatement, {rowId});
        if (result.rowCount() == 1)
            changes.rewritten.append(nodeOf(result, 0, int(at - stored.begin()), hourOffset));
    }
    return changes;
}

void SessionListReader::reset()
{
    m_hourOffset = 0;
    m_below = 0;
    m_remaining = 0;
}
