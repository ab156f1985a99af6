/*
 * Implements the account checks and two edit helpers. accountCheckError tests the fields in their
 * on-screen order and returns the message of the first one that fails, or empty text. The helpers
 * only configure the given edit.
 */
#include "account_check.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

QString accountCheckError(const QString &serverName, const QString &operatorId, const QString &password,
                          const QString &confirmation)
{
    if (isBlank(serverName))
        return QStringLiteral("ServerName is empty");
    if (isBlank(operatorId))
        return QStringLiteral("OperatorId is empty");
    if (isBlank(password))
        return QStringLiteral("Password is empty");
    if (password != confirmation)
        return QStringLiteral("Entered passwords do not match each other");
    return {};
}

void showAsPassword(QLineEdit *edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*' per character
}

void acceptDigitsOnly(QLineEdit *edit, int maxDigits)
{
    // For 5 this is "[0-9]{0,5}", so empty text is still acceptable; the validator is parented to
    // the edit and freed with it.
    const QRegularExpression digits(QStringLiteral("[0-9]{0,%1}").arg(maxDigits));
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
}
