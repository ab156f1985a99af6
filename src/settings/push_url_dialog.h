#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Asks for the address of a web page to push into a visitor's browser.
// Accepted by "Ok" (also the Enter key), rejected by "Cancel" or a close;
// the address is passed on exactly as typed. The edit is named "urlEdit".
class PushUrlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PushUrlDialog(QWidget *parent = nullptr);
    ~PushUrlDialog() override;

    QString url() const;
    void setUrl(const QString &url);

    void setVisible(bool visible) override;

private:
    QLineEdit *m_edit = nullptr;
};
