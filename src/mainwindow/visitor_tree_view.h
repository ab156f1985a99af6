#pragma once

#include <QHash>
#include <QPalette>
#include <QRgb>
#include <QTreeView>

#include <array>

class ConsoleCore;
class IniFile;
class VisitorTreeModel;

// The visitor tree: full-row, single selection, rows 24 pixels high. Only
// session rows ever hold the focus: a click on a keywords, pages or page row
// selects its session, and Down / Up step from session to session. The
// session that has the focus is the core's selected session; the rows'
// fills and colours show the core's selection, so the two cannot disagree.
class VisitorTreeView : public QTreeView
{
    Q_OBJECT

public:
    static constexpr int ColumnCount = 5;
    // The IP column is wider than the classic 150 pixels, and wider still
    // where the font needs it (defaultColumnWidth).
    static constexpr int DefaultColumnWidths[ColumnCount] = {200, 30, 30, 80, 454};
    // A stored width above this is damaged (no screen is that wide).
    static constexpr int MaxColumnWidth = 16384;

    explicit VisitorTreeView(ConsoleCore &core, QWidget *parent = nullptr);

    void setVisitorModel(VisitorTreeModel *model);
    // Any other model leaves the tree without its rules.
    void setModel(QAbstractItemModel *model) override;
    VisitorTreeModel *visitorModel() const { return m_model; }
    // The width a column takes when none is stored: for the IP column at
    // least what the longest IPv4 address with a country code needs in a
    // session row (bold, beside the expand button and the icon).
    int defaultColumnWidth(int column) const;

    // After every rebuild of the model: opens and closes the rows as the
    // sessions' Expanded and PagesExpanded flags say, lets keywords, pages
    // and page rows span the whole row, and gives the selected session's row
    // the focus (which refills the detail panel). When nothing is selected
    // the first session row is selected. Costs time in proportion to the
    // rows; when the model kept its rows and no row opened or closed, only
    // the focus rule runs and the tree repaints.
    void applyRebuild();

    // Column widths in config.ini, section "VirtualStringTreeSimple":
    // "Count", then one key per column index from "0". Missing or damaged
    // widths keep the defaults; the "Refer" column always fills the rest.
    void loadColumnWidths(const IniFile &file);
    // Writes the section whole. False when the file could not be saved.
    bool saveColumnWidths(IniFile &file) const;

signals:
    // A right click (the row under the mouse is selected first) or the menu key.
    void contextMenuRequested(const QPoint &globalPos);
    // A mouse button was released over the header: the widths may have changed.
    void columnWidthsChanged();

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onExpanded(const QModelIndex &index);
    // Whether a session row or its pages row is open otherwise than its
    // session's flags say.
    bool openStateDiffers(const QModelIndex &sessionRow) const;
    // Lets the child rows on screen span the whole row: a tree of every row
    // open holds far more rows than the screen, and spanning one costs
    // the view a persistent index and a search.
    void spanRowsOnScreen();
    // What a row shows: its fill, and each cell's texts, icons and colours
    // as a hash.
    struct RowLook
    {
        QRgb fill = 0;
        std::array<size_t, ColumnCount> cells{};
    };
    RowLook rowLook(const QModelIndex &row) const;
    // Repaints the rows on view whose look changed since they were painted,
    // or only their cells that changed.
    void updateChangedRowsOnView();
    void onCollapsed(const QModelIndex &index);
    // The operator opened or closed a row: its session keeps whether its
    // row and its pages row are open.
    void rememberOpenState(const QModelIndex &index, bool open);
    // The session row a row belongs to (itself for a session row).
    QModelIndex sessionRowOf(const QModelIndex &index) const;
    QModelIndex nextSessionRow(const QModelIndex &sessionRow) const;
    bool isSessionRow(const QModelIndex &index) const;

    ConsoleCore &m_core;
    VisitorTreeModel *m_model = nullptr;
    bool m_applying = false;
    bool m_modelWasReset = true;
    bool m_refocusing = false;
    // The look of each row when it was painted last, by its node.
    mutable QHash<quintptr, RowLook> m_paintedLooks;
    // The palette the rows are painted with, and the tree's palette it was
    // made from (by its cache key).
    mutable QPalette m_itemPalette;
    mutable qint64 m_itemPaletteSource = 0;
};
