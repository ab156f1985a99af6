#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// Shows one message chosen by its caller, as plain text on one line, in the
// label "error_label"; "Close" closes it.
class ErrorForm : public QDialog
{
    Q_OBJECT

public:
    explicit ErrorForm(QWidget *parent = nullptr);
    ~ErrorForm() override;

    void setMessage(const QString &text);
    QString message() const;

    // Sets the message and shows the box modally until it is closed.
    void showMessage(const QString &text);

private:
    QLabel *m_errorLabel = nullptr;
};
