#pragma once

#include <QString>
#include <QUrl>

#include <functional>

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

class MessageBoxes;

// QDesktopServices, behind the check above. When the desktop cannot open an
// address (on Linux: no xdg-open), the operator is told which address in an
// error box, instead of the link doing nothing.
class DesktopUrlOpener final : public UrlOpener
{
public:
    // Hands an address to the desktop; true when it was taken. Tests replace
    // QDesktopServices::openUrl with one of their own.
    using Launcher = std::function<bool(const QUrl &url)>;

    explicit DesktopUrlOpener(MessageBoxes &boxes, bool allowMailto = false, Launcher launcher = {});
    bool open(const QUrl &url) override;
    // One of the program's own files (a help page): no check of the scheme.
    bool openLocalFile(const QString &path);

private:
    bool launch(const QUrl &url, const QString &shown);

    MessageBoxes &m_boxes;
    bool m_allowMailto;
    Launcher m_launcher;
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
