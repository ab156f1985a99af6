#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QColor>
#include <QFont>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <memory>
#include <vector>

class ConsoleCore;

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
    // Appends the rows at once: the views lay the list out once for them.
    void append(const QList<ChatMessageNode> &nodes);
    const ChatMessageNode &node(int row) const { return m_rows.at(row); }
    // Every row's text may have changed (a new translation): the views
    // measure and paint all rows again.
    void refreshAll();

    // What every row's text depends on besides the row: while it stays the
    // same, a row's text (and so its height) stays the same.
    struct TextState
    {
        int hourOffset = 0;
        quint64 translation = 0; // counts refreshAll()
        bool operator==(const TextState &) const = default;
    };
    TextState textState() const;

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
    quint64 m_translation = 0;
};

// Paints each row wrapped at the list's width on its model fill, text
// black, plain text only; a row is as high as its wrapped text. Long words
// wrap anywhere.
//
// Laying a row's text out is what a row costs, and the list lays every row
// out again whenever a row is added: each row's height is measured once and
// kept while the list's width, its font and the rows' texts
// (ChatMessageModel::TextState) stay the same. Rows are only ever appended,
// so a height is kept by row. The text of the rows last laid out is kept
// laid out too, a bounded amount, for the rows on the screen to be painted
// again as the list scrolls to each new line.
class ChatMessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The fill of selected rows while the list has the focus.
    static inline const QColor SelectedFocused = QColor(0xC0, 0xDC, 0xC0);
    static constexpr int Margin = 3;

    ChatMessageDelegate(QListView &view, const ChatMessageModel &model);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Rows whose height at the list's width is not known yet.
    int unmeasuredRows() const;
    // Measures up to `count` of them, in order.
    void measureRows(int count);

private:
    int textWidth() const;
    // Lays out `text` wrapped at `width`; returns the height used.
    static qreal layOut(QTextLayout &layout, int width);
    // The height of the row's text at `width`, measured; its layout is kept.
    int measure(int row, int width) const;
    // Keeps a row's laid-out text, unless it is too long to keep.
    void keepLayout(int row, std::unique_ptr<QTextLayout> layout) const;
    // Forgets the heights once the width, the font or the texts changed.
    void checkHeights() const;

    QListView &m_view;
    // The model goes before the list when their window goes.
    QPointer<const ChatMessageModel> m_model;
    struct Heights
    {
        int width = -1;
        QFont font;
        ChatMessageModel::TextState texts;
        std::vector<int> rows; // by row; 0: not measured
        int measured = 0;
        int firstUnmeasured = 0; // no row before it lacks its height
    };
    mutable Heights m_heights;
    // Laid-out texts by row, at most this many characters of them.
    static constexpr int MaxKeptCharacters = 50000;
    mutable QCache<int, QTextLayout> m_layouts{MaxKeptCharacters};
};

// The chat window's message list. A list whose rows' heights are mostly
// unknown (a long conversation arriving, a window opened on one, a new
// width or translation) is measured a bounded number of rows per turn of the
// event loop before it is laid out, so that the window never holds the GUI
// thread for long: rows just added are shown once all are measured, and a
// scroll to the end asked for meanwhile is made then.
class ChatMessageView : public QListView
{
    Q_OBJECT

public:
    // Rows measured per turn of the event loop: some tens of milliseconds.
    static constexpr int MeasuredPerTurn = 1000;

    ChatMessageView(ChatMessageModel &model, QWidget *parent = nullptr);

    void doItemsLayout() override;
    // Scrolls so that the last row is in view, centred; once the list is
    // laid out if it is still being measured.
    void scrollToEnd();
    // Rows are still being measured: the list is not laid out yet.
    bool measuring() const { return m_measuring.isActive(); }

private:
    QPointer<ChatMessageModel> m_model;
    ChatMessageDelegate *m_delegate = nullptr;
    QTimer m_measuring;
    bool m_endPending = false;
};
