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
    field->setText(text);
    field->setCursorPosition(0);
}
