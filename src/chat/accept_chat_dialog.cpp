/*
 * Builds a modal, always-on-top tool dialog that shows a chat request's details in read-only
 * fields and lets the operator start the chat or close it. A timer ticks once a second by default.
 * Each tick writes the current count into the Close button and decrements it, rejecting the dialog
 * when the count reaches zero. showEvent resets the count and starts the timer, and hideEvent
 * stops it, so the countdown runs only while the dialog is on screen. run fills the fields and
 * blocks in exec until a button or the countdown closes the dialog.
 */
#include "accept_chat_dialog.h"

#include "chat_message_list.h"
#include "read_only_fields.h"

#include "core/session_model.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Close button caption with the count left; for example, 15 gives "Close (15)".
QString closeCaption(int count)
{
    return QStringLiteral("Close (%1)").arg(count);
}

} // namespace

AcceptChatDialog::AcceptChatDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AcceptChatDialog"));
    m_timer = new QTimer(this);
    // Closing this dialog is kept from counting toward quitting the application when the last
    // window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Acceptchat"));
    setModal(true);

    auto *heading = new QLabel(QStringLiteral("Accept/Decline chat"), this);
    heading->setObjectName(QStringLiteral("headingLabel"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    m_ip = readOnlyField("Ip_label", this);
    m_visits = readOnlyField("visits_label", this);
    m_name = readOnlyField("Name_label", this);
    m_email = readOnlyField("Email_label", this);
    m_question = new QPlainTextEdit(this);
    m_question->setObjectName(QStringLiteral("Question_memo"));
    m_question->setReadOnly(true);

    auto *fields = new QGridLayout;
    // Each label sits at the top of its cell, so the Question label stays level with the first
    // line of the tall memo. Its buddy is the field it names.
    auto addLabel = [&](const QString &text, QWidget *buddy, int row, int column) {
        auto *label = new QLabel(text, this);
        label->setBuddy(buddy);
        fields->addWidget(label, row, column, Qt::AlignTop);
    };
    addLabel(QStringLiteral("IP"), m_ip, 0, 0);
    fields->addWidget(m_ip, 0, 1);
    addLabel(QStringLiteral("Visits"), m_visits, 0, 2);
    fields->addWidget(m_visits, 0, 3);
    addLabel(QStringLiteral("Name"), m_name, 1, 0);
    fields->addWidget(m_name, 1, 1, 1, 3);
    addLabel(QStringLiteral("Email"), m_email, 2, 0);
    fields->addWidget(m_email, 2, 1, 1, 3);
    addLabel(QStringLiteral("Question"), m_question, 3, 0);
    fields->addWidget(m_question, 3, 1, 1, 3);
    // Column 1 takes three parts of spare width and column 3 takes one. Row 3, the question, takes
    // all spare height.
    fields->setColumnStretch(1, 3);
    fields->setColumnStretch(3, 1);
    fields->setRowStretch(3, 1);

    m_startChat = new QPushButton(QStringLiteral("Start chat"), this);
    m_startChat->setObjectName(QStringLiteral("startChatButton"));
    // Enter starts the chat. Close never becomes the default button when focused, so Enter does
    // not decline by accident.
    m_startChat->setDefault(true);
    m_close = new QPushButton(closeCaption(CountdownStart), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoDefault(false);
    connect(m_startChat, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_startChat);
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);

    resize(352, 232);

    m_timer->setObjectName(QStringLiteral("countdownTimer"));
    // The timer is only configured here. It first starts in showEvent, and setTickInterval may
    // change the interval before that.
    m_timer->setInterval(DefaultTickMs);
    connect(m_timer, &QTimer::timeout, this, &AcceptChatDialog::onCountdownTimer);
}

void AcceptChatDialog::fill(const Session &session)
{
    setFieldText(m_ip, session.Ip);
    setFieldText(m_visits, QString::number(session.Visits));
    const ChatRequest *request = session.Request.get();
    // Without a request, name and e-mail are cleared, so nothing from an earlier session stays in
    // them.
    setFieldText(m_name, request ? request->Name : QString());
    setFieldText(m_email, request ? request->Email : QString());
    // A question can be any length: the box lays out what a chat row would.
    m_question->setPlainText(request ? ChatMessageModel::shownPart(request->Question) : QString());
}

void AcceptChatDialog::setTickInterval(int ms)
{
    m_timer->setInterval(ms);
}

bool AcceptChatDialog::countdownRunning() const
{
    return m_timer->isActive();
}

bool AcceptChatDialog::run(const Session &session)
{
    fill(session);
    // True only for accept from Start chat. The Close button, the window's close button and the
    // countdown all reject.
    return exec() == QDialog::Accepted;
}

void AcceptChatDialog::showEvent(QShowEvent *event)
{
    // Every showing counts down from the start.
    m_count = CountdownStart;
    m_close->setText(closeCaption(m_count));
    m_timer->start();
    m_startChat->setFocus();
    // Centres the dialog on the primary screen's work area at every showing. Without a screen, the
    // dialog keeps its previous position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}

void AcceptChatDialog::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QDialog::hideEvent(event);
}

void AcceptChatDialog::onCountdownTimer()
{
    // The button shows the count, then the count drops: 15 down to 1 shows,
    // and the tick that reaches 0 closes the dialog unanswered.
    m_close->setText(closeCaption(m_count));
    --m_count;
    // The timer is stopped here as well as in hideEvent, so it stops even when this step is called
    // while the dialog is not shown.
    if (m_count <= 0) {
        m_timer->stop();
        reject();
    }
}
