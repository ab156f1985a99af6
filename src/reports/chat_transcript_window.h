#pragma once

#include "core/owning_list.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QLineEdit;
class QListWidget;
class QPushButton;

// One stored line of a chat, as the transcript shows it: texts already
// URL-decoded, the time already local.
struct TranscriptLine
{
    QString author;
    QString time;
    QString text;
};

// The stored lines of one chat from the history, in a top-level window with
// a taskbar entry of its own. The session list creates, fills, shows and
// owns it. Every close asks the session list to remove the window; the list
// hides and frees it at its next tick.
class ChatTranscriptWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int DefaultWidth = 431;
    static constexpr int DefaultHeight = 348;
    // The system's "gradient active caption" colour with which the classic
    // desktop fills selected lines.
    static inline const QColor SelectedFill = QColor(185, 209, 234);
    // Each line's HTML; its display text is the plain text.
    static constexpr int HtmlRole = Qt::UserRole + 1;

    // Asks the owner to remove the window with this number.
    using RemovalRequest = std::function<void(int windowNumber)>;

    // A window at `position` (its frame's top left), not yet shown.
    ChatTranscriptWindow(QPoint position, RemovalRequest deleteWindow);
    ~ChatTranscriptWindow() override;

    int ChatId = 0;              // the chat whose lines are shown
    bool CloseRequested = false; // set once the owner flagged the window for removal
    int RowIndex = 0;            // the session list row (its Index) the window shows
    int WindowNumber = 0;        // the number in the owner's list; -1 once flagged

    // The caption and "User name" get the chat name, "IP" the address.
    void setVisitor(const QString &chatName, const QString &ip);
    // Empties the list and shows these lines, in order.
    void setLines(const QList<TranscriptLine> &lines);
    int lineCount() const;
    // A line as the list draws it: "<b>author</b> [time] <br>text", with the
    // visitor's author and text escaped, so that markup in them shows as text.
    static QString lineHtml(const TranscriptLine &line);
    // A line as plain text, as the HTML above reads: "author [time] \ntext".
    static QString linePlainText(const TranscriptLine &line);

    // The plain text of every selected line, each followed by "\n", in list
    // order; empty when nothing is selected.
    QString selectedText() const;
    // Puts selectedText() on the clipboard, also when it is empty.
    void actToClipboard();
    // "Close": asks the owner for the removal, once; the window stays open
    // until the owner's next tick.
    void closeClick();

    QListWidget *lines() const { return m_lines; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void requestRemoval();

    RemovalRequest m_deleteWindow;
    QLineEdit *m_ip = nullptr;        // "IP"
    QLineEdit *m_userName = nullptr;  // "User name"
    QListWidget *m_lines = nullptr;
    QPushButton *m_copy = nullptr;    // "Copy selected to clipboard"
    QPushButton *m_close = nullptr;   // "Close"
    QAction *m_toClipboard = nullptr; // actToClipboard, "Copy to clipboard"
};

inline constexpr char TranscriptItemAssertion[] = "Added item must be an object of TChatTranscriptForm class!";

// The open transcript windows in the order they were opened; removing a
// window from the list frees it.
class ChatTranscriptList : public OwningList<ChatTranscriptWindow>
{
public:
    ChatTranscriptList() : OwningList(TranscriptItemAssertion) {}
};
