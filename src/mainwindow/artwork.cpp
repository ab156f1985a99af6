#include "artwork.h"

// Placeholder pictures until the artwork is drawn.
namespace {
QPixmap blank(int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}
} // namespace

namespace Artwork {
QPixmap userIcon() { return blank(16); }
QPixmap userOfflineIcon() { return blank(16); }
QPixmap userInvisibleIcon() { return blank(16); }
QPixmap chatIcon() { return blank(16); }
QPixmap chatRequestIcon() { return blank(16); }
QPixmap chatRequestFreeIcon() { return blank(16); }
QPixmap pageIcon() { return blank(16); }
QImage badgeCell(int) { QImage i(16, 16, QImage::Format_RGB32); i.fill(Qt::white); return i; }
QPixmap toolbarPicture(int) { return blank(32); }
QPixmap popupButton(PopupButton, bool) { return blank(20); }
QIcon applicationIcon() { return QIcon(blank(32)); }
} // namespace Artwork
