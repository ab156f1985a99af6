#include "visitor_tree_view.h"

#include "visitor_tree_delegate.h"
#include "visitor_tree_model.h"

#include "core/console_core.h"
#include "core/session_model.h"
#include "platform/ini_file.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {

const QString WidthSection = QStringLiteral("VirtualStringTreeSimple");

} // namespace

VisitorTreeView::VisitorTreeView(ConsoleCore &core, QWidget *parent)
    : QTreeView(parent)
    , m_core(core)
{
    setItemDelegate(new VisitorTreeDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(false); // no focus rectangle around the current row
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(VisitorTreeDelegate::IconSize, VisitorTreeDelegate::IconSize));
    setContextMenuPolicy(Qt::DefaultContextMenu);

    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
    header()->viewport()->installEventFilter(this);

    connect(this, &QTreeView::expanded, this, &VisitorTreeView::onExpanded);
    connect(this, &QTreeView::collapsed, this, &VisitorTreeView::onCollapsed);
}

void VisitorTreeView::setVisitorModel(VisitorTreeModel *model)
{
    setModel(model);
}

void VisitorTreeView::setModel(QAbstractItemModel *model)
{
    if (m_model)
        disconnect(m_model, &QAbstractItemModel::modelReset, this, nullptr);
    QTreeView::setModel(model);
    m_model = qobject_cast<VisitorTreeModel *>(model);
    m_modelWasReset = true;
    m_paintedLooks.clear();
    if (m_model) {
        connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
            m_modelWasReset = true;
            m_paintedLooks.clear();
        });
    }
    if (header()->count() == ColumnCount) {
        for (int i = 0; i < ColumnCount; ++i)
            header()->resizeSection(i, defaultColumnWidth(i));
        header()->setSectionResizeMode(QHeaderView::Interactive);
        header()->setSectionResizeMode(VisitorTreeModel::ReferColumn, QHeaderView::Stretch);
    }
}

// ------------------------------------------------------------ rebuilding

void VisitorTreeView::applyRebuild()
{
    if (!m_model)
        return;
    const SessionList &sessions = m_core.sessions();
    const int rows = m_model->rowCount();

    m_applying = true;
    // After a reset every row is laid out anew; otherwise only a change of
    // the open rows (the expand and collapse commands) needs a new layout.
    // Rows are opened and closed while that layout is pending, so that the
    // tree is laid out once, not row by row.
    bool relayout = m_modelWasReset;
    if (!relayout) {
        for (int row = 0; row < rows && !relayout; ++row)
            relayout = openStateDiffers(m_model->index(row, 0));
    }
    if (relayout) {
        scheduleDelayedItemsLayout();
        for (int row = 0; row < rows; ++row) {
            const QModelIndex sessionRow = m_model->index(row, 0);
            const Session *const session = sessions.value(m_model->nodeData(sessionRow).SessionIndex);
            if (!session)
                continue;
            setExpanded(m_model->index(VisitorTreeModel::PagesRowPosition, 0, sessionRow), session->PagesExpanded);
            setExpanded(sessionRow, session->Expanded);
        }
        // Child rows are spanned when they come on screen (spanRowsOnScreen):
        // spanning every open row here cost more than the rest of the
        // rebuild once every row was open.
    }
    m_modelWasReset = false;
    m_applying = false;

    // A poll must not scroll the operator's view to the selected row.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    const int selected = m_core.selectedIndex();
    QModelIndex target = selected >= 0 ? m_model->sessionRow(selected) : QModelIndex();
    if (selected < 0 && rows > 0)
        target = m_model->index(0, 0);
    if (target.isValid()) {
        if (currentIndex() == target) {
            // The focus rule runs on every rebuild.
            m_refocusing = true;
            currentChanged(target, target);
            m_refocusing = false;
        } else {
            setCurrentIndex(target);
        }
    } else if (selectionModel()) {
        // The selected session is hidden by the filter: it stays selected,
        // but no row shows it.
        selectionModel()->clear();
    }
    setAutoScroll(scrolls);
    if (relayout) {
        spanRowsOnScreen();
        viewport()->update();
    } else {
        updateChangedRowsOnView();
    }
}

