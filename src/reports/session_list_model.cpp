#include "session_list_model.h"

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
            return row.Cells[SessionListNode::StartedOnCell];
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

QString SessionListModel::nameColumnText(const SessionListNode &node)
{
    const QString &name = node.Cells[SessionListNode::ChatNameCell];
    const QString &ip = node.Cells[SessionListNode::IpCell];
    if (name.isEmpty())
        return ip;
    return QLatin1Char('(') + name + QStringLiteral(") ") + ip;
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
