/*
 * Shows the history's session rows in a sortable table under date and chat filters, and opens a
 * chat's transcript window on double click or Enter. A reload reads rows in timed steps through
 * SessionListReader. When replacing, it shows rows as they arrive. When updating, it gathers them
 * and hands them to SessionListModel::updateRows at the end, so the view never empties. A history
 * change first tries a cheaper update from the stored row ids and the rewritten rows, and falls
 * back to a whole read. The reload steps share m_loadMode, m_loadFilter, m_storedRowIds and
 * m_readComplete. Transcript windows are only flagged on close; a repeating timer closes and
 * removes them later.
 */
#include "session_list_window.h"

#include "core/console_core.h"
#include "core/history_database.h"
#include "core/text_utils.h"
#include "core/ui_seams.h"
#include "platform/ini_file.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Config section holding one width per column number, plus the count of columns written.
const QString WidthSection = QStringLiteral("ReportVSTHeader");
const QString NoneText = QStringLiteral("(none)");
// A date picker at this value shows "(none)": no bound.
const QDateTime NoneValue = QDateTime(QDate(2000, 1, 1), QTime(0, 0));

// Rows 25 pixels high; selected rows filled whether or not the tree has the
// focus; the chat icon at 4,4 of the icon cell of a row with a chat.
class SessionListDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Keeps the base width but gives every row RowHeight, matching the fixed sections of the
    // hidden vertical header.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), SessionListWindow::RowHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // initStyleOption fills in the index's text and decoration. The selection is then painted
        // by hand and the selected state cleared, so the style draws no highlight of its own,
        // which would depend on focus.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        if (cell.state & QStyle::State_Selected)
            painter->fillRect(cell.rect, SessionListWindow::SelectedFill);
        cell.state &= ~QStyle::State_Selected;
        cell.backgroundBrush = Qt::NoBrush;

        // The icon column paints only the icon, 16 by 16, and no text or style background; rows
        // without a chat get an empty cell.
        if (index.column() == SessionListModel::IconColumn) {
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            if (!icon.isNull()) {
                const QPoint at = cell.rect.topLeft() + QPoint(SessionListWindow::IconOffset, SessionListWindow::IconOffset);
                icon.paint(painter, QRect(at, QSize(16, 16)));
            }
            return;
        }
        // Without the decoration flag the other columns reserve no icon space. Nothing is drawn
        // when the option has no widget to take a style from.
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget *widget = cell.widget;
        QStyle *style = widget ? widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
};

// QDateTimeEdit shows its special value text when its value equals its minimum. Starting at
// NoneValue, the picker reads "(none)", and no earlier date can be picked.
QDateTimeEdit *datePicker(const char *objectName, QWidget *parent)
{
    auto *picker = new QDateTimeEdit(parent);
    picker->setObjectName(QLatin1String(objectName));
    picker->setCalendarPopup(true);
    picker->setMinimumDateTime(NoneValue);
    picker->setSpecialValueText(NoneText);
    picker->setDateTime(NoneValue);
    return picker;
}

// The picker's value as a bound, when its box is ticked and it shows a date.
DateTime boundOf(const QCheckBox *box, const QDateTimeEdit *picker)
{
    // An unticked box, or a picker still at NoneValue, gives a null DateTime, which
    // SessionListFilter::accepts treats as no bound.
    if (!box->isChecked() || picker->dateTime() <= NoneValue)
        return {};
    return DateTime::fromQDateTime(picker->dateTime());
}

// Ticking a box whose picker shows "(none)" starts the picker at today.
void startPickerWhenTicked(QCheckBox *box, QDateTimeEdit *picker)
{
    // With the picker as the connection's context, the lambda is dropped when the picker is
    // destroyed.
    QObject::connect(box, &QCheckBox::toggled, picker, [picker](bool ticked) {
        if (ticked && picker->dateTime() <= NoneValue)
            picker->setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    });
}

} // namespace

TranscriptScreens TranscriptScreens::current()
{
    // An empty result when there is no primary screen; otherwise the whole virtual desktop's size
    // and that screen's own size.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return {screen->virtualSize(), screen->size()};
}

