#include "ui_seams.h"

#include "text_utils.h"

#include <QDesktopServices>

namespace {

// An address built from a visitor's fields (a page, a mailto: with the
// visitor's name and e-mail) may be tens of thousands of characters long;
// the box shows its start.
constexpr qsizetype MaxShownAddressCharacters = 300;

} // namespace

bool isOpenableWebAddress(const QUrl &url, bool allowMailto)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return allowMailto && scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

DesktopUrlOpener::DesktopUrlOpener(MessageBoxes &boxes, bool allowMailto, Launcher launcher)
    : m_boxes(boxes)
    , m_allowMailto(allowMailto)
    , m_launcher(launcher ? std::move(launcher) : Launcher(&QDesktopServices::openUrl))
{
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (!isOpenableWebAddress(url, m_allowMailto))
        return false;
    return launch(url, url.toDisplayString());
}

bool DesktopUrlOpener::openLocalFile(const QString &path)
{
    return launch(QUrl::fromLocalFile(path), path);
}

bool DesktopUrlOpener::launch(const QUrl &url, const QString &shown)
{
    if (m_launcher(url))
        return true;
    m_boxes.error(ApplicationCaption,
                  QStringLiteral("Could not open\n%1\n\nThe desktop has no program to open it (xdg-open).")
                      .arg(shownStart(shown, MaxShownAddressCharacters)));
    return false;
}
