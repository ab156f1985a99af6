#include "visitor_tree_view.h"

#include "visitor_tree_delegate.h"
#include "visitor_tree_model.h"

#include "core/console_core.h"
#include "core/session_model.h"
#include "platform/ini_file.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>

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
    QTreeView::setModel(model);
    m_model = qobject_cast<VisitorTreeModel *>(model);
    if (header()->count() == ColumnCount) {
        for (int i = 0; i < ColumnCount; ++i)
            header()->resizeSection(i, DefaultColumnWidths[i]);
        header()->setSectionResizeMode(QHeaderView::Interactive);
        header()->setSectionResizeMode(VisitorTreeModel::ReferColumn, QHeaderView::Stretch);
    }
}

// ------------------------------------------------------------ rebuilding

void VisitorTreeView::applyRebuild()
{
    if (!m_model)
        return;
    const TSessionList &sessions = m_core.sessions();
    const int rows = m_model->rowCount();

    m_applying = true;
    // Open and close the rows while the reset's layout is still pending, and
    // only then set the spans: laid out row by row, a long tree costs time
    // growing with the square of its rows, and the scroll position is lost.
    scheduleDelayedItemsLayout();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex sessionRow = m_model->index(row, 0);
        const TSession *const listed = sessions.value(m_model->nodeData(sessionRow).SessionIndex);
        if (!listed)
            continue;
        const TSession &session = *listed;
        const int children = m_model->rowCount(sessionRow);
        for (int child = 0; child < children; ++child) {
            const QModelIndex info = m_model->index(child, 0, sessionRow);
            if (m_model->nodeData(info).NodeKind == VisitorTreeModel::PagesRow)
                setExpanded(info, session.PagesExpanded);
        }
        setExpanded(sessionRow, session.Expanded);
    }
    for (int row = 0; row < rows; ++row) {
        const QModelIndex sessionRow = m_model->index(row, 0);
        const int children = m_model->rowCount(sessionRow);
        for (int child = 0; child < children; ++child) {
            setFirstColumnSpanned(child, sessionRow, true);
            const QModelIndex info = m_model->index(child, 0, sessionRow);
            const int pages = m_model->rowCount(info);
            for (int page = 0; page < pages; ++page)
                setFirstColumnSpanned(page, info, true);
        }
    }
    m_applying = false;

    // A poll must not scroll the operator's view to the selected row.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    const int selected = m_core.SelectedIndex();
    QModelIndex target = selected >= 0 ? m_model->sessionRow(selected) : QModelIndex();
    if (selected < 0 && rows > 0)
        target = m_model->index(0, 0);
    if (target.isValid()) {
        if (currentIndex() == target)
            currentChanged(target, target); // the focus rule runs on every rebuild
        else
            setCurrentIndex(target);
    } else if (selectionModel()) {
        // The selected session is hidden by the filter: it stays selected,
        // but no row shows it.
        selectionModel()->clear();
    }
    setAutoScroll(scrolls);
    viewport()->update();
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
    TSession *const session = m_core.sessions().value(node.SessionIndex);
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
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        option->palette.setBrush(group, QPalette::Highlight, Qt::transparent);
}

// ------------------------------------------------------------ column widths

bool VisitorTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == header()->viewport() && event->type() == QEvent::MouseButtonRelease)
        emit columnWidthsChanged();
    return QTreeView::eventFilter(watched, event);
}

void VisitorTreeView::loadColumnWidths(const IniFile &file)
{
    if (header()->count() != ColumnCount)
        return;
    const int count = std::min(file.readListCount(WidthSection), int(ColumnCount));
    for (int i = 0; i < count; ++i) {
        const int stored = file.readInteger(WidthSection, QString::number(i), -1);
        int width = DefaultColumnWidths[i];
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
