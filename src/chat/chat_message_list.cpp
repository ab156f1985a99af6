/*
 * Keeps a chat window's rows, paints them wrapped at the list's width, and spreads the cost of
 * measuring them over turns of the event loop. The model builds each row's text when asked for it:
 * the local time, the author's name and the text, each cut to a bounded length and passed through
 * the core's incoming table. The delegate keeps each row's height until the width, the font or the
 * model's TextState changes, and it keeps a bounded cache of laid-out texts for paint to reuse.
 * The view measures large batches of unmeasured rows on a zero-interval timer before it lets the
 * list lay itself out.
 */
#include "chat_message_list.h"

#include "core/console_core.h"
#include "core/text_utils.h"

#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <QtMath>

#include <algorithm>

namespace {


// A table whose every entry is 0 counts as no translation, so translated() skips TranslateText for
// it.
bool isIdentity(const TranslationTable &table)
{
    return std::all_of(table.begin(), table.end(), [](quint8 entry) { return entry == 0; });
}

// Line breaks as the text layout breaks lines: any of CR LF, LF or CR.
QString withLineSeparators(QString text)
{
    // CR LF must be replaced first, or "a\r\nb" would become two separators and show an empty
    // line. QTextLayout breaks lines only at QChar::LineSeparator, not at '\n'.
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

} // namespace

ChatMessageModel::ChatMessageModel(ConsoleCore &core, ChatLineColours colours, QObject *parent)
    : QAbstractListModel(parent), m_core(&core), m_colours(std::move(colours))
{
}

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChatMessageNode &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return rowText(row);
    case Qt::BackgroundRole:
        // Author 0 is the visitor, a positive author is an operator, and a negative one is a
        // system line.
        if (row.Author == 0)
            return m_colours.visitorLines;
        return row.Author > 0 ? m_colours.operatorLines : m_colours.systemLines;
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    case AuthorRole:
        return row.Author;
    case LineTextRole:
        return row.Text;
    default:
        return {};
    }
}

void ChatMessageModel::append(const ChatMessageNode &node)
{
    append(QList<ChatMessageNode>{node});
}

void ChatMessageModel::append(const QList<ChatMessageNode> &nodes)
{
    if (nodes.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    // The range is inclusive: with 5 rows, appending 3 inserts rows 5 to 7. The early return for
    // an empty list avoids an invalid range where the last row is before the first.
    beginInsertRows({}, first, first + static_cast<int>(nodes.size()) - 1);
    m_rows.append(nodes);
    endInsertRows();
}

ChatMessageModel::TextState ChatMessageModel::textState() const
{
    // With the core gone, the hour offset counts as 0.
    return {m_core ? m_core->hourOffset() : 0, m_translation};
}

void ChatMessageModel::refreshAll()
{
    // A new count makes the TextState differ, so the delegate's checkHeights drops every kept
    // height and layout. dataChanged repaints the rows, and the layout signals make the views ask
    // for every size again.
    ++m_translation;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1));
    // The rows' heights follow their texts: have the views measure again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QString ChatMessageModel::translated(const QString &text) const
{
    // Without a translation the text is shared, not copied.
    const TranslationTable &table = m_core->charSet().IncomingTable;
    return isIdentity(table) ? text : TranslateText(text, table);
}

