#include "chat_window.h"

#include "chat_message_list.h"
#include "read_only_fields.h"

#include "core/session_model.h"
#include "core/text_utils.h"
#include "core/ui_seams.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {

// The blink's phase is one for all chat windows: every blinking window's
// tick advances it.
int s_blinkPhase = 0;
// The chat windows alive, so that a new translation shows in all of them.
QList<ChatWindow *> s_windows;

const QString SendFailedText = QStringLiteral("Message could not be sent");

bool holdsItems(const QComboBox &box, const QStringList &items)
{
    if (box.count() != items.size())
        return false;
    for (int i = 0; i < box.count(); ++i) {
        if (box.itemText(i) != items.at(i))
            return false;
    }
    return true;
}

} // namespace

ChatWindow::ChatWindow(ConsoleCore &core, UrlOpener &urls, MessageBoxes &boxes, ChatWindowResources resources,
                       const QString &sessionId, int charSetIndex, const QString &caption)
    : QWidget(nullptr, Qt::Window)
    , m_core(&core)
    , m_urls(urls)
    , m_boxes(boxes)
    , m_resources(std::move(resources))
    , m_sessionIdOfForm(sessionId)
{
    setObjectName(QStringLiteral("ChatWindow"));
    m_blinkTimer = new QTimer(this);
    // Closing a chat window must not end the program while the main window
    // sits in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("ChatForm"));
    setWindowIcon(m_resources.icon);
    resize(638, 484);

    m_sender = [core = QPointer<ConsoleCore>(&core)](const QString &id, int chatId, const QStringList &lines,
                                                      std::function<void(SendOutcome)> done) {
        if (!core) {
            if (done)
                done(SendOutcome{SendOutcome::Refused});
            return;
        }
        core->sendPhrase(id, chatId, lines, std::move(done));
    };

    m_messages = new ChatMessageModel(core,
                                      ChatLineColours{m_resources.visitorLines, m_resources.operatorLines,
                                                      QGuiApplication::palette().color(QPalette::Base)},
                                      this);
    buildControls();

    m_blinkTimer->setObjectName(QStringLiteral("blinkTimer"));
    m_blinkTimer->setInterval(BlinkIntervalMs);
    connect(m_blinkTimer, &QTimer::timeout, this, &ChatWindow::onBlinkTimer);

    const Session *session = core.findSession(m_sessionIdOfForm);
    if (session && session->Chat)
        m_chatIdOfForm = session->Chat->ChatId;
    fillCharsetBox(charSetIndex);
    // What the box shows is the translation in force from the first line.
    if (m_charset->currentIndex() >= 0)
        putCharsetInForce(m_charset->currentIndex());
    showCaption(caption, session);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // A window never outlives the core it shows.
    connect(&core, &QObject::destroyed, this, [this] {
        hide();
        freeLater();
    });
    s_windows.append(this);
}

ChatWindow::~ChatWindow()
{
    s_windows.removeOne(this);
    // However the window goes, the chat must not keep pointing at it.
    detachFromChat();
}

