/*
 * Shows modal message boxes for the MessageBoxes interface: each method passes its icon and
 * buttons to run, which opens a box over m_owner and returns the button that closed it.
 */
#include "message_boxes.h"

#include <QMessageBox>

namespace {

int run(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text,
        QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    // Plain text, so any markup in the given texts is shown as typed.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

} // namespace

void WidgetMessageBoxes::information(const QString &caption, const QString &text)
{
    run(m_owner, QMessageBox::Information, caption, text, QMessageBox::Ok);
}

void WidgetMessageBoxes::error(const QString &caption, const QString &text)
{
    run(m_owner, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

bool WidgetMessageBoxes::question(const QString &caption, const QString &text)
{
    return run(m_owner, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}
