#include "read_only_fields.h"

#include <QLineEdit>

QLineEdit *readOnlyField(const char *objectName, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setReadOnly(true);
    return field;
}

void setFieldText(QLineEdit *field, const QString &text)
{
    // Every poll of a chat fills the fields again, mostly with what they
    // show: setting a text repaints the field and moves its cursor, which
    // would also drop what the operator has selected in it.
    if (field->text() == text)
        return;
    field->setText(text);
    field->setCursorPosition(0);
}
