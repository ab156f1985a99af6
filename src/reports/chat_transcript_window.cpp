/*
 * Shows one chat's stored lines in a top-level window. setLines turns each TranscriptLine into a
 * list item: its display text is the plain form and its HtmlRole data is the escaped, bounded HTML
 * form. HtmlLineDelegate lays that HTML out in a QTextDocument, both to size a row and to paint
 * it. Copying reads the items' plain text, so the clipboard gets whole lines. A close by the
 * button or by the window frame goes through requestRemoval, which passes WindowNumber to the
 * owner's callback unless CloseRequested is already set.
 */
#include "chat_transcript_window.h"

#include "core/text_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int HtmlRole = ChatTranscriptWindow::HtmlRole;

// Visitor text as HTML that shows exactly that text: markup escaped, its own
// line breaks kept.
QString escapedHtml(const QString &text)
{
    // Escaping comes before the '\n' replacement so that the inserted tags are not escaped
    // themselves. For example, "a<b\nc" becomes "a&lt;b<br>c".
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

// Draws each line's simple HTML (bold, line breaks) wrapped at the list's
// width. Selected lines keep their fill whether or not the list has the
// focus, in the window text colour.
class HtmlLineDelegate final : public QStyledItemDelegate
{
public:
    static constexpr int Margin = 2;

    explicit HtmlLineDelegate(QListWidget &list) : QStyledItemDelegate(&list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QTextDocument document;
        layOut(document, option, index, textWidth());
        // The height is the document laid out at the viewport's width, rounded up so that a
        // fractional last line is not cut off.
        return QSize(textWidth(), int(std::ceil(document.size().height())));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QPalette &palette = option.palette;
        painter->save();
        // The fill is the fixed SelectedFill rather than the palette's highlight, so a selected
        // row looks the same whether or not the list has the focus.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, ChatTranscriptWindow::SelectedFill);
        else
            painter->fillRect(option.rect, palette.brush(QPalette::Base));

        QTextDocument document;
        layOut(document, option, index, option.rect.width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette;
        // The document's layout draws text in the palette's Text colour; setting Text to
        // WindowText gives every row the window text colour.
        context.palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
        // The layout draws from 0,0, so the painter is moved to the row's corner. The clip keeps a
        // taller layout from spilling into the next row.
        painter->translate(option.rect.topLeft());
        painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
        document.documentLayout()->draw(painter, context);
        painter->restore();
    }

private:
    // sizeHint measures against the viewport's width. max(1, …) keeps a zero-width viewport from
    // setting a text width of 0.
    int textWidth() const { return std::max(1, m_list.viewport()->width()); }

    // sizeHint and paint both go through this method, so the measured height and the drawn text
    // use the same margin, font, HTML and wrapping.
    static void layOut(QTextDocument &document, const QStyleOptionViewItem &option, const QModelIndex &index,
                       int width)
    {
        document.setDocumentMargin(Margin);
        document.setDefaultFont(option.font);
        document.setHtml(index.data(HtmlRole).toString());
        document.setTextWidth(width);
    }

    QListWidget &m_list;
};

QLineEdit *readOnlyBox(const char *objectName, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setReadOnly(true);
    return box;
}

} // namespace

ChatTranscriptWindow::ChatTranscriptWindow(QPoint position, RemovalRequest deleteWindow)
    : QWidget(nullptr, Qt::Window), m_deleteWindow(std::move(deleteWindow))
{
    setObjectName(QStringLiteral("ChatTranscriptWindow"));
    setWindowTitle(QStringLiteral("Chat transcript"));

    auto *ipLabel = new QLabel(QStringLiteral("IP"), this);
    m_ip = readOnlyBox("edtIP", this);
    ipLabel->setBuddy(m_ip);
    auto *nameLabel = new QLabel(QStringLiteral("User name"), this);
    m_userName = readOnlyBox("edtUserName", this);
    nameLabel->setBuddy(m_userName);

    m_lines = new QListWidget(this);
    m_lines->setObjectName(QStringLiteral("transcriptLines"));
    m_lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lines->setResizeMode(QListView::Adjust);
    m_lines->setWordWrap(true);
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The delegate is parented to the list and is freed with it.
    m_lines->setItemDelegate(new HtmlLineDelegate(*m_lines));

    m_toClipboard = new QAction(QStringLiteral("Copy to clipboard"), this);
    m_toClipboard->setObjectName(QStringLiteral("actToClipboard"));
    connect(m_toClipboard, &QAction::triggered, this, &ChatTranscriptWindow::actToClipboard);
    // The action is both the list's context menu entry (through ActionsContextMenu) and the target
    // of the Copy button, so both routes run actToClipboard.
    m_lines->addAction(m_toClipboard);
    m_lines->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_copy = new QPushButton(QStringLiteral("Copy selected to clipboard"), this);
    m_copy->setObjectName(QStringLiteral("btnCopy"));
    connect(m_copy, &QPushButton::clicked, m_toClipboard, &QAction::trigger);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));
    connect(m_close, &QPushButton::clicked, this, &ChatTranscriptWindow::closeClick);

    auto *fields = new QGridLayout;
    fields->addWidget(ipLabel, 0, 0);
    fields->addWidget(m_ip, 0, 1);
    fields->addWidget(nameLabel, 0, 2);
    fields->addWidget(m_userName, 0, 3);
    fields->setColumnStretch(1, 2);
    fields->setColumnStretch(3, 3);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_lines, 1);
    layout->addLayout(buttons);

    resize(DefaultWidth, DefaultHeight);
    // The window has no parent and the Qt::Window flag, so it is top-level. It is resized before
    // it is moved to `position`.
    move(position);
}

