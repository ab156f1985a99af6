#pragma once

#include "platform/date_time.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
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

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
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
    // Brings single rows up to date, found by their row ids (the rows stay
    // in the order of a reload): each of `rows` replaces the row with its
    // id, or goes to its place when there is none; the rows with the ids in
    // `gone` are removed. The view keeps its current row, selection and
    // scroll position.
    void putRows(QList<SessionListNode> rows, const QList<qint64> &gone);
    const QList<SessionListNode> &rows() const { return m_rows; }
    const SessionListNode &node(int row) const { return m_rows.at(row); }
    const QIcon &chatIcon() const { return m_chatIcon; }

    // Whether row `left` comes before row `right` in the column's order: by
    // its raw value (RawValueRole), texts without regard to letter case (as
    // QString::compare has it), numbers as numbers; false for equal values.
    // Sorting 100,000 rows asks this millions of times: the column's keys are
    // made once, kept up as the rows change, and compared as they are held.
    bool lessThan(int left, int right, int column) const;

    // Column 1's text: "(" chat name ") " IP, or the IP alone without a name.
    static QString nameColumnText(const SessionListNode &node);
    // Column 3's text: the start's date in the short date format, a blank and
    // its time in the long time format; the date alone at midnight.
    static QString startedOnText(const SessionListNode &node);
    // The text cut to MaxCellLength characters, never inside a surrogate pair.
    static QString cutCell(const QString &text);

private:
    // A row's sort key in one column, held apart from the rows so that a
    // sort reads little memory. A number is the key itself. A text's key is
    // its characters folded as QString::compare folds them when letter case
    // does not count, so that comparing two keys with case counting gives
    // the same order, and `number` holds its first four characters (in
    // order); a text with surrogates is compared as itself (`exact` is false
    // and `folded` holds the text).
    struct SortKey
    {
        QString folded;
        quint64 number = 0;
        bool exact = true;
    };
    SortKey sortKey(int row, int column) const;
    static SortKey textKey(const QString &text);
    QString sortText(int row, int column) const;
    // The column's keys for every row.
    const QList<SortKey> &sortKeys(int column) const;

    // Every change of the rows goes through these, which keep the keys.
    void insertRowsAt(int first, QList<SessionListNode> rows);
    void removeRowsAt(int first, int count);
    void changeRow(int row, SessionListNode node);
    // Where the row with this id stands, or would stand (row ids falling).
    int placeOf(qint64 rowId) const;

    QIcon m_chatIcon;
    QList<SessionListNode> m_rows;
    // The keys of one column, while a sort needs them.
    mutable QList<SortKey> m_keys;
    mutable int m_keyColumn = -1;
};

// The session list's order: the rows as the model holds them (the last
// stored first) until the operator sorts by a column, then by that column's
// raw values (SessionListModel::lessThan).
class SessionListSorter final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SessionListSorter(SessionListModel *rows, QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    SessionListModel *m_rows;
};

// The rows the filter controls let through. A bound that is null does not
// apply; with nothing set every row passes.
struct SessionListFilter
{
    DateTime after;  // only sessions started at or after it
    DateTime before; // only sessions started at or before it
    bool chatOnly = false;

    bool accepts(const SessionListNode &node) const;
    bool operator==(const SessionListFilter &) const = default;
};
