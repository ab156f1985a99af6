/*
 * Asks for one web address in a small dialog with a preset edit and Ok and Cancel buttons. Ok is
 * the default button, so Enter accepts. url() and setUrl() read and write the edit directly, and
 * setVisible() moves the cursor after the text at every showing.
 */
#include "push_url_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PushUrlDialog::PushUrlDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Push url to user"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);

    auto *label = new QLabel(QStringLiteral("Push web page to user"), this);
    // The edit starts with the scheme, so the operator types only the rest of the address.
    m_edit = new QLineEdit(QStringLiteral("http://"), this);
    m_edit->setObjectName(QStringLiteral("urlEdit"));
    label->setBuddy(m_edit);

    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Grows the size hint to a minimum size and never shrinks it.
    resize(sizeHint().expandedTo(QSize(300, 113)));
}

PushUrlDialog::~PushUrlDialog() = default;

QString PushUrlDialog::url() const
{
    return m_edit->text();
}

void PushUrlDialog::setUrl(const QString &url)
{
    m_edit->setText(url);
}

void PushUrlDialog::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (!visible)
        return;
    // The operator types the address straight away, after the preset scheme.
    // Done after the dialog's own first focus, which would select the preset.
    m_edit->setFocus();
    m_edit->deselect();
    m_edit->end(false);
}
