#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The program's pictures, drawn in code so that they are crisp at every
// scale and need no image files. Every picture is made once, on first use,
// and cached for the life of the application object (so repeated calls share
// one pixmap: equal cacheKey()). GUI thread only; a QGuiApplication must exist.
namespace Artwork {

// 16 x 16 status and row pictures.
QPixmap userIcon();            // a visitor; also the Online status
QPixmap userOfflineIcon();     // the Offline status; a visitor who left
QPixmap userInvisibleIcon();   // the Invisible status
QPixmap chatIcon();            // a visitor in a chat
QPixmap chatRequestIcon();     // a visitor asking for a chat (blink phase 0)
QPixmap chatRequestFreeIcon(); // the same, blink phase 1
QPixmap pageIcon();            // a page row

// The visitor-count badge: cell n (0 to 99) shows a visitor figure with the
// number n, cell 100 an infinity sign. 16 x 16, pure white (0xFFFFFF) where
// nothing is drawn, so that the tray icon can treat white as transparent.
// Any n above 100 gives the infinity cell, so a visitor count can be passed
// as it is; a negative n gives cell 0.
QImage badgeCell(int n);

// The toolbar's 32 x 32 pictures, by the button's picture index (0, 2, 3,
// 5, 6, 8, 10: Refresh, Initiate a chat, Push HTML, Standard view, Advanced
// view, Settings, About); a null pixmap for any other index.
QPixmap toolbarPicture(int pictureIndex);

// The chat-request popup's 20 x 20 buttons, plain or under the pointer.
enum class PopupButton { Accept, Question, Decline };
QPixmap popupButton(PopupButton button, bool highlighted);

QIcon applicationIcon();

} // namespace Artwork