void ChatWindow::buildControls()
{
    const QFont listFont(QStringLiteral("Tahoma"), 9);

    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);

    m_list = new ChatMessageView(*m_messages, left);
    m_list->setObjectName(QStringLiteral("messageList"));
    m_list->setFont(listFont);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leftLayout->addWidget(m_list, 1);

    m_userTyping = new QLabel(QStringLiteral("Visitor is typing now ..."), left);
    m_userTyping->setObjectName(QStringLiteral("usertyping"));
    m_userTyping->setTextFormat(Qt::PlainText);
    m_userTyping->setAlignment(Qt::AlignCenter);
    m_userTyping->setFixedHeight(20);
    QFont bold = m_userTyping->font();
    bold.setBold(true);
    m_userTyping->setFont(bold);
    leftLayout->addWidget(m_userTyping);

    m_text = new QPlainTextEdit(left);
    m_text->setObjectName(QStringLiteral("Text"));
    m_text->setFont(listFont);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFixedHeight(76);
    m_text->installEventFilter(this);
    connect(m_text, &QPlainTextEdit::textChanged, this, &ChatWindow::onTextChanged);
    leftLayout->addWidget(m_text);

    auto *cannedRow = new QHBoxLayout;
    auto *cannedLabel = new QLabel(QStringLiteral("Canned response:"), left);
    cannedLabel->setObjectName(QStringLiteral("cannedPhrasesLabel"));
    m_cannedPhrases = new QComboBox(left);
    m_cannedPhrases->setObjectName(QStringLiteral("cannedphrases"));
    m_cannedPhrases->setEditable(false);
    m_cannedPhrases->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cannedPhrases->setMinimumContentsLength(10);
    connect(m_cannedPhrases, &QComboBox::activated, this, &ChatWindow::onCannedPhraseChosen);
    m_addCanned = new QPushButton(QStringLiteral("+"), left);
    m_addCanned->setObjectName(QStringLiteral("addCannedPhraseButton"));
    m_addCanned->setFixedWidth(24);
    connect(m_addCanned, &QPushButton::clicked, this, &ChatWindow::editCannedPhrases);
    cannedRow->addWidget(cannedLabel);
    cannedRow->addWidget(m_cannedPhrases, 1);
    cannedRow->addWidget(m_addCanned);
    leftLayout->addLayout(cannedRow);

    auto *right = new QWidget(this);
    auto *fields = new QGridLayout(right);
    fields->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    auto addRow = [&](const QString &label, QLineEdit *field, QWidget *extra = nullptr) {
        auto *caption = new QLabel(label, right);
        caption->setBuddy(field);
        fields->addWidget(caption, row, 0);
        fields->addWidget(field, row, 1, 1, extra ? 1 : 2);
        if (extra)
            fields->addWidget(extra, row, 2);
        ++row;
    };
    m_ip = readOnlyField("iplabel", right);
    m_country = readOnlyField("countrylabel", right);
    m_startedOn = readOnlyField("startedonlabel", right);
    m_email = readOnlyField("EmailLabel", right);
    m_refer = readOnlyField("refer", right);
    m_keywords = readOnlyField("keywords", right);
    m_firstPage = readOnlyField("firstpage", right);
    m_sendEmail = new QPushButton(QStringLiteral("Send"), right);
    m_sendEmail->setObjectName(QStringLiteral("sendEmailButton"));
    m_sendEmail->setMaximumWidth(m_sendEmail->fontMetrics().horizontalAdvance(m_sendEmail->text()) + 24);
    connect(m_sendEmail, &QPushButton::clicked, this, &ChatWindow::sendEmail);
    addRow(QStringLiteral("IP"), m_ip);
    addRow(QStringLiteral("Country"), m_country);
    addRow(QStringLiteral("Started on"), m_startedOn);
    addRow(QStringLiteral("E-mail"), m_email, m_sendEmail);
    addRow(QStringLiteral("Came from"), m_refer);
    addRow(QStringLiteral("Keywords"), m_keywords);
    addRow(QStringLiteral("First page"), m_firstPage);

    auto *charsetLabel = new QLabel(QStringLiteral("Charset"), right);
    charsetLabel->setObjectName(QStringLiteral("charsetLabel"));
    m_charset = new QComboBox(right);
    m_charset->setObjectName(QStringLiteral("Charset"));
    m_charset->setEditable(false);
    charsetLabel->setBuddy(m_charset);
    connect(m_charset, &QComboBox::activated, this, &ChatWindow::onCharsetChosen);
    fields->addWidget(charsetLabel, row, 0);
    fields->addWidget(m_charset, row, 1, 1, 2);
    ++row;
    fields->setRowStretch(row, 1);
    fields->setColumnStretch(1, 1);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    m_splitter->addWidget(left);
    m_splitter->addWidget(right);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({400, 230});

    m_say = new QPushButton(QStringLiteral("Say!"), this);
    m_say->setObjectName(QStringLiteral("sayButton"));
    m_say->setEnabled(false);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));

    m_sendText = new QAction(this);
    m_sendText->setObjectName(QStringLiteral("actSendText"));
    connect(m_sendText, &QAction::triggered, this, &ChatWindow::sendText);
    connect(m_say, &QPushButton::clicked, m_sendText, &QAction::trigger);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_say);
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_splitter, 1);
    layout->addLayout(buttons);
}

