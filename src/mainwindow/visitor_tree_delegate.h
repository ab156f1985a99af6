#pragma once

#include <QStyledItemDelegate>

// Paints the visitor tree's cells with the model's own fills, fonts and text
// colours: the selected session is shown by its colours (every row of it
// filled, its session row's text yellow), not by the style's selection
// highlight, and no cell draws a focus rectangle. Rows are 24 pixels high.
// A cell lays out only as much of its text as it can show.
class VisitorTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 24;
    static constexpr int IconSize = 16;

    explicit VisitorTreeDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The option a cell is painted with, starting from the view's `base`.
    QStyleOptionViewItem cellOption(const QStyleOptionViewItem &base, const QModelIndex &index) const;
    // A row's hint stays up as long as every hint of the program.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
