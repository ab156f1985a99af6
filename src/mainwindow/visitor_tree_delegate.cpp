#include "visitor_tree_delegate.h"

#include "long_hints.h"
#include "text_for_width.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

VisitorTreeDelegate::VisitorTreeDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QSize VisitorTreeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(RowHeight);
    return size;
}

QStyleOptionViewItem VisitorTreeDelegate::cellOption(const QStyleOptionViewItem &base,
                                                     const QModelIndex &index) const
{
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    return option;
}

void VisitorTreeDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // The model's fill and text colour say which session is selected; the
    // style's highlight would hide both.
    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    option->decorationSize = QSize(IconSize, IconSize);
    // Painted twice a second: a huge address is laid out only as far as the cell shows.
    option->text = textForWidth(option->text, option->rect.width());
}

bool VisitorTreeDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString hint = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (hint.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The hint goes when the pointer leaves the row.
    QToolTip::showText(event->globalPos(), hint, view->viewport(), view->visualRect(index), HintDurationMs);
    return true;
}