SessionListWindow::SessionListWindow(ConsoleCore &core, MessageBoxes &boxes, const QIcon &chatIcon, ReportFormOptions options,
                         QWidget *parent)
    : QWidget(parent, Qt::Window), m_core(&core), m_boxes(boxes), m_screens(options.screens)
{
    setObjectName(QStringLiteral("SessionListWindow"));
    setWindowTitle(QStringLiteral("Session list"));
    // The first transcript window starts at the centre of a 400 by 300 area on the desktop; on a
    // 1920 by 1080 desktop that is (760, 390).
    m_nextPosition = QPoint((m_screens.desktop.width() - 400) / 2, (m_screens.desktop.height() - 300) / 2);

    // Created before buildControls, which wraps it in the sorter and the view.
    m_model = new SessionListModel(chatIcon, this);
    buildControls();

    // Sized before centring, since the move uses width() and height().
    resize(712, 579);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    // Runs for the whole life of the window, shown or not.
    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("closeTimer"));
    m_closeTimer->setInterval(options.closeIntervalMs);
    connect(m_closeTimer, &QTimer::timeout, this, &SessionListWindow::closeRequestedTranscripts);
    m_closeTimer->start();

    // At least 1 row per step: with a count of 0, next() returns nothing without reaching the end,
    // and the load would never finish.
    m_firstLoadRows = std::max(1, options.firstLoadRows);
    m_loadStepRows = std::max(1, options.loadStepRows);
    m_loadTimer = new QTimer(this);
    m_loadTimer->setObjectName(QStringLiteral("loadTimer"));
    // A single-shot, zero-interval timer runs each step from the event loop after pending events.
    // loadStep restarts it until the read ends, so the window stays responsive during a long read.
    m_loadTimer->setSingleShot(true);
    m_loadTimer->setInterval(0);
    connect(m_loadTimer, &QTimer::timeout, this, &SessionListWindow::loadStep);
}

SessionListWindow::~SessionListWindow() = default;

void SessionListWindow::buildControls()
{
    m_showAfter = new QCheckBox(QStringLiteral("Show sessions after"), this);
    m_showAfter->setObjectName(QStringLiteral("chkShowAfter"));
    m_after = datePicker("dtpAfter", this);
    m_showBefore = new QCheckBox(QStringLiteral("Show sessions before"), this);
    m_showBefore->setObjectName(QStringLiteral("chkShowBefore"));
    m_before = datePicker("dtpBefore", this);
    startPickerWhenTicked(m_showAfter, m_after);
    startPickerWhenTicked(m_showBefore, m_before);
    m_chatOnly = new QCheckBox(QStringLiteral("Show sessions with chat only"), this);
    m_chatOnly->setObjectName(QStringLiteral("chkChatOnly"));
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_apply->setObjectName(QStringLiteral("btnApply"));
    connect(m_apply, &QPushButton::clicked, this, &SessionListWindow::applyClick);

    // Column 2 is a gap of at least 16 pixels; column 4 takes all spare width, keeping the
    // controls at the left.
    auto *filters = new QGridLayout;
    filters->addWidget(m_showAfter, 0, 0);
    filters->addWidget(m_after, 0, 1);
    filters->addWidget(m_chatOnly, 0, 3);
    filters->addWidget(m_showBefore, 1, 0);
    filters->addWidget(m_before, 1, 1);
    filters->addWidget(m_apply, 1, 3, Qt::AlignLeft);
    filters->setColumnMinimumWidth(2, 16);
    filters->setColumnStretch(4, 1);

    // The view sees the sorter's rows, so a view row must be mapped to the model's row before
    // reading its node.
    m_sorted = new SessionListSorter(m_model, this);

    // One flat level of rows: a table view lays out only what it shows, so
    // that rows added to a list of 100,000 cost no layout of the others.
    m_tree = new QTableView(this);
    m_tree->setObjectName(QStringLiteral("sessionTable"));
    m_tree->setModel(m_sorted);
    m_tree->setItemDelegate(new SessionListDelegate(m_tree));
    m_tree->setShowGrid(false);
    m_tree->setWordWrap(false);
    m_tree->setCornerButtonEnabled(false);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setTabKeyNavigation(false);
    // A hidden, fixed-size vertical header lets the table place rows without asking each row its
    // height.
    QHeaderView *rows = m_tree->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(RowHeight);
    rows->setDefaultSectionSize(RowHeight);
    QHeaderView *header = m_tree->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    // A clearable indicator lets a further header click return to the model's own order.
    header->setSortIndicatorClearable(true);
    // Sorted by a header click only; until then the reload's order stands.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_tree->setSortingEnabled(true);
    // Mouse releases on the header viewport trigger saving column widths; key presses on the table
    // are watched for Enter.
    header->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    connect(m_tree, &QTableView::doubleClicked, this, [this] { onSessionListDoubleClicked(); });

    m_clearAll = new QPushButton(QStringLiteral("Clear all"), this);
    m_clearAll->setObjectName(QStringLiteral("btnClearAll"));
    connect(m_clearAll, &QPushButton::clicked, this, &SessionListWindow::clearAllClick);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_clearAll);
    bottom->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_tree, 1);
    layout->addLayout(bottom);
}

