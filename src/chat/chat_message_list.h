#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>

class ConsoleCore;
class QListView;
class QTextLayout;

// One row of a chat window's message list: a line of the chat as it stood
// when the row was added. Rows are only ever appended.
struct ChatMessageNode
{
    int Index = 0;      // the line's position in the chat's Phrases
    int Author = 0;     // 0 the visitor, > 0 an operator, < 0 a system line
    QString AuthorName; // empty for system lines
    QString Timestamp;  // service timestamp text
    QString Text;
};

// The fills of the rows, by author.
struct ChatLineColours
{
    QColor visitorLines;
    QColor operatorLines;
    QColor systemLines;
};

// The rows of a chat window. The display text is built each time it is
// asked for, so the hour offset and the incoming character-set translation
// in force at that moment apply to every row, old ones included.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        AuthorRole = Qt::UserRole + 1,
        LineTextRole, // the row's line, whole and untranslated
    };

    // A row shows at most this much of a name or a line, cut with an
    // ellipsis: laying out text costs more than its length (a line without
    // blanks, with the square of it), and a row must stay cheap to measure
    // and paint however long the visitor's line is. The line itself is kept
    // whole, in the row, the chat and the history.
    static constexpr qsizetype MaxShownCharacters = 4000;
    static constexpr int MaxShownLines = 100;
    // The start of `text` that a row shows: at most MaxShownCharacters
    // characters and MaxShownLines lines, followed by an ellipsis when cut.
    static QString shownPart(const QString &text);
    static constexpr QChar Ellipsis = QChar(0x2026);

    ChatMessageModel(ConsoleCore &core, ChatLineColours colours, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void append(const ChatMessageNode &node);
    const ChatMessageNode &node(int row) const { return m_rows.at(row); }
    // Every row's text may have changed (a new translation): the views
    // measure and paint all rows again.
    void refreshAll();

    // The row's text: the local time of its timestamp, a blank, the author's
    // name, a line break, the text; name and text through the incoming
    // translation in force, each cut to what a row shows (shownPart).
    QString rowText(const ChatMessageNode &node) const;

private:
    static qsizetype shownLength(const QString &text);
    QString translated(const QString &text) const;
    QString shownAndTranslated(const QString &text) const;

    QPointer<ConsoleCore> m_core;
    ChatLineColours m_colours;
    QList<ChatMessageNode> m_rows;
};

// Paints each row wrapped at the list's width on its model fill, text
// black, plain text only; a row is as high as its wrapped text. Long words
// wrap anywhere.
class ChatMessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The fill of selected rows while the list has the focus.
    static inline const QColor SelectedFocused = QColor(0xC0, 0xDC, 0xC0);
    static constexpr int Margin = 3;

    explicit ChatMessageDelegate(QListView &view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth() const;
    // Lays out `text` wrapped at `width`; returns the height used.
    static qreal layOut(QTextLayout &layout, int width);

    QListView &m_view;
};
