#pragma once

#include "core/chat_model.h"
#include "core/console_core.h"

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class ChatMessageModel;
class ChatMessageView;
class MessageBoxes;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class UrlOpener;

// What a chat window takes from the main window.
struct ChatWindowResources
{
    QColor visitorLines;  // the first alternative row colour
    QColor operatorLines; // the second
    QIcon icon;           // the window's icon, and the blink's second picture
    QIcon blinkIcon;      // the blink's first picture
    // Opens the settings dialog at its canned responses.
    std::function<void()> showCannedResponses;
    // Tells the operator that a line could not be sent; when empty, an error
    // box captioned with the program's name. It may run after its window
    // has gone, so it must not depend on the window.
    std::function<void(const QString &)> showSendError;
};

// The chat window of one visitor's chat: the conversation, whether the
// visitor is typing, the input box, canned responses, the visitor's details
// and the character-set choice. A top-level window with a taskbar entry of
// its own. It finds its session by id whenever it needs it, so it never
// holds a session that may have left. It frees itself when closed; the
// core's hold on it is cleared whichever way it goes. While one of its modal
// boxes is open it is only hidden, and freed once the box has returned.
class ChatWindow : public QWidget, public ChatView
{
    Q_OBJECT

public:
    using SendOutcome = ConsoleCore::SendOutcome;
    // Sends the operator's line; the core's sendPhrase by default.
    using PhraseSender = std::function<void(const QString &sessionId, int chatId, const QStringList &lines,
                                            std::function<void(SendOutcome)> done)>;

    static constexpr int BlinkIntervalMs = 500;

    // The window of the chat of session `sessionId`: its character-set box
    // preselects item `charSetIndex` (0 "None", i the i-th file; -1 or past
    // the end: nothing), and the item preselected is put in force as if it
    // had been picked, so that the box never shows one translation while
    // another is applied. Not shown.
    ChatWindow(ConsoleCore &core, UrlOpener &urls, MessageBoxes &boxes, ChatWindowResources resources,
               const QString &sessionId, int charSetIndex, const QString &caption);
    ~ChatWindow() override;

    // ChatView
    bool hasUnsentText() const override;
    void setInputEnabled(bool enabled) override;
    void setTextBoxEnabled(bool enabled) override;
    void setCaption(const QString &caption) override;
    void refreshChat() override;
    void closeForGood() override;
    void showMinimizedWindow() override;
    void showAndBringToFront() override;
    void restoreAndBringToFront() override;
    bool isActiveWindow() const override;
    void startBlinking() override;

    const QString &sessionIdOfWindow() const { return m_sessionIdOfForm; }
    int chatIdOfWindow() const { return m_chatIdOfForm; }

    // The input box's text as it shows it: every displayed line, wrapped
    // ones included; an empty box gives one empty line, a line break at the
    // very end adds none.
    QStringList inputLines() const;
    // Scrolls the message list so that its last row is in view, centred.
    void scrollToEnd();

    // The blink's phase, one for all chat windows.
    static int blinkPhase();
    bool blinking() const;
    // One blink step (the timer's tick).
    void onBlinkTimer();

    ChatMessageModel &messages() const { return *m_messages; }
    // Replaces the send path (tests).
    void setPhraseSender(PhraseSender sender) { m_sender = std::move(sender); }

signals:
    // scrollToEnd ran.
    void scrolledToEnd();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    // refreshChat's work; false when the session or its chat is not found.
    bool fillFromSession();
    void fillCharsetBox(int charSetIndex);
    // The caption (the visitor's name, or what the core says); the title
    // shows the session's address in place of an empty one.
    void showCaption(const QString &caption, const Session *session);
    void stopBlinking();
    void detachFromChat();
    // Frees the window from the event loop, or once its modal box has
    // returned when one is open.
    void freeLater();
    // Runs a modal box (a message box, a dialog) of this window: the window
    // is not freed while it is open, since the code that opened it runs on
    // inside the window afterwards.
    void runModal(const std::function<void()> &box);
    // The same, from the event loop: for boxes asked for inside the signal of
    // one of the window's own widgets, which must not be freed under it.
    void runModalLater(std::function<void()> box);
    // How a failed send is told; it does not depend on the window.
    std::function<void(const QString &)> sendErrorReporter() const;

    void sendText();
    void sendFinished(SendOutcome outcome, const QString &typedText);
    void putBackTypedText(const QString &typedText);
    void onTextChanged();
    void onCannedPhraseChosen(int item);
    void editCannedPhrases();
    void sendEmail();
    void onCharsetChosen(int item);
    // Makes the box's item the translation in force (item 0 switches it
    // off) and shows every window's rows through it; false, after telling
    // the operator, when its file could not be loaded.
    bool putCharsetInForce(int item);
    // Every chat window's list shows its rows again (a new translation).
    static void repaintAllMessageLists();

    QPointer<ConsoleCore> m_core;
    UrlOpener &m_urls;
    MessageBoxes &m_boxes;
    ChatWindowResources m_resources;
    PhraseSender m_sender;

    QString m_sessionIdOfForm;
    int m_chatIdOfForm = 0;
    QString m_caption;

    ChatMessageModel *m_messages = nullptr;
    ChatMessageView *m_list = nullptr;
    QLabel *m_userTyping = nullptr;           // usertyping
    QPlainTextEdit *m_text = nullptr;         // Text
    QComboBox *m_cannedPhrases = nullptr;     // cannedphrases
    QPushButton *m_addCanned = nullptr;
    QSplitter *m_splitter = nullptr;
    QLineEdit *m_ip = nullptr;                // iplabel
    QLineEdit *m_country = nullptr;           // countrylabel
    QLineEdit *m_startedOn = nullptr;         // startedonlabel
    QLineEdit *m_email = nullptr;             // EmailLabel
    QLineEdit *m_refer = nullptr;             // refer
    QLineEdit *m_keywords = nullptr;          // keywords
    QLineEdit *m_firstPage = nullptr;         // firstpage
    QPushButton *m_sendEmail = nullptr;
    QComboBox *m_charset = nullptr;
    QPushButton *m_say = nullptr;
    QPushButton *m_close = nullptr;
    QAction *m_sendText = nullptr;            // actSendText
    QTimer *m_blinkTimer = nullptr;
    bool m_gone = false;            // closed for good: freed, now or after its box
    int m_modalDepth = 0;           // modal boxes of this window open
    bool m_freeAfterModal = false;  // freed once the last box returns
    bool m_sending = false;         // inside the send of sendText
};