// ------------------------------------------------------------------ reload

void SessionListWindow::reloadSessionList()
{
    // A reload asked for by the operator reports every failure in a box.
    QString error;
    if (!startReload(LoadMode::Replacing, FailureReport::Always, &error))
        reportReload(false, error);
}

void SessionListWindow::historyChanged()
{
    // A hidden window ignores changes; showing it again reads the list afresh. m_reloadPending
    // folds many notifications into one queued call.
    if (!isVisible() || m_reloadPending)
        return;
    // A reply records every chat it carries, each telling so: the update
    // waits until the reply is through.
    m_reloadPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadPending = false;
            // Checked again because the window may have been hidden before the queued call ran.
            if (isVisible())
                reloadAfterHistoryChange();
        },
        Qt::QueuedConnection);
}

void SessionListWindow::reloadAfterHistoryChange()
{
    if (m_loadMode != LoadMode::Idle) {
        // Restarting would never finish while replies come faster than a
        // large history reads: this update follows the one under way.
        m_updateAgain = true;
        return;
    }
    QString error;
    // During history-driven reloads, a run of failures shows a single box until one succeeds.
    m_failureReport = FailureReport::OncePerRun;
    switch (updateChangedRows(&error)) {
    case RowsUpdate::Done:
        reportReload(true, QString());
        return;
    case RowsUpdate::Failed:
        reportReload(false, error);
        return;
    case RowsUpdate::NeedsWholeRead:
        break;
    }
    const bool begun = startReload(LoadMode::Updating, FailureReport::OncePerRun, &error);
    if (!begun)
        reportReload(false, error);
}

SessionListWindow::RowsUpdate SessionListWindow::updateChangedRows(QString *error)
{
    // The rows shown must be those of a whole read with the filters ticked now.
    if (!m_core || !m_readComplete || !(currentFilter() == m_loadFilter))
        return RowsUpdate::NeedsWholeRead;
    HistoryDatabase &database = m_core->database();
    // Taking the record clears it, so each rewritten row is handled by one update or read.
    const HistoryDatabase::RewrittenSessionRows rewritten = database.takeRewrittenSessionRows();
    if (rewritten.everything)
        return RowsUpdate::NeedsWholeRead;
    SessionListReader::Changes changes;
    try {
        changes = SessionListReader::readChanges(database, m_core->hourOffset(), m_storedRowIds, rewritten.rowIds);
    } catch (const DatabaseError &e) {
        // The rewritten rows taken above are read by the next whole read.
        m_readComplete = false;
        *error = e.message();
        return RowsUpdate::Failed;
    }
    ++m_reloadCount;
    QList<SessionListNode> shown;
    QList<qint64> hidden;
    // Every added id is stored, shown or not, so the next readChanges starts after it. The added
    // rows come in ascending id order, which keeps m_storedRowIds ascending.
    for (SessionListNode &node : changes.added) {
        m_storedRowIds.append(node.RowId);
        if (m_loadFilter.accepts(node))
            shown.append(std::move(node));
    }
    // A rewritten row that no longer passes the filter is removed by id. A passing one replaces
    // its row, or is inserted when it was hidden before.
    for (SessionListNode &node : changes.rewritten) {
        if (m_loadFilter.accepts(node))
            shown.append(std::move(node));
        else
            hidden.append(node.RowId);
    }
    m_model->putRows(std::move(shown), hidden);
    return RowsUpdate::Done;
}

