#pragma once

#include <QImage>
#include <QtGlobal>

// The tray icon's picture: the visitor-count badge, drawn as the operator
// status asks. Colour values are 0x00BBGGRR (red in the low byte).

// True when the red, green and blue bytes (the low three bytes) are equal.
bool SameRGB(quint32 a, quint32 b);

// Lays `target` over `source` with its top-left corner at (x, y) of the
// source and, over the rectangle where the two overlap, replaces each target
// pixel, channel by channel, with
//     source * alpha/255 + target * (1 - alpha/255)
// rounded to the nearest integer, halves to even. It is the TARGET that
// changes; the source only lends its pixels. With useKey set, target pixels
// whose colour is the key colour stay as they are. Both pictures are
// converted to 24 bits per pixel first (in place). An alpha outside 0..255 is
// taken as the nearest end of that range.
void BlendBitmap(QImage &source, QImage &target, int alpha, int x, int y, quint32 key, bool useKey);

// The tray picture for a 16 x 16 badge (ARGB32; pure white pixels are
// transparent):
//   1 (Online)    the badge unchanged;
//   2 (Invisible) the badge faded towards white: each channel two thirds of
//                 the badge's value plus 85;
//   0 (Offline)   the offline icon;
//   any other status, the offline icon as well: a status the program does not
//   know is shown as "not online" rather than as an invisible tray entry.
// A null badge reads as a blank (all white, so fully transparent) one.
QImage trayIconImage(const QImage &badge, int operatorStatus, const QImage &offlineIcon);
