#include "chat_message_list.h"

#include "core/console_core.h"
#include "core/text_utils.h"

#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>

#include <QtMath>

#include <algorithm>

namespace {


bool isIdentity(const TranslationTable &table)
{
    return std::all_of(table.begin(), table.end(), [](quint8 entry) { return entry == 0; });
}

// Line breaks as the text layout breaks lines: any of CR LF, LF or CR.
QString withLineSeparators(QString text)
{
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
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(node);
    endInsertRows();
}

void ChatMessageModel::refreshAll()
{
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
    const qsizetype scanned = std::min(text.size(), MaxShownCharacters + 1);
    qsizetype length = std::min(text.size(), MaxShownCharacters);
    int lines = 1;
    for (qsizetype i = 0; i < scanned; ++i) {
        const QChar c = text[i];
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
    const DateTime time = TimestampToDateTime(node.Timestamp, m_core->hourOffset());
    return longTimeText(time.time()) + QLatin1Char(' ') + shownAndTranslated(node.AuthorName) + QLatin1Char('\n')
        + shownAndTranslated(node.Text);
}

ChatMessageDelegate::ChatMessageDelegate(QListView &view)
    : QStyledItemDelegate(&view), m_view(view)
{
}

int ChatMessageDelegate::textWidth() const
{
    return std::max(1, m_view.viewport()->width() - 2 * Margin);
}

qreal ChatMessageDelegate::layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

QSize ChatMessageDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = textWidth();
    QTextLayout layout(withLineSeparators(index.data(Qt::DisplayRole).toString()), option.font);
    const qreal height = layOut(layout, width);
    return QSize(width + 2 * Margin, qCeil(height) + 2 * Margin);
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

    const int width = std::max(1, option.rect.width() - 2 * Margin);
    QTextLayout layout(withLineSeparators(index.data(Qt::DisplayRole).toString()), option.font);
    layOut(layout, width);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    layout.draw(painter, QPointF(option.rect.left() + Margin, option.rect.top() + Margin));
    painter->restore();
}