void ChatWindow::fillCharsetBox(int charSetIndex)
{
    const QSignalBlocker blocker(m_charset);
    m_charset->addItem(QStringLiteral("None"));
    for (const CharsetFile *file : m_core->charSets())
        m_charset->addItem(file->DisplayName);
    m_charset->setCurrentIndex(charSetIndex >= 0 && charSetIndex < m_charset->count() ? charSetIndex : -1);
}

bool ChatWindow::hasUnsentText() const
{
    return !m_text->document()->isEmpty();
}

void ChatWindow::setInputEnabled(bool enabled)
{
    m_text->setEnabled(enabled);
    m_say->setEnabled(enabled && hasUnsentText());
}

void ChatWindow::setTextBoxEnabled(bool enabled)
{
    m_text->setEnabled(enabled);
}

void ChatWindow::setCaption(const QString &caption)
{
    showCaption(caption, m_core ? m_core->findSession(m_sessionIdOfForm) : nullptr);
}

void ChatWindow::showCaption(const QString &caption, const Session *session)
{
    m_caption = caption;
    // A visitor who gave no name is known by the address, as everywhere else.
    setWindowTitle(caption.isEmpty() && session ? session->Ip : caption);
}

void ChatWindow::refreshChat()
{
    fillFromSession();
}

bool ChatWindow::fillFromSession()
{
    if (!m_core)
        return false;
    const Session *session = m_core->findSession(m_sessionIdOfForm);
    if (!session || !session->Chat)
        return false;
    const Chat &chat = *session->Chat;

    showCaption(chat.VisitorName, session);
    m_chatIdOfForm = chat.ChatId;
    m_text->setEnabled(true);

    setFieldText(m_ip, session->Ip);
    setFieldText(m_country, session->Country);
    setFieldText(m_startedOn, serviceTimeAsLocalText(session->StartTime, m_core->hourOffset()));
    setFieldText(m_refer, session->ReferrerHost);
    setFieldText(m_email, chat.VisitorEmail);
    setFieldText(m_keywords, session->SearchPhrase);

    // The poll refreshes the window several times a reply: the list is
    // refilled only when the phrases changed, so that an open drop-down is
    // not reset under the operator.
    if (const QStringList &phrases = m_core->settings().CannedPhrases; !holdsItems(*m_cannedPhrases, phrases)) {
        const QSignalBlocker blocker(m_cannedPhrases);
        m_cannedPhrases->clear();
        m_cannedPhrases->addItems(phrases);
        m_cannedPhrases->setCurrentIndex(-1);
    }

    if (session->Pages && !session->Pages->isEmpty())
        setFieldText(m_firstPage, session->Pages->at(0)->Url);

    QPalette typingPalette = m_userTyping->palette();
    if (chat.UserTyping == QLatin1String("1")) {
        m_userTyping->setText(QStringLiteral("Visitor is typing now..."));
        typingPalette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    } else {
        m_userTyping->setText(QStringLiteral("Visitor is waiting for your reply"));
        typingPalette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    }
    m_userTyping->setPalette(typingPalette);

    // Rows are only appended: a new window receives the whole conversation,
    // laid out once.
    const int shown = m_messages->rowCount();
    QList<ChatMessageNode> added;
    added.reserve(std::max(0, chat.Phrases.count() - shown));
    for (int i = shown; i < chat.Phrases.count(); ++i) {
        const Phrase &phrase = *chat.Phrases.at(i);
        ChatMessageNode node;
        node.Index = i;
        node.Author = phrase.Author;
        node.AuthorName = phrase.Author >= 0 ? chat.authorName(phrase.Author) : QString();
        node.Timestamp = phrase.Timestamp;
        node.Text = phrase.Text;
        added.append(std::move(node));
    }
    m_messages->append(added);
    if (m_messages->rowCount() != shown)
        scrollToEnd();
    return true;
}

