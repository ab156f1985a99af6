#include "ui_seams.h"

#include <QDesktopServices>

bool isOpenableWebAddress(const QUrl &url, bool allowMailto)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return allowMailto && scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (!isOpenableWebAddress(url, m_allowMailto))
        return false;
    return QDesktopServices::openUrl(url);
}