bool SessionListWindow::startReload(LoadMode mode, FailureReport report, QString *error)
{
    // Any read in progress is cancelled first. With no core there is nothing to read, and this
    // counts as success.
    stopLoading();
    if (!m_core)
        return true;
    ++m_reloadCount;
    applyColumnWidths();
    m_loadFilter = currentFilter();
    m_failureReport = report;
    QList<SessionListNode> first;
    try {
        HistoryDatabase &database = m_core->database();
        // What was rewritten so far is read by this read.
        database.takeRewrittenSessionRows();
        m_storedRowIds.clear();
        m_readComplete = false;
        m_reader.start(database, m_core->hourOffset());
        first = m_reader.next(database, m_firstLoadRows);
    } catch (const DatabaseError &e) {
        // The rows shown stay as they were.
        m_reader.reset();
        *error = e.message();
        return false;
    }
    // The mode changes only after the first step succeeded, so a failure leaves the old rows and
    // an idle window.
    m_loadMode = mode;
    // The place is noted before the rows are cleared. takeRows then restores it once the noted
    // rows have arrived.
    if (mode == LoadMode::Replacing) {
        notePlace();
        m_model->setRows({});
    }
    takeRows(std::move(first));
    // A history that fits in the first step finishes at once.
    if (m_reader.atEnd())
        finishReload();
    else
        m_loadTimer->start();
    return true;
}

void SessionListWindow::loadStep()
{
    // Does nothing for a step queued before stopLoading or after the core went.
    if (m_loadMode == LoadMode::Idle || !m_core)
        return;
    QList<SessionListNode> rows;
    try {
        rows = m_reader.next(m_core->database(), m_loadStepRows);
    } catch (const DatabaseError &e) {
        // What was shown stays: the rows of a replacement read so far, or the
        // rows from before an update.
        stopLoading();
        reportReload(false, e.message());
        return;
    }
    takeRows(std::move(rows));
    if (m_reader.atEnd())
        finishReload();
    else
        m_loadTimer->start();
}

void SessionListWindow::takeRows(QList<SessionListNode> rows)
{
    // All ids read are stored, including rows the filter drops, because readChanges needs every
    // row the read covered. They arrive newest first, so the list falls until finishReload
    // reverses it.
    for (const SessionListNode &node : std::as_const(rows))
        m_storedRowIds.append(node.RowId);
    rows.removeIf([this](const SessionListNode &node) { return !m_loadFilter.accepts(node); });
    // An update gathers every row and applies them in one diff at the end, so the view keeps the
    // old rows meanwhile.
    if (m_loadMode == LoadMode::Updating) {
        m_gathered.append(std::move(rows));
        return;
    }
    m_model->appendRows(std::move(rows));
    restorePlace();
}

void SessionListWindow::finishReload()
{
    // The mode is kept before going idle, because a follow-up update started below needs an idle
    // window.
    const LoadMode mode = m_loadMode;
    m_loadMode = LoadMode::Idle;
    m_reader.reset();
    // Ascending order, as readChanges expects: ids read as 9, 7, 4 become 4, 7, 9, and new rows
    // are those after 9.
    std::reverse(m_storedRowIds.begin(), m_storedRowIds.end());
    m_readComplete = true;
    if (mode == LoadMode::Updating) {
        // Changed in place, the rows keep the operator's row and scroll
        // position; replaced at once, they are put back as before.
        notePlace();
        // updateRows returns true only when it reset the model; edits applied in place keep the
        // view's own place.
        if (m_model->updateRows(std::exchange(m_gathered, {})))
            restorePlace();
    }
    // The noted place is dropped, so a later takeRows does not move the operator's selection.
    m_placeFocused = -1;
    m_placeTop = -1;
    reportReload(true, QString());
    // An update asked for while this read ran now starts from the completed read.
    if (std::exchange(m_updateAgain, false) && isVisible())
        reloadAfterHistoryChange();
}

void SessionListWindow::stopLoading()
{
    m_loadTimer->stop();
    m_loadMode = LoadMode::Idle;
    m_reader.reset();
    m_gathered.clear();
    // A follow-up update asked for during the stopped read is dropped with it.
    m_updateAgain = false;
}

void SessionListWindow::reportReload(bool reloaded, const QString &error)
{
    // Always reports each failure and leaves the failing state of history-driven reloads
    // untouched.
    if (m_failureReport == FailureReport::Always) {
        if (!reloaded)
            showDatabaseError(error);
        return;
    }
    // A failure is shown only when the previous history-driven reload succeeded; a success ends
    // the series.
    if (!reloaded && !m_historyReloadFailing)
        showDatabaseError(error);
    m_historyReloadFailing = !reloaded;
}

void SessionListWindow::notePlace()
{
    const QModelIndex current = m_tree->currentIndex();
    // A row is noted by its Index, its position in the query, rather than by view row, which
    // changes with sorting and reloads.
    m_placeFocused = current.isValid() ? current.data(SessionListModel::RowIndexRole).toInt() : -1;
    const QModelIndex top = m_tree->indexAt(QPoint(0, 0));
    // The top row is noted only when the view is scrolled; at the top nothing is noted and the
    // view stays at the top.
    m_placeTop = top.isValid() && m_tree->verticalScrollBar()->value() > 0
                     ? top.data(SessionListModel::RowIndexRole).toInt()
                     : -1;
}

