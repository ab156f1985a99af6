#include "session_list_model.h"

#include "core/text_utils.h"

SessionListModel::SessionListModel(QIcon chatIcon, QObject *parent)
    : QAbstractTableModel(parent), m_chatIcon(std::move(chatIcon))
{
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SessionListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SessionListNode &row = m_rows.at(index.row());
    const int column = index.column();

    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return nameColumnText(row);
        case ReferColumn:
            return row.Cells[SessionListNode::ReferCell];
        case StartedOnColumn:
            return startedOnText(row);
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column == IconColumn && row.ChatId != 0)
            return m_chatIcon;
        return {};
    case RawValueRole:
        switch (column) {
        case IconColumn:
            return row.ChatId;
        case NameColumn:
            return nameColumnText(row);
        case ReferColumn:
            return row.Cells[SessionListNode::ReferCell];
        case StartedOnColumn:
            return row.StartedOn.msecs();
        default:
            return {};
        }
    case ChatIdRole:
        return row.ChatId;
    case RowIndexRole:
        return row.Index;
    default:
        return {};
    }
}

QVariant SessionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("IP or Chat Name");
    case ReferColumn:
        return QStringLiteral("Refer");
    case StartedOnColumn:
        return QStringLiteral("Started on");
    default:
        return QString();
    }
}

void SessionListModel::setRows(QList<SessionListNode> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SessionListModel::appendRows(QList<SessionListNode> rows)
{
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}

namespace {

// One step of bringing the old rows to the new: `count` rows of the new list
// from `from` inserted, or `count` old rows removed, or one row rewritten.
struct RowEdit
{
    enum Kind { Insert, Remove, Change } kind;
    qsizetype from = 0;
    qsizetype count = 0;
};

// More edits than this and a reset costs less than the signals would.
constexpr qsizetype MaxRowEdits = 64;

// The edits that turn `old` into `now` (both with row ids falling), with
// the positions in `now` (inserts, changes) and in `old` (removals) where
// they apply. Stops early, with more than MaxRowEdits, when there are many.
QList<RowEdit> rowEdits(const QList<SessionListNode> &old, const QList<SessionListNode> &now)
{
    QList<RowEdit> edits;
    qsizetype i = 0;
    qsizetype j = 0;
    while ((i < old.size() || j < now.size()) && edits.size() <= MaxRowEdits) {
        if (j < now.size() && (i >= old.size() || now.at(j).RowId > old.at(i).RowId)) {
            const qsizetype from = j;
            while (j < now.size() && (i >= old.size() || now.at(j).RowId > old.at(i).RowId))
                ++j;
            edits.append({RowEdit::Insert, from, j - from});
        } else if (i < old.size() && (j >= now.size() || old.at(i).RowId > now.at(j).RowId)) {
            const qsizetype from = i;
            while (i < old.size() && (j >= now.size() || old.at(i).RowId > now.at(j).RowId))
                ++i;
            edits.append({RowEdit::Remove, from, i - from});
        } else {
            if (!(old.at(i) == now.at(j)))
                edits.append({RowEdit::Change, j, 1});
            ++i;
            ++j;
        }
    }
    return edits;
}

} // namespace

bool SessionListModel::updateRows(QList<SessionListNode> rows)
{
    const QList<RowEdit> edits = rowEdits(m_rows, rows);
    if (edits.size() > MaxRowEdits) {
        setRows(std::move(rows));
        return true;
    }
    // Applied in order, each edit leaves the rows before its place equal to
    // the new list's: an insert at position p of the new list goes to row p,
    // and a removal of old rows goes where they now stand, which is after
    // the rows already brought up to date.
    qsizetype shift = 0; // where old rows stand now, relative to their old positions
    for (const RowEdit &edit : edits) {
        switch (edit.kind) {
        case RowEdit::Insert: {
            const int first = int(edit.from);
            beginInsertRows({}, first, first + int(edit.count) - 1);
            m_rows.insert(edit.from, edit.count, SessionListNode());
            for (qsizetype k = 0; k < edit.count; ++k)
                m_rows[edit.from + k] = rows.at(edit.from + k);
            endInsertRows();
            shift += edit.count;
            break;
        }
        case RowEdit::Remove: {
            const int first = int(edit.from + shift);
            beginRemoveRows({}, first, first + int(edit.count) - 1);
            m_rows.remove(first, edit.count);
            endRemoveRows();
            shift -= edit.count;
            break;
        }
        case RowEdit::Change:
            m_rows[edit.from] = rows.at(edit.from);
            emit dataChanged(index(int(edit.from), 0), index(int(edit.from), ColumnCount - 1));
            break;
        }
    }
    return false;
}

QString SessionListModel::nameColumnText(const SessionListNode &node)
{
    const QString &name = node.Cells[SessionListNode::ChatNameCell];
    const QString &ip = node.Cells[SessionListNode::IpCell];
    if (name.isEmpty())
        return ip;
    return QLatin1Char('(') + name + QStringLiteral(") ") + ip;
}

QString SessionListModel::startedOnText(const SessionListNode &node)
{
    // StartedOn is local time already: no further shift.
    return cutCell(serviceTimeAsLocalText(node.StartedOn, 0));
}

QString SessionListModel::cutCell(const QString &text)
{
    if (text.size() <= SessionListNode::MaxCellLength)
        return text;
    qsizetype length = SessionListNode::MaxCellLength;
    // Half a character is no character: a cut that would split a pair
    // leaves the whole pair out.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

bool SessionListFilter::accepts(const SessionListNode &node) const
{
    if (chatOnly && node.ChatId == 0)
        return false;
    if (!after.isNull() && node.StartedOn < after)
        return false;
    if (!before.isNull() && node.StartedOn > before)
        return false;
    return true;
}
