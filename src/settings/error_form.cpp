/*
 * Builds a fixed-size message box: a group holding a centred plain-text label, and a Close button
 * that accepts. showMessage sets the text, brings the box to the front and runs it modally through
 * exec().
 */
#include "error_form.h"

#include "core/ui_seams.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ErrorForm::ErrorForm(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(ApplicationCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *group = new QGroupBox(QStringLiteral(" Error "), this);
    m_errorLabel = new QLabel(group);
    m_errorLabel->setObjectName(QStringLiteral("error_label"));
    // Messages may quote what the service or a visitor sent: never markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(false);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    // Fixed at 225 by 45 with wrapping off, so a message wider than the label is not wrapped onto
    // a second line.
    m_errorLabel->setFixedSize(225, 45);

    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(8, 0, 8, 2);
    groupLayout->addWidget(m_errorLabel, 0, Qt::AlignCenter);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    // Group and button layout must fit this fixed 273 by 118 size.
    setFixedSize(273, 118);
}

ErrorForm::~ErrorForm() = default;

void ErrorForm::setMessage(const QString &text)
{
    m_errorLabel->setText(text);
}

QString ErrorForm::message() const
{
    return m_errorLabel->text();
}

void ErrorForm::showMessage(const QString &text)
{
    setMessage(text);
    raise();
    // Blocks in a nested event loop until Close or the close box ends the dialog; the result of
    // exec() is dropped.
    exec();
}