void SessionListWindow::restorePlace()
{
    if (m_placeFocused < 0 && m_placeTop < 0)
        return;
    // The rows of a reload come newest first: a row's position in the
    // history tells whether it has come yet, without a search.
    const QList<SessionListNode> &rows = m_model->rows();
    // Model rows come newest first, so their Index values fall. A wanted Index at or above the
    // last row's has already arrived: with rows 999 down to 900 loaded, 950 is searched now, while
    // 850 waits for a later step. An empty model matches nothing.
    const int oldest = rows.isEmpty() ? std::numeric_limits<int>::max() : rows.last().Index;
    const auto find = [this](int wanted) {
        // Searches the sorter's rows, so the index found can go straight to the view.
        for (int row = m_sorted->rowCount() - 1; row >= 0; --row) {
            const QModelIndex index = m_sorted->index(row, 0);
            if (index.data(SessionListModel::RowIndexRole).toInt() == wanted)
                return index;
        }
        return QModelIndex();
    };
    if (m_placeFocused >= 0 && oldest <= m_placeFocused) {
        const QModelIndex index = find(m_placeFocused);
        if (index.isValid())
            m_tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
        // Cleared once tried, found or not, so that filtered-out rows do not keep later steps
        // searching.
        m_placeFocused = -1;
    }
    if (m_placeTop >= 0 && oldest <= m_placeTop) {
        const QModelIndex index = find(m_placeTop);
        if (index.isValid())
            m_tree->scrollTo(index, QAbstractItemView::PositionAtTop);
        m_placeTop = -1;
    }
}

SessionListFilter SessionListWindow::currentFilter() const
{
    // Read from the controls as they stand now; m_loadFilter keeps the filter of the rows shown.
    SessionListFilter filter;
    filter.after = boundOf(m_showAfter, m_after);
    filter.before = boundOf(m_showBefore, m_before);
    filter.chatOnly = m_chatOnly->isChecked();
    return filter;
}

void SessionListWindow::applyColumnWidths()
{
    const IniFile &config = m_core->config();
    QHeaderView *header = m_tree->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        // Columns beyond 3 use column 3's default. A stored width below 0 or above MaxColumnWidth
        // falls back to the default.
        const int fallback = DefaultColumnWidths[std::min(column, 3)];
        int width = config.readInteger(WidthSection, QString::number(column), fallback);
        if (width < 0 || width > MaxColumnWidth)
            width = fallback;
        header->resizeSection(column, width);
    }
}

void SessionListWindow::saveColumnWidths()
{
    if (!m_core)
        return;
    IniFile &config = m_core->config();
    const QHeaderView *header = m_tree->horizontalHeader();
    IniFile::Batch batch(config);
    // Erasing the section first removes entries for column numbers no longer present.
    config.eraseSection(WidthSection);
    config.writeInteger(WidthSection, u"Count", header->count());
    for (int column = 0; column < header->count(); ++column)
        config.writeInteger(WidthSection, QString::number(column), header->sectionSize(column));
}

void SessionListWindow::showDatabaseError(const QString &text)
{
    m_boxes.error(ApplicationCaption, text);
}

// ------------------------------------------------------------- the controls

void SessionListWindow::applyClick()
{
    reloadSessionList();
}

void SessionListWindow::clearAllClick()
{
    if (!m_core)
        return;
    try {
        // After a failed clear the list stays as it was; after a successful one it is read afresh.
        m_core->clearHistory();
    } catch (const DatabaseError &error) {
        showDatabaseError(error.message());
        return;
    }
    reloadSessionList();
}

void SessionListWindow::onSessionListDoubleClicked()
{
    // The current view index, mapped through the sorter to the model's row. Rows without a chat
    // open nothing.
    const QModelIndex current = m_sorted->mapToSource(m_tree->currentIndex());
    if (!current.isValid())
        return;
    const SessionListNode &node = m_model->node(current.row());
    if (node.ChatId == 0)
        return;
    // The node's Index identifies the transcript window, so opening the same session again brings
    // up the existing window.
    openTranscript(node.Index, node.ChatId, node.Cells[SessionListNode::ChatNameCell],
                   node.Cells[SessionListNode::IpCell]);
}

void SessionListWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window is no new showing.
    if (!event->spontaneous())
        reloadSessionList();
}

void SessionListWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising is no hiding; a hidden list is read afresh when shown.
    if (!event->spontaneous())
        stopLoading();
}

bool SessionListWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Any mouse release on the header, whether after a resize, a move or a sort click, saves every
    // column's width.
    if (watched == m_tree->horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonRelease) {
        saveColumnWidths();
    } else if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Return and Enter open the transcript and are consumed, so the table does not act on
        // them.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            onSessionListDoubleClicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// -------------------------------------------------------------- transcripts

void SessionListWindow::openTranscript(int RowIndex, int ChatId, const QString &ChatName, const QString &IP)
{
    // A window flagged for removal is on its way out: it is not found again.
    for (ChatTranscriptWindow *open : m_transcripts) {
        if (open->RowIndex == RowIndex && !open->CloseRequested) {
            // Restores a minimised window before raising it, so the operator sees it.
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
    }

    // Read first: a chat that cannot be read opens no window.
    QList<TranscriptLine> lines;
    try {
        lines = readTranscript(ChatId);
    } catch (const DatabaseError &error) {
        showDatabaseError(error.message());
        return;
    }

    // The close callback only flags the window; m_transcripts owns the window from the end of this
    // method.
    auto form = std::make_unique<ChatTranscriptWindow>(m_nextPosition, [this](int n) { forgetTranscriptWindow(n); });
    form->RowIndex = RowIndex;
    form->WindowNumber = nextWindowNumber();
    form->ChatId = ChatId;
    form->setVisitor(ChatName, IP);
    form->setLines(lines);

    // Windows cascade by 10 pixels. An axis wraps to 0 when the next window would pass the screen:
    // with a 1920-pixel screen, a 600-pixel form and x at 1320, x becomes 1330, 1930 exceeds 1920,
    // and x goes to 0.
    m_nextPosition += QPoint(10, 10);
    if (m_screens.screen.width() < form->width() + m_nextPosition.x())
        m_nextPosition.setX(0);
    if (m_screens.screen.height() < form->height() + m_nextPosition.y())
        m_nextPosition.setY(0);

    form->show();
    // The first line is selected only when the transcript has any.
    if (form->lineCount() > 0)
        form->lines()->setCurrentRow(0);
    m_transcripts.Add(std::move(form));
}

QList<TranscriptLine> SessionListWindow::readTranscript(int chatId) const
{
    QList<TranscriptLine> lines;
    if (!m_core)
        return lines;
    const int hourOffset = m_core->hourOffset();
    const QueryResult result = m_core->database().transcript(chatId);
    lines.reserve(result.rowCount());
    for (int row = 0; row < result.rowCount(); ++row) {
        TranscriptLine line;
        line.author = textFromHistory(result.text(row, u"Author"));
        // Only the phrase's time of day is shown, shifted by the core's hour offset.
        line.time = longTimeText(TimestampToDateTime(result.text(row, u"PhraseTimestamp"), hourOffset).time());
        line.text = textFromHistory(result.text(row, u"Phrase"));
        lines.append(std::move(line));
    }
    return lines;
}

int SessionListWindow::nextWindowNumber() const
{
    // After the highest number held, not after the last window's: a last
    // window flagged for removal holds -1, and a number taken after it could
    // be that of a window still open, which a later close would then free
    // in place of its own. A flagged window holds no number, so none is in
    // use twice.
    int highest = -1;
    // With numbers 0, 1 and a flagged -1, the next number is 2.
    for (const ChatTranscriptWindow *open : m_transcripts)
        highest = std::max(highest, open->WindowNumber);
    return highest + 1;
}

void SessionListWindow::forgetTranscriptWindow(int WindowNumber)
{
    // Only flags the window and frees its number; closeRequestedTranscripts closes and removes it
    // on the timer's next tick.
    for (int i = m_transcripts.count() - 1; i >= 0; --i) {
        ChatTranscriptWindow *form = m_transcripts.at(i);
        if (form->WindowNumber == WindowNumber) {
            form->CloseRequested = true;
            form->WindowNumber = -1;
            return;
        }
    }
}

void SessionListWindow::closeRequestedTranscripts()
{
    // Walks backwards so that removing an entry does not shift the ones still to be visited.
    for (int i = m_transcripts.count() - 1; i >= 0; --i) {
        ChatTranscriptWindow *form = m_transcripts.at(i);
        if (form->CloseRequested) {
            form->close();
            m_transcripts.remove(i);
        }
    }
}
