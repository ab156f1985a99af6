#pragma once

class QLineEdit;
class QString;
class QWidget;

// The read-only one-line fields of the chat windows and the acceptance
// dialog: visitors' details, shown as plain text from their start.

// A read-only field with this object name.
QLineEdit *readOnlyField(const char *objectName, QWidget *parent);
// Sets the text and shows its beginning (a long address shows its start).
void setFieldText(QLineEdit *field, const QString &text);