void VisitorTreeView::spanRowsOnScreen()
{
    if (!m_model)
        return;
    const QRect area = viewport()->rect();
    const int probeX = columnViewportPosition(VisitorTreeModel::IpColumn) + columnWidth(VisitorTreeModel::IpColumn) - 1;
    for (QModelIndex row = indexAt(QPoint(probeX, area.top())); row.isValid(); row = indexBelow(row)) {
        if (visualRect(row).top() > area.bottom())
            break;
        if (!isSessionRow(row) && !isFirstColumnSpanned(row.row(), row.parent()))
            setFirstColumnSpanned(row.row(), row.parent(), true);
    }
}

void VisitorTreeView::paintEvent(QPaintEvent *event)
{
    // Rows that came on screen since the last painting (scrolled to, or
    // laid out by a rebuild) are spanned before they are drawn.
    spanRowsOnScreen();
    QTreeView::paintEvent(event);
}

VisitorTreeView::RowLook VisitorTreeView::rowLook(const QModelIndex &row) const
{
    RowLook look;
    // The row is filled with its first cell's background, the indentation
    // included (drawRow).
    look.fill = row.siblingAtColumn(0).data(Qt::BackgroundRole).value<QColor>().rgba();
    for (int column = 0; column < VisitorTreeModel::ColumnCount; ++column) {
        const QModelIndex cell = row.siblingAtColumn(column);
        look.cells[size_t(column)] = qHashMulti(0, cell.data(Qt::DisplayRole).toString(),
                                                cell.data(Qt::DecorationRole).value<QPixmap>().cacheKey(),
                                                cell.data(Qt::BackgroundRole).value<QColor>().rgba(),
                                                cell.data(Qt::ForegroundRole).value<QColor>().rgba());
    }
    return look;
}

void VisitorTreeView::updateChangedRowsOnView()
{
    // The rows on view, top to bottom; each is repainted only where it
    // would look otherwise than when it was painted last: the whole row
    // for a new fill, else the cells that changed (once a second, the times
    // on site). A tree off the screen is painted whole when it comes back.
    if (!viewport()->isVisible())
        return;
    const QRect area = viewport()->rect();
    const int probeX = columnViewportPosition(VisitorTreeModel::IpColumn) + columnWidth(VisitorTreeModel::IpColumn) - 1;
    QModelIndex row = indexAt(QPoint(probeX, area.top()));
    if (!row.isValid() && m_model->rowCount() > 0) {
        viewport()->update();
        return;
    }
    for (; row.isValid(); row = indexBelow(row)) {
        const QRect rect = visualRect(row);
        if (rect.top() > area.bottom())
            break;
        const auto painted = m_paintedLooks.constFind(row.internalId());
        const RowLook now = rowLook(row);
        if (painted == m_paintedLooks.cend() || painted->fill != now.fill) {
            viewport()->update(QRect(area.left(), rect.top(), area.width(), rect.height()));
            continue;
        }
        for (int column = 0; column < VisitorTreeModel::ColumnCount; ++column) {
            if (painted->cells[size_t(column)] != now.cells[size_t(column)])
                viewport()->update(visualRect(row.siblingAtColumn(column)));
        }
    }
}