ChatTranscriptWindow::~ChatTranscriptWindow() = default;

void ChatTranscriptWindow::setVisitor(const QString &chatName, const QString &ip)
{
    setWindowTitle(chatName);
    m_userName->setText(chatName);
    // Moving the cursor to 0 makes a long name or address show its start rather than its end.
    m_userName->setCursorPosition(0);
    m_ip->setText(ip);
    m_ip->setCursorPosition(0);
}

void ChatTranscriptWindow::setLines(const QList<TranscriptLine> &lines)
{
    // clear() deletes the old items, so afterwards the list holds exactly these lines.
    m_lines->clear();
    for (const TranscriptLine &line : lines) {
        auto *item = new QListWidgetItem(linePlainText(line));
        item->setData(HtmlRole, lineHtml(line));
        m_lines->addItem(item);
    }
}

int ChatTranscriptWindow::lineCount() const
{
    return m_lines->count();
}

QString ChatTranscriptWindow::lineHtml(const TranscriptLine &line)
{
    // The stored line is whole; what a row lays out is bounded (the copy to
    // the clipboard keeps the whole line).
    return QStringLiteral("<b>") + escapedHtml(shownStart(line.author)) + QStringLiteral("</b> [")
        + line.time.toHtmlEscaped() + QStringLiteral("] <br>") + escapedHtml(shownStart(line.text));
}

QString ChatTranscriptWindow::linePlainText(const TranscriptLine &line)
{
    return line.author + QStringLiteral(" [") + line.time + QStringLiteral("] \n") + line.text;
}

QString ChatTranscriptWindow::selectedText() const
{
    QString text;
    // Walking the rows by index, rather than collecting the selected items, keeps the copied text
    // in list order.
    for (int row = 0; row < m_lines->count(); ++row) {
        const QListWidgetItem *item = m_lines->item(row);
        if (item->isSelected())
            text += item->text() + QLatin1Char('\n');
    }
    return text;
}

void ChatTranscriptWindow::actToClipboard()
{
    // The clipboard is set even when the text is empty, which replaces whatever it held before.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(selectedText());
}

void ChatTranscriptWindow::closeClick()
{
    requestRemoval();
}

void ChatTranscriptWindow::closeEvent(QCloseEvent *event)
{
    // The owner's tick closes a flagged window: no second request then.
    requestRemoval();
    // Accepting closes the window at once; freeing it remains the owner's job.
    event->accept();
}

void ChatTranscriptWindow::requestRemoval()
{
    // No request is made once the owner has flagged the window, or when no callback was given.
    // This keeps a close made by the owner itself from asking a second time.
    if (CloseRequested || !m_deleteWindow)
        return;
    m_deleteWindow(WindowNumber);
}
