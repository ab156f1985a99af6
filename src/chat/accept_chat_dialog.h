#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class Session;

// The dialog that offers a visitor's chat request to the operator: who is
// asking, and "Start chat" or "Close" with a countdown that closes it
// unanswered after 15 seconds. One instance serves the whole run; every
// showing starts a fresh countdown. It reads no session itself: callers fill
// it, run it, and look their session up again afterwards.
class AcceptChatDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int CountdownStart = 15;
    static constexpr int DefaultTickMs = 1000;

    explicit AcceptChatDialog(QWidget *parent = nullptr);

    // The session's IP address and visits, and its request's name, e-mail
    // and question. A session without a request leaves those three empty.
    void fill(const Session &session);
    // fill(), then the dialog modally: true only for "Start chat".
    bool run(const Session &session);

    // The countdown's tick (tests shorten it).
    void setTickInterval(int ms);
    int count() const { return m_count; }
    bool countdownRunning() const;
    // One countdown step (the timer's tick).
    void onCountdownTimer();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLineEdit *m_ip = nullptr;             // Ip_label
    QLineEdit *m_visits = nullptr;         // visits_label
    QLineEdit *m_name = nullptr;           // Name_label
    QLineEdit *m_email = nullptr;          // Email_label
    QPlainTextEdit *m_question = nullptr;  // Question_memo
    QPushButton *m_startChat = nullptr;
    QPushButton *m_close = nullptr;
    QTimer *m_timer = nullptr;
    int m_count = CountdownStart;
};