void VisitorTreeView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A change over many rows (the clock's times and blinking icons twice a
    // second, new colours): the view would look at every row of the tree
    // and then paint all it shows. Only the rows on screen can show it, and
    // only where their look changed are they painted again. Assistive tools
    // are told of changes the view's own way.
    if (topLeft.row() == bottomRight.row() || QAccessible::isActive()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    updateChangedRowsOnView();
}

// ------------------------------------------------------------ focus rules

bool VisitorTreeView::isSessionRow(const QModelIndex &index) const
{
    return m_model && index.isValid() && m_model->nodeData(index).NodeKind == VisitorTreeModel::SessionRow;
}

QModelIndex VisitorTreeView::sessionRowOf(const QModelIndex &index) const
{
    if (!m_model || !index.isValid())
        return {};
    QModelIndex row = index.siblingAtColumn(0);
    while (row.parent().isValid())
        row = row.parent();
    return row;
}

QModelIndex VisitorTreeView::nextSessionRow(const QModelIndex &sessionRow) const
{
    if (!m_model || !sessionRow.isValid())
        return {};
    return m_model->index(sessionRow.row() + 1, 0);
}

void VisitorTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeView::currentChanged(current, previous);
    if (!m_model || !current.isValid())
        return;
    const VisitorNodeData node = m_model->nodeData(current);
    if (!m_core.sessions().value(node.SessionIndex))
        return;
    if (node.NodeKind == VisitorTreeModel::SessionRow) {
        if (selectionModel())
            selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_core.selectSession(node.SessionIndex);
        // Another selected session changes the colours of many rows; the
        // rebuild's own run of this rule repaints only rows that changed.
        if (!m_refocusing)
            viewport()->update();
        return;
    }
    // Information and page rows never keep the focus: their session row
    // takes it. (Keys never land here: moveCursor already skips them.)
    setCurrentIndex(sessionRowOf(current));
}

QModelIndex VisitorTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex moved = QTreeView::moveCursor(cursorAction, modifiers);
    if (!moved.isValid() || isSessionRow(moved))
        return moved;
    const QModelIndex own = sessionRowOf(moved);
    if (cursorAction == MoveDown) {
        // Down into a session's own rows: on to the next session, if any.
        const QModelIndex next = nextSessionRow(own);
        if (next.isValid())
            return next.siblingAtColumn(moved.column());
    }
    return own.siblingAtColumn(moved.column());
}

QItemSelectionModel::SelectionFlags VisitorTreeView::selectionCommand(const QModelIndex &index,
                                                                      const QEvent *event) const
{
    const QItemSelectionModel::SelectionFlags command = QTreeView::selectionCommand(index, event);
    if (!m_model || !index.isValid())
        return command;
    // Only session rows are ever selected, and one always stays selected
    // (no Ctrl+click toggling it off).
    if (!isSessionRow(index) || command == QItemSelectionModel::NoUpdate)
        return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

// ------------------------------------------------------ opening and closing

void VisitorTreeView::onExpanded(const QModelIndex &index)
{
    rememberOpenState(index, true);
    // The rows that came on screen are spanned at once; those below the
    // screen as they are scrolled to (a visitor may have thousands of pages).
    if (!m_applying)
        spanRowsOnScreen();
}

bool VisitorTreeView::openStateDiffers(const QModelIndex &sessionRow) const
{
    const Session *const session = m_core.sessions().value(m_model->nodeData(sessionRow).SessionIndex);
    if (!session)
        return false;
    return isExpanded(sessionRow) != session->Expanded
        || isExpanded(m_model->index(VisitorTreeModel::PagesRowPosition, 0, sessionRow)) != session->PagesExpanded;
}

void VisitorTreeView::onCollapsed(const QModelIndex &index)
{
    rememberOpenState(index, false);
}

void VisitorTreeView::rememberOpenState(const QModelIndex &index, bool open)
{
    if (m_applying || !m_model)
        return;
    const VisitorNodeData node = m_model->nodeData(index);
    Session *const session = m_core.sessions().value(node.SessionIndex);
    if (!session)
        return;
    if (node.NodeKind == VisitorTreeModel::SessionRow) {
        if (!open && session->Chat && session->Chat->ChatId != 0) {
            // A visitor in a chat stays open ("Collapse all" still closes it).
            expand(index);
            return;
        }
        session->Expanded = open;
    } else if (node.NodeKind == VisitorTreeModel::PagesRow) {
        session->PagesExpanded = open;
    }
}

// ------------------------------------------------------------ menu, painting

void VisitorTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click has already selected the row under the mouse (the press
    // went through the focus rules).
    QPoint globalPos = event->globalPos();
    if (event->reason() != QContextMenuEvent::Mouse && currentIndex().isValid())
        globalPos = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    event->accept();
    emit contextMenuRequested(globalPos);
}

void VisitorTreeView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    m_paintedLooks.insert(index.internalId(), rowLook(index));
    // One fill for the whole row, the indentation included, so that every
    // row of a session shares its colour.
    const QBrush fill = index.siblingAtColumn(0).data(Qt::BackgroundRole).value<QBrush>();
    const QRect row(0, option.rect.y(), viewport()->width(), option.rect.height());
    if (fill.style() != Qt::NoBrush)
        painter->fillRect(row, fill);
    QTreeView::drawRow(painter, option, index);

    // Vertical grid lines between the cells of session rows (the other rows
    // are one cell across).
    if (!isSessionRow(index))
        return;
    painter->save();
    painter->setPen(palette().color(QPalette::Midlight));
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (header()->isSectionHidden(logical))
            continue;
        const int x = header()->sectionViewportPosition(logical) + header()->sectionSize(logical) - 1;
        painter->drawLine(x, row.top(), x, row.bottom());
    }
    painter->restore();
}

