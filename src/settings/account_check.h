#pragma once

#include <QString>

class QLineEdit;

// The checks that an account must pass before it is stored, shared by the
// first-run wizard and the settings dialog: the first failed check's message
// in the order the operator sees the fields, or empty text when the account
// can be stored. A script address, operator id or password made only of
// blanks counts as empty (it could never log in); the two passwords must
// match exactly, letter case included.
QString accountCheckError(const QString &serverName, const QString &operatorId, const QString &password,
                          const QString &confirmation);

// Makes the edit a password edit that shows "*" for each character typed.
void showAsPassword(QLineEdit *edit);

// Lets the edit take digits only, at most `maxDigits` of them (a count of
// seconds, a port): a sign or a letter cannot be typed. Text set by the
// program is not checked; what it stands for is checked where it is stored.
void acceptDigitsOnly(QLineEdit *edit, int maxDigits);