void ChatWindow::scrollToEnd()
{
    m_list->scrollToEnd();
    emit scrolledToEnd();
}

void ChatWindow::detachFromChat()
{
    if (m_core)
        m_core->forgetChatWindow(m_sessionIdOfForm, this);
}

void ChatWindow::closeForGood()
{
    detachFromChat();
    stopBlinking();
    hide();
    freeLater();
}

void ChatWindow::closeEvent(QCloseEvent *event)
{
    detachFromChat();
    stopBlinking();
    event->accept();
    // A closed window is never shown again: the chat gets a new one.
    freeLater();
}

void ChatWindow::freeLater()
{
    if (m_gone)
        return;
    m_gone = true;
    // A deletion asked for inside a box's event loop runs in that loop, under
    // the code that opened the box.
    if (m_modalDepth > 0)
        m_freeAfterModal = true;
    else
        deleteLater();
}

void ChatWindow::runModal(const std::function<void()> &box)
{
    ++m_modalDepth;
    box();
    if (--m_modalDepth == 0 && m_freeAfterModal) {
        m_freeAfterModal = false;
        deleteLater();
    }
}

void ChatWindow::runModalLater(std::function<void()> box)
{
    // A window freed meanwhile takes the call with it.
    QTimer::singleShot(0, this, [this, box = std::move(box)] {
        if (!m_gone)
            runModal(box);
    });
}

std::function<void(const QString &)> ChatWindow::sendErrorReporter() const
{
    if (m_resources.showSendError)
        return m_resources.showSendError;
    // The message boxes outlive every chat window.
    MessageBoxes *boxes = &m_boxes;
    return [boxes](const QString &text) { boxes->error(ApplicationCaption, text); };
}

void ChatWindow::showMinimizedWindow()
{
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    showMinimized();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void ChatWindow::showAndBringToFront()
{
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    raise();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void ChatWindow::restoreAndBringToFront()
{
    stopBlinking();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool ChatWindow::isActiveWindow() const
{
    return QWidget::isActiveWindow();
}

void ChatWindow::startBlinking()
{
    if (!m_blinkTimer->isActive())
        m_blinkTimer->start();
}

void ChatWindow::stopBlinking()
{
    // The icon stays as the last step left it.
    m_blinkTimer->stop();
}

bool ChatWindow::blinking() const
{
    return m_blinkTimer->isActive();
}

int ChatWindow::blinkPhase()
{
    return s_blinkPhase;
}

void ChatWindow::onBlinkTimer()
{
    s_blinkPhase = (s_blinkPhase + 1) % 2;
    setWindowIcon(s_blinkPhase == 0 ? m_resources.blinkIcon : m_resources.icon);
    update();
}

bool ChatWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        stopBlinking();
    return QWidget::event(event);
}

void ChatWindow::showEvent(QShowEvent *event)
{
    stopBlinking();
    QWidget::showEvent(event);
}

void ChatWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) {
            // Restored from the taskbar.
            stopBlinking();
            raise();
            activateWindow();
        }
    }
    QWidget::changeEvent(event);
}

