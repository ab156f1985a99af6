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
    enum Cell { ChatNameCell = 0, IpCell = 1, ReferCell = 2, CellCount = 3 };

    int Index = 0;  // the row's position in the session list query's result
    int ChatId = 0; // 0: the session had no chat
    std::array<QString, CellCount> Cells;
    // The start in local time. Its text is written when the row is shown:
    // a row costs nothing to format until it is on the screen.
    DateTime StartedOn;
    qint64 RowId = 0;   // the history row's own id: the same session row across reloads

    bool operator==(const SessionListNode &) const = default;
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
    // Adds rows after the last one.
    void appendRows(QList<SessionListNode> rows);
    // Brings the rows to `rows`, both in the order of a reload (row ids
    // falling): rows that are new are inserted, rows that are gone removed,
    // rows that changed updated in place, so that the view keeps its
    // current row, selection and scroll position. When the two differ in
    // too many places for that to be cheap the rows are replaced at once;
    // true then.
    bool updateRows(QList<SessionListNode> rows);
    const QList<SessionListNode> &rows() const { return m_rows; }
    const SessionListNode &node(int row) const { return m_rows.at(row); }
    const QIcon &chatIcon() const { return m_chatIcon; }

    // Column 1's text: "(" chat name ") " IP, or the IP alone without a name.
    static QString nameColumnText(const SessionListNode &node);
    // Column 3's text: the start's date in the short date format, a blank and
    // its time in the long time format; the date alone at midnight.
    static QString startedOnText(const SessionListNode &node);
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