qsizetype ChatMessageModel::shownLength(const QString &text)
{
    // length starts at the character cap. The scan below may only shorten it, at the break that
    // would start line MaxShownLines + 1.
    const qsizetype scanned = std::min(text.size(), MaxShownCharacters + 1);
    qsizetype length = std::min(text.size(), MaxShownCharacters);
    int lines = 1;
    for (qsizetype i = 0; i < scanned; ++i) {
        const QChar c = text[i];
        // A CR followed by LF is not counted, so CR LF counts as one break, like LF alone.
        const bool lineBreak = c == u'\n' || (c == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'));
        if (lineBreak && ++lines > MaxShownLines) {
            length = i;
            break;
        }
    }
    // Never half a character.
    if (length < text.size() && length > 0 && text[length - 1].isHighSurrogate())
        --length;
    return length;
}

QString ChatMessageModel::shownPart(const QString &text)
{
    const qsizetype length = shownLength(text);
    // Uncut text is returned as it is; only cut text gains the ellipsis.
    return length == text.size() ? text : text.left(length) + Ellipsis;
}

QString ChatMessageModel::shownAndTranslated(const QString &text) const
{
    // Only what is shown is translated (character by character, so the same
    // as cutting the translated text); the ellipsis is not.
    const qsizetype length = shownLength(text);
    return length == text.size() ? translated(text) : translated(text.left(length)) + Ellipsis;
}

QString ChatMessageModel::rowText(const ChatMessageNode &node) const
{
    if (!m_core)
        return {};
    // The time uses the current hour offset, which is part of TextState, so a new offset
    // remeasures every row.
    const DateTime time = TimestampToDateTime(node.Timestamp, m_core->hourOffset());
    return longTimeText(time.time()) + QLatin1Char(' ') + shownAndTranslated(node.AuthorName) + QLatin1Char('\n')
        + shownAndTranslated(node.Text);
}

ChatMessageDelegate::ChatMessageDelegate(QListView &view, const ChatMessageModel &model)
    : QStyledItemDelegate(&view), m_view(view), m_model(&model)
{
}

int ChatMessageDelegate::textWidth() const
{
    // The width the rows have once the list scrolls, also while it does not:
    // the scroll bar coming or going changes no row's height.
    const QScrollBar *scrollBar = m_view.verticalScrollBar();
    // A visible scroll bar is already outside the viewport; a hidden one is subtracted by its size
    // hint. With a 400 px viewport and a hidden 17 px bar, the width is 383, and after the margins
    // it is 377.
    const int width = m_view.viewport()->width() - (scrollBar->isVisibleTo(&m_view) ? 0 : scrollBar->sizeHint().width());
    return std::max(1, width - 2 * Margin);
}

qreal ChatMessageDelegate::layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    // A word wider than the line still breaks, so no row grows wider than the list.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // Each line is placed below the ones before it; the returned sum is the text's full height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

void ChatMessageDelegate::checkHeights() const
{
    Heights &h = m_heights;
    const int width = textWidth();
    const ChatMessageModel::TextState texts = m_model ? m_model->textState() : ChatMessageModel::TextState();
    const std::size_t rows = m_model ? std::size_t(m_model->rowCount()) : 0;
    // Rows are only appended: fewer rows than heights is another list.
    if (width != h.width || texts != h.texts || m_view.font() != h.font || rows < h.rows.size()) {
        h.width = width;
        h.texts = texts;
        h.font = m_view.font();
        h.rows.clear();
        h.measured = 0;
        h.firstUnmeasured = 0;
        m_layouts.clear();
    }
    // Newly appended rows get 0, meaning not measured; rows already measured keep their heights.
    h.rows.resize(rows, 0);
}

int ChatMessageDelegate::measure(int row, int width) const
{
    auto layout = std::make_unique<QTextLayout>(withLineSeparators(m_model->rowText(m_model->node(row))), m_view.font());
    // Rounding up keeps a fractional height from clipping the last line. The margin is added above
    // and below.
    const int height = qCeil(layOut(*layout, width)) + 2 * Margin;
    keepLayout(row, std::move(layout));
    return height;
}

void ChatMessageDelegate::keepLayout(int row, std::unique_ptr<QTextLayout> layout) const
{
    // The cost counts characters, with at least 1 for an empty text. A layout dearer than the
    // whole cache is not inserted, and the unique_ptr deletes it.
    const qsizetype cost = std::max<qsizetype>(1, layout->text().size());
    if (cost <= m_layouts.maxCost())
        m_layouts.insert(row, layout.release(), cost);
}

QSize ChatMessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    checkHeights();
    Heights &h = m_heights;
    const int row = index.row();
    // An index from another model, or past the rows checkHeights sized, gets an empty size.
    if (!m_model || index.model() != m_model || row < 0 || std::size_t(row) >= h.rows.size())
        return {};
    int &height = h.rows[std::size_t(row)];
    if (height == 0) {
        height = measure(row, h.width);
        ++h.measured;
    }
    return QSize(h.width + 2 * Margin, height);
}