bool ChatWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text) {
        if (event->type() == QEvent::FocusIn) {
            stopBlinking();
        } else if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if ((key->modifiers() & Qt::ControlModifier)
                && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                // Sends even an empty box; the key never reaches the box.
                m_sendText->trigger();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatWindow::onTextChanged()
{
    m_say->setEnabled(hasUnsentText());
}

QStringList ChatWindow::inputLines() const
{
    QStringList lines;
    QTextDocument *document = m_text->document();
    QAbstractTextDocumentLayout *documentLayout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Lays the block out at the box's width when it is not laid out yet.
        documentLayout->blockBoundingRect(block);
        const QTextLayout *layout = block.layout();
        const QString text = block.text();
        if (!layout || layout->lineCount() == 0) {
            lines.append(text);
            continue;
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QString part = text.mid(line.textStart(), line.textLength());
            // A forced break inside the block ends its line; it is no text.
            if (part.endsWith(QChar::LineSeparator))
                part.chop(1);
            lines.append(part);
        }
    }
    // A line break at the very end starts an empty last block: no line.
    if (document->blockCount() > 1 && document->lastBlock().length() <= 1 && !lines.isEmpty())
        lines.removeLast();
    return lines;
}

void ChatWindow::sendText()
{
    const QString typedText = m_text->toPlainText();
    const QStringList lines = inputLines();
    m_text->clear();
    const QPointer<ChatWindow> self(this);
    m_sending = true;
    m_sender(m_sessionIdOfForm, m_chatIdOfForm, lines,
             [self, typedText, report = sendErrorReporter()](SendOutcome outcome) {
                 // The window may have gone while the request ran.
                 if (self) {
                     self->sendFinished(outcome, typedText);
                     return;
                 }
                 // The operator is told even so; the text, emptied from the
                 // box before the request, is lost with its window.
                 if (outcome.result == SendOutcome::Failed)
                     report(SendFailedText);
             });
    m_sending = false;
}

void ChatWindow::sendFinished(SendOutcome outcome, const QString &typedText)
{
    switch (outcome.result) {
    case SendOutcome::Sent:
        // The core has added the line and refreshed this window already.
        break;
    case SendOutcome::Refused:
        putBackTypedText(typedText);
        break;
    case SendOutcome::Failed: {
        putBackTypedText(typedText);
        // Last: the window may be closed for good while the box is open. An
        // answer given at once (the program is closing) came inside the
        // "Say!" button's signal: its box waits for the event loop.
        auto report = [report = sendErrorReporter()] { report(SendFailedText); };
        if (m_sending)
            runModalLater(std::move(report));
        else
            runModal(report);
        break;
    }
    }
}

void ChatWindow::putBackTypedText(const QString &typedText)
{
    if (typedText.isEmpty())
        return;
    // Whatever was typed while the request ran stays after the line that
    // could not be sent.
    const QString typedMeanwhile = m_text->toPlainText();
    m_text->setPlainText(typedText + typedMeanwhile);
    m_text->moveCursor(QTextCursor::End);
}

void ChatWindow::onCannedPhraseChosen(int item)
{
    if (item < 0 || item >= m_cannedPhrases->count())
        return;
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_cannedPhrases->itemText(item));
}

void ChatWindow::editCannedPhrases()
{
    // The dialog is modal: it runs from the event loop, not inside the
    // button's signal.
    if (m_resources.showCannedResponses)
        runModalLater(m_resources.showCannedResponses);
}

void ChatWindow::sendEmail()
{
    const QString address = m_caption + QStringLiteral(" <") + m_email->text() + QLatin1Char('>');
    // The name and the address are the visitor's: everything but "@" and the
    // unreserved characters is escaped (blanks as %20), so that no "?" or "#"
    // in them can add headers or a body to the message.
    const QByteArray encoded = QUrl::toPercentEncoding(address, QByteArrayLiteral("@"));
    m_urls.open(QUrl::fromEncoded(QByteArrayLiteral("mailto:") + encoded, QUrl::StrictMode));
}

void ChatWindow::onCharsetChosen(int item)
{
    if (!m_core || item < 0)
        return;
    if (putCharsetInForce(item))
        m_core->setCharsetIndex(m_sessionIdOfForm, item);
}

bool ChatWindow::putCharsetInForce(int item)
{
    Charset &charSet = m_core->charSet();
    if (item == 0) {
        charSet.clear();
    } else {
        const CharsetFile *file = m_core->charSets().value(item - 1);
        if (!file)
            return false;
        QString error;
        if (!charSet.loadFromFile(QDir(m_core->paths().charsetsDir()).filePath(file->FileName), QLatin1Char(','),
                                  &error)) {
            // From the event loop: the list's signal may still be running.
            runModalLater([this, error] { m_boxes.error(ApplicationCaption, error); });
            return false;
        }
    }
    repaintAllMessageLists();
    return true;
}

void ChatWindow::repaintAllMessageLists()
{
    for (ChatWindow *window : std::as_const(s_windows))
        window->m_messages->refreshAll();
}
