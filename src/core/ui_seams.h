#pragma once

#include <QString>
#include <QUrl>

// Seams between the program and the desktop, so that tests can see what
// would have been opened or asked without a desktop to do it.

// The caption of the program's message boxes and of its windows that carry
// the program's name.
inline const QString ApplicationCaption = QStringLiteral("Brightquill");

// Opens addresses with the desktop's handler (the default browser).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the address was refused or could not be opened.
    virtual bool open(const QUrl &url) = 0;
};

// Text from the service or a visitor is untrusted: only web addresses (and
// e-mail addresses where the caller allows them) are ever opened, never a
// local file or another scheme.
bool isOpenableWebAddress(const QUrl &url, bool allowMailto = false);

// QDesktopServices, behind the check above.
class DesktopUrlOpener final : public UrlOpener
{
public:
    explicit DesktopUrlOpener(bool allowMailto = false) : m_allowMailto(allowMailto) {}
    bool open(const QUrl &url) override;

private:
    bool m_allowMailto;
};

// Modal message boxes with plain text and one OK button, and the one
// question the program asks.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual void information(const QString &caption, const QString &text) = 0;
    virtual void error(const QString &caption, const QString &text) = 0;
    // Yes / No; true for Yes.
    virtual bool question(const QString &caption, const QString &text) = 0;
};