int ChatMessageDelegate::unmeasuredRows() const
{
    checkHeights();
    return int(m_heights.rows.size()) - m_heights.measured;
}

void ChatMessageDelegate::measureRows(int count)
{
    checkHeights();
    Heights &h = m_heights;
    int row = h.firstUnmeasured;
    // sizeHint may already have measured rows past firstUnmeasured, so rows with a height are
    // skipped and do not use up `count`.
    for (; std::size_t(row) < h.rows.size() && count > 0; ++row) {
        int &height = h.rows[std::size_t(row)];
        if (height == 0) {
            height = measure(row, h.width);
            ++h.measured;
            --count;
        }
    }
    // Every row before this one now has its height, even when `count` ran out first.
    h.firstUnmeasured = row;
}

void ChatMessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    QColor fill = index.data(Qt::BackgroundRole).value<QColor>();
    if (option.state & QStyle::State_Selected) {
        // Black text stays readable on both selection fills.
        fill = m_view.hasFocus() ? SelectedFocused : option.palette.color(QPalette::Button);
    }
    painter->fillRect(option.rect, fill);

    // Wrapped as the row was measured.
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const QPointF origin(option.rect.left() + Margin, option.rect.top() + Margin);
    // Runs before the cache is read, so a layout made for an old width, font or text is cleared
    // rather than drawn.
    checkHeights();
    const bool ours = m_model && index.model() == m_model;
    // On a miss, the row is laid out again at the same width and wrap that measure() used, then
    // kept for the next paint.
    if (const QTextLayout *kept = ours ? m_layouts.object(index.row()) : nullptr) {
        kept->draw(painter, origin);
    } else {
        auto layout = std::make_unique<QTextLayout>(withLineSeparators(index.data(Qt::DisplayRole).toString()),
                                                    option.font);
        layOut(*layout, textWidth());
        layout->draw(painter, origin);
        if (ours)
            keepLayout(index.row(), std::move(layout));
    }
    painter->restore();
}

ChatMessageView::ChatMessageView(ChatMessageModel &model, QWidget *parent)
    : QListView(parent), m_model(&model)
{
    setModel(&model);
    m_delegate = new ChatMessageDelegate(*this, model);
    setItemDelegate(m_delegate);
    // A single-shot timer with a zero interval fires on the next turn of the event loop.
    m_measuring.setSingleShot(true);
    m_measuring.setInterval(0);
    connect(&m_measuring, &QTimer::timeout, this, &ChatMessageView::doItemsLayout);
}

void ChatMessageView::doItemsLayout()
{
    // One step per turn of the event loop, however often the list asks.
    if (m_measuring.isActive())
        return;
    // With 2500 rows unmeasured, two turns measure 1000 each. On the third turn, 500 remain, and
    // the base layout measures them through sizeHint.
    if (m_delegate->unmeasuredRows() > MeasuredPerTurn) {
        m_delegate->measureRows(MeasuredPerTurn);
        m_measuring.start();
        return;
    }
    QListView::doItemsLayout();
    // A scroll to the end asked for during measuring is made once the rows have positions.
    if (m_endPending) {
        m_endPending = false;
        scrollToEnd();
    }
}

void ChatMessageView::scrollToEnd()
{
    // Runs any pending layout now. That may start a measuring batch instead, in which case the
    // scroll waits for doItemsLayout.
    executeDelayedItemsLayout();
    if (measuring()) {
        m_endPending = true;
        return;
    }
    const int rows = m_model ? m_model->rowCount() : 0;
    if (rows > 0)
        scrollTo(m_model->index(rows - 1), QAbstractItemView::PositionAtCenter);
}
