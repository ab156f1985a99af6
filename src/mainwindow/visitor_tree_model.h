#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QList>
#include <QPixmap>

#include <vector>

class ConsoleCore;
class Session;
struct VisitorTreeState;

// All a node of the visitor tree holds: where its session (and page) sits in
// the session list, what kind of row it is, and two flags taken when the tree
// was built. Every text, hint, icon and colour is read from the session list
// when the view asks for it.
struct VisitorNodeData
{
    qint32 PageIndex = 0;     // page rows: the page's index in the session's pages
    qint32 SessionIndex = -1; // the session's index in the session list
    qint32 NodeKind = 0;
    bool HasRequest = false;  // session rows: a chat request was pending
    bool InChat = false;      // session rows: a chat with a service id existed
};

// The live sessions that pass the current filter, one session row each with
// its keywords row, its pages row and one row per page under the pages row.
// Rebuilt whole after every change of the session list or the filter.
class VisitorTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { IpColumn, VisitsColumn, PagesColumn, OnSiteColumn, ReferColumn, ColumnCount };
    // Kinds 1 to 9 are a session's information rows.
    enum NodeKind { SessionRow = 0, KeywordsRow = 1, PagesRow = 3, PageRow = 10 };
    // Where a session row's two children stand under it.
    static constexpr int KeywordsRowPosition = 0;
    static constexpr int PagesRowPosition = 1;
    enum Role {
        // The value to sort by: visit and page counts as numbers, texts as texts.
        RawValueRole = Qt::UserRole + 1,
        NodeKindRole,
        SessionIndexRole,
        PageIndexRole,
        // The row's hint as plain text, whether hints are shown or not.
        HintRole,
    };

    explicit VisitorTreeModel(ConsoleCore &core, QObject *parent = nullptr);

    // Rebuilds the rows from the session list. When the rows are the same
    // as before (same sessions in the same order, same page counts) the
    // model is not reset: only the flags taken at the rebuild change. True
    // when the model was reset.
    bool rebuild(const VisitorTreeState &state);
    // The 500 ms tick: times on site and the (blinking) session icons changed.
    void refreshTimes();

    // Odd sessions are painted in this colour (the window colour made a
    // little darker, computed by the main window at start-up).
    void setAlternativeRowColour(const QColor &colour);
    QColor alternativeRowColour() const { return m_alternativeRowColour; }

    // The session row of the session at this index of the session list; an
    // invalid index when the filter hides it or it is out of range.
    QModelIndex sessionRow(int sessionIndex) const;
    // The node behind an index of this model; a default node (SessionIndex
    // -1) for an invalid or foreign index.
    VisitorNodeData nodeData(const QModelIndex &index) const;

    // The rows of the selected session are filled with the first colour; its
    // session row itself is the tree's selected row, filled with the
    // selection colour (a deep desktop blue) and written in yellow.
    static QColor selectedSessionColour() { return QColor(166, 202, 241); }
    static QColor selectedRowColour() { return QColor(58, 110, 165); }
    static QColor selectedSessionTextColour() { return QColor(255, 255, 0); }

    static bool isInformationKind(int kind) { return kind >= 1 && kind <= 9; }
    // The session row's icon: the chat icon in a chat; a chat request blinks
    // between two pictures with the blink phase; otherwise the visitor.
    static QPixmap sessionIcon(bool inChat, bool hasRequest, int blinkPhase);
    // "User IP: ...\nDuration: ...\n..." for any row of this session.
    QString hintText(const Session &session) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // Nodes are stored flat, a session's rows in one run: the session row,
    // its keywords row, its pages row, then its page rows. Children of a
    // node are therefore contiguous.
    struct Node
    {
        VisitorNodeData data;
        int parent = -1;     // node number; -1 for a session row
        int row = 0;         // row under its parent
        int firstChild = -1; // node number of the first child
        int childCount = 0;
    };

    // The rows stand as the state asks: only the session rows' flags are
    // taken again. False when the rows must be built anew.
    bool keepRows(const VisitorTreeState &state);
    static VisitorNodeData sessionRowData(int sessionIndex, const Session &session);
    const Node *nodeAt(const QModelIndex &index) const;
    // The node's session, or null when its SessionIndex is no longer valid.
    const Session *sessionOf(const VisitorNodeData &data) const;
    QString cellText(const VisitorNodeData &data, const Session &session, int column) const;
    QVariant rawValue(const VisitorNodeData &data, const Session &session, int column) const;
    QVariant background(const VisitorNodeData &data) const;

    ConsoleCore &m_core;
    std::vector<Node> m_nodes;
    QList<int> m_sessionNodes;      // top-level row -> node number
    std::vector<int> m_rowBySession; // session index -> top-level row, -1 when not shown
    QColor m_alternativeRowColour;
};