void VisitorTreeView::initViewItemOption(QStyleOptionViewItem *option) const
{
    QTreeView::initViewItemOption(option);
    // The selected session is shown by the model's fills alone: the style's
    // own highlight (drawn in the indentation of selected rows) is made
    // invisible so that it can never mark another row than the core's.
    // That palette is made once for each palette of the tree: the style keys
    // the pictures it caches (the branch arrows) by the palette, and one made
    // anew at every painting cached new pictures every time.
    if (option->palette.cacheKey() != m_itemPaletteSource) {
        m_itemPaletteSource = option->palette.cacheKey();
        m_itemPalette = option->palette;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            m_itemPalette.setBrush(group, QPalette::Highlight, Qt::transparent);
    }
    const QPalette::ColorGroup group = option->palette.currentColorGroup();
    option->palette = m_itemPalette;
    option->palette.setCurrentColorGroup(group);
}

// ------------------------------------------------------------ column widths

bool VisitorTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == header()->viewport() && event->type() == QEvent::MouseButtonRelease)
        emit columnWidthsChanged();
    return QTreeView::eventFilter(watched, event);
}

int VisitorTreeView::defaultColumnWidth(int column) const
{
    const int fixed = DefaultColumnWidths[std::clamp(column, 0, ColumnCount - 1)];
    if (column != VisitorTreeModel::IpColumn)
        return fixed;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.font.setBold(true);
    option.fontMetrics = QFontMetrics(option.font);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.decorationSize = iconSize();
    // As wide as any address and country code can be drawn.
    option.text = QStringLiteral("888.888.888.888 (WW)");
    const int cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
    return std::max(fixed, indentation() + cell);
}

void VisitorTreeView::loadColumnWidths(const IniFile &file)
{
    if (header()->count() != ColumnCount)
        return;
    const int count = std::min(file.readListCount(WidthSection), int(ColumnCount));
    for (int i = 0; i < count; ++i) {
        const int stored = file.readInteger(WidthSection, QString::number(i), -1);
        int width = defaultColumnWidth(i);
        if (stored >= 0 && stored <= MaxColumnWidth)
            width = std::max(stored, header()->minimumSectionSize());
        header()->resizeSection(i, width);
    }
}

bool VisitorTreeView::saveColumnWidths(IniFile &file) const
{
    IniFile::Batch batch(file);
    file.eraseSection(WidthSection);
    file.writeInteger(WidthSection, u"Count", header()->count());
    for (int i = 0; i < header()->count(); ++i)
        file.writeInteger(WidthSection, QString::number(i), header()->sectionSize(i));
    return file.save();
}
