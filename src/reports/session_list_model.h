#pragma once

#include "platform/date_time.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>

#include <array>

// One row of the session list: a session row of the history database as the
// list shows it.
struct SessionListNode
{
    // Texts longer than this are cut.
    static constexpr int MaxCellLength = 255;
    enum Cell { ChatNameCell = 0, IpCell = 1, ReferCell = 2, StartedOnCell = 3, CellCount = 4 };

    int Index = 0;  // the row's position in the session list query's result
    int ChatId = 0; // 0: the session had no chat
    std::array<QString, CellCount> Cells;
    DateTime StartedOn; // the start in local time (sorting, filtering)
};

// The rows of the session list window's tree, one flat level.
class SessionListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { IconColumn = 0, NameColumn = 1, ReferColumn = 2, StartedOnColumn = 3, ColumnCount = 4 };
    enum Role {
        // The value a column sorts by: chat id, texts, the start's milliseconds.
        RawValueRole = Qt::UserRole + 1,
        ChatIdRole,
        RowIndexRole,
    };

    explicit SessionListModel(QIcon chatIcon, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row at once (one reset, one repaint).
    void setRows(QList<SessionListNode> rows);
    const QList<SessionListNode> &rows() const { return m_rows; }
    const SessionListNode &node(int row) const { return m_rows.at(row); }
    const QIcon &chatIcon() const { return m_chatIcon; }

    // Column 1's text: "(" chat name ") " IP, or the IP alone without a name.
    static QString nameColumnText(const SessionListNode &node);
    // The text cut to MaxCellLength characters, never inside a surrogate pair.
    static QString cutCell(const QString &text);

private:
    QIcon m_chatIcon;
    QList<SessionListNode> m_rows;
};

// The rows the filter controls let through. A bound that is null does not
// apply; with nothing set every row passes.
struct SessionListFilter
{
    DateTime after;  // only sessions started at or after it
    DateTime before; // only sessions started at or before it
    bool chatOnly = false;

    bool accepts(const SessionListNode &node) const;
};
