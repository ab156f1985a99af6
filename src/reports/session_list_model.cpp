#include "session_list_model.h"

#include "core/text_utils.h"

#include <algorithm>

SessionListModel::SessionListModel(QIcon chatIcon, QObject *parent)
    : QAbstractTableModel(parent), m_chatIcon(std::move(chatIcon))
{
}

QModelIndex SessionListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= ColumnCount)
        return {};
    return createIndex(row, column);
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
    m_keys.clear();
    m_keyColumn = -1;
    endResetModel();
}

void SessionListModel::appendRows(QList<SessionListNode> rows)
{
    insertRowsAt(int(m_rows.size()), std::move(rows));
}

void SessionListModel::insertRowsAt(int first, QList<SessionListNode> rows)
{
    if (rows.isEmpty())
        return;
    const int count = int(rows.size());
    beginInsertRows({}, first, first + count - 1);
    if (first == m_rows.size()) {
        m_rows.append(std::move(rows));
    } else {
        m_rows.insert(first, count, SessionListNode());
        std::move(rows.begin(), rows.end(), m_rows.begin() + first);
    }
    // A sorting view places the new rows by their keys.
    if (m_keyColumn >= 0) {
        m_keys.insert(first, count, SortKey());
        for (int row = first; row < first + count; ++row)
            m_keys[row] = sortKey(row, m_keyColumn);
    }
    endInsertRows();
}

void SessionListModel::removeRowsAt(int first, int count)
{
    beginRemoveRows({}, first, first + count - 1);
    m_rows.remove(first, count);
    if (m_keyColumn >= 0)
        m_keys.remove(first, count);
    endRemoveRows();
}

void SessionListModel::changeRow(int row, SessionListNode node)
{
    m_rows[row] = std::move(node);
    if (m_keyColumn >= 0)
        m_keys[row] = sortKey(row, m_keyColumn);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

int SessionListModel::placeOf(qint64 rowId) const
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), rowId,
                                     [](const SessionListNode &node, qint64 id) { return node.RowId > id; });
    return int(at - m_rows.begin());
}

void SessionListModel::putRows(QList<SessionListNode> rows, const QList<qint64> &gone)
{
    for (const qint64 rowId : gone) {
        const int at = placeOf(rowId);
        if (at < m_rows.size() && m_rows.at(at).RowId == rowId)
            removeRowsAt(at, 1);
    }
    std::sort(rows.begin(), rows.end(), [](const SessionListNode &a, const SessionListNode &b) { return a.RowId > b.RowId; });
    qsizetype i = 0;
    while (i < rows.size()) {
        const int at = placeOf(rows.at(i).RowId);
        if (at < m_rows.size() && m_rows.at(at).RowId == rows.at(i).RowId) {
            if (!(m_rows.at(at) == rows.at(i)))
                changeRow(at, rows.at(i));
            ++i;
            continue;
        }
        // New rows that all go to the same place come in at once.
        qsizetype end = i + 1;
        while (end < rows.size() && (at == m_rows.size() || rows.at(end).RowId > m_rows.at(at).RowId))
            ++end;
        insertRowsAt(at, rows.mid(i, end - i));
        i = end;
    }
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
        case RowEdit::Insert:
            insertRowsAt(int(edit.from), rows.mid(edit.from, edit.count));
            shift += edit.count;
            break;
        case RowEdit::Remove:
            removeRowsAt(int(edit.from + shift), int(edit.count));
            shift -= edit.count;
            break;
        case RowEdit::Change:
            changeRow(int(edit.from), rows.at(edit.from));
            break;
        }
    }
    return false;
}

bool SessionListModel::lessThan(int left, int right, int column) const
{
    if (column < 0 || column >= ColumnCount)
        return false;
    const QList<SortKey> &keys = sortKeys(column);
    const SortKey &l = keys.at(left);
    const SortKey &r = keys.at(right);
    if (column != NameColumn && column != ReferColumn)
        return qint64(l.number) < qint64(r.number);
    if (!l.exact || !r.exact)
        return sortText(left, column).compare(sortText(right, column), Qt::CaseInsensitive) < 0;
    if (l.number != r.number)
        return l.number < r.number;
    return QtPrivate::compareStrings(l.folded, r.folded, Qt::CaseSensitive) < 0;
}

QString SessionListModel::sortText(int row, int column) const
{
    const SessionListNode &node = m_rows.at(row);
    return column == NameColumn ? nameColumnText(node) : node.Cells[SessionListNode::ReferCell];
}

SessionListModel::SortKey SessionListModel::sortKey(int row, int column) const
{
    const SessionListNode &node = m_rows.at(row);
    switch (column) {
    case NameColumn:
    case ReferColumn:
        return textKey(sortText(row, column));
    case IconColumn:
        return {QString(), quint64(qint64(node.ChatId)), true};
    default:
        return {QString(), quint64(node.StartedOn.msecs()), true};
    }
}

const QList<SessionListModel::SortKey> &SessionListModel::sortKeys(int column) const
{
    if (m_keyColumn != column || m_keys.size() != m_rows.size()) {
        m_keys.clear();
        m_keys.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_keys.append(sortKey(row, column));
        m_keyColumn = column;
    }
    return m_keys;
}

SessionListModel::SortKey SessionListModel::textKey(const QString &text)
{
    // Without regard to case, QString::compare compares the characters
    // folded one by one (a surrogate pair as its whole character): a text
    // without surrogates compares as the text of its folded characters.
    SortKey key;
    key.folded = text; // shared: most texts fold to themselves
    QChar *out = nullptr;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        char16_t folded = unit;
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                folded = char16_t(unit + (u'a' - u'A'));
        } else if (QChar::isSurrogate(unit)) {
            key.folded = text;
            key.number = 0;
            key.exact = false;
            return key;
        } else {
            folded = char16_t(QChar::toCaseFolded(char32_t(unit)));
        }
        if (folded != unit) {
            if (!out)
                out = key.folded.data();
            out[i] = QChar(folded);
        }
        if (i < 4)
            key.number |= quint64(folded) << (48 - 16 * i);
    }
    return key;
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

SessionListSorter::SessionListSorter(SessionListModel *rows, QObject *parent)
    : QSortFilterProxyModel(parent), m_rows(rows)
{
    setSourceModel(rows);
    setSortRole(SessionListModel::RawValueRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool SessionListSorter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    return m_rows->lessThan(left.row(), right.row(), left.column());
}
