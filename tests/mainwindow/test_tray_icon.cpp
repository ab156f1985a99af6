/*
 * Checks the tray icon picture code: SameRGB compares colours by their low three bytes, and
 * BlendBitmap mixes a source picture into a target at an offset, with a weight from 0 to 255 and
 * an optional key colour. trayIconImage builds the tray picture from a badge, a status and an
 * offline icon. Small helpers build one-row and filled RGB888 pictures so the expected pixels can
 * be worked out by hand. In the tests, status 1 shows the badge with pure white made transparent,
 * status 2 shows it faded, and the other statuses tried show the offline icon.
 */
#include "mainwindow/tray_icon.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

// 24-bit picture of one row from (r, g, b) triples.
QImage row(std::initializer_list<QColor> pixels)
{
    // RGB888, three bytes a pixel, the format BlendBitmap leaves both pictures in.
    QImage image(int(pixels.size()), 1, QImage::Format_RGB888);
    int x = 0;
    for (const QColor &c : pixels)
        image.setPixelColor(x++, 0, c);
    return image;
}

QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

TEST(TrayIcon, SameRGBComparesTheLowThreeBytes)
{
    EXPECT_TRUE(SameRGB(0x00123456, 0x00123456));
    // Only the high byte differs, and it is ignored.
    EXPECT_TRUE(SameRGB(0xFF123456, 0x00123456));
    EXPECT_FALSE(SameRGB(0x00123456, 0x00123457));
    EXPECT_FALSE(SameRGB(0x00FFFFFF, 0x00FFFFFE));
}

TEST(TrayIcon, BlendChangesTheTargetChannelByChannel)
{
    QImage source = row({QColor(200, 100, 0), QColor(127, 128, 254), QColor(10, 20, 30)});
    QImage target = row({QColor(0, 50, 255), QColor(0, 0, 0), QColor(90, 80, 70)});
    // A copy taken first, so the source can be checked as unchanged after the blend.
    const QImage sourceBefore = source.copy();

    BlendBitmap(source, target, 170, 0, 0, 0, false);
    // 200*170/255 = 133.3; (100*170 + 50*85)/255 = 83.3; 255*85/255 = 85.
    EXPECT_EQ(target.pixelColor(0, 0), QColor(133, 83, 85));
    EXPECT_EQ(source, sourceBefore) << "the source only lends its pixels";

    // On a black target only the source term remains: source times 1/255, rounded to nearest.
    QImage target1 = row({QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)});
    QImage source1 = row({QColor(127, 128, 254), QColor(255, 0, 0), QColor(0, 0, 0)});
    // alpha 1: 127/255 = 0.498 rounds down, 128/255 = 0.502 up, 254/255 up. An
    // exact half cannot arise: the sum is a whole number over the odd 255.
    BlendBitmap(source1, target1, 1, 0, 0, 0, false);
    EXPECT_EQ(target1.pixelColor(0, 0), QColor(0, 1, 1));
    // Red 255 times 1/255 is exactly 1; the zero channels stay 0.
    EXPECT_EQ(target1.pixelColor(1, 0), QColor(1, 0, 0));
}

TEST(TrayIcon, BlendAtTheEndsOfAlpha)
{
    QImage source = row({QColor(1, 2, 3), QColor(250, 251, 252)});
    QImage full = row({QColor(9, 9, 9), QColor(0, 0, 0)});
    // At 255 the target becomes the source exactly; at 0 below it stays as it was.
    BlendBitmap(source, full, 255, 0, 0, 0, false);
    EXPECT_EQ(full, row({QColor(1, 2, 3), QColor(250, 251, 252)}));

    QImage none = row({QColor(9, 9, 9), QColor(0, 0, 0)});
    BlendBitmap(source, none, 0, 0, 0, 0, false);
    EXPECT_EQ(none, row({QColor(9, 9, 9), QColor(0, 0, 0)}));

    // Out-of-range alphas act as the nearest end.
    QImage over = row({QColor(9, 9, 9), QColor(0, 0, 0)});
    BlendBitmap(source, over, 1000, 0, 0, 0, false);
    EXPECT_EQ(over, full);
    QImage under = row({QColor(9, 9, 9), QColor(0, 0, 0)});
    BlendBitmap(source, under, -5, 0, 0, 0, false);
    EXPECT_EQ(under, none);
}

TEST(TrayIcon, KeyColourPixelsOfTheTargetStay)
{
    QImage source = row({QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)});
    QImage target = row({QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 0, 0)});
    // The key is 0x00BBGGRR: 0x0000FF is red. The high byte is ignored.
    BlendBitmap(source, target, 255, 0, 0, 0xAB0000FF, true);
    // The red target pixels equal the key and keep their colour; the blue one takes the black
    // source.
    EXPECT_EQ(target, row({QColor(255, 0, 0), QColor(0, 0, 0), QColor(255, 0, 0)}));

    QImage unkeyed = row({QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 0, 0)});
    // With the key switch off the same key is ignored and every pixel takes the source.
    BlendBitmap(source, unkeyed, 255, 0, 0, 0x0000FF, false);
    EXPECT_EQ(unkeyed, row({QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)}));
}

struct OverlapCase
{
    const char *name;
    int x;
    int y;
    // A QRect() is empty and contains no point, so such cases expect the whole target to stay
    // white.
    QRect changed; // in target coordinates; empty for none
};

// Lets gtest print a failing case by its name.
void PrintTo(const OverlapCase &c, std::ostream *os) { *os << c.name; }

class BlendOverlap : public ::testing::TestWithParam<OverlapCase>
{
};

// A 4 x 3 black source and a 3 x 3 white target at (x, y) of the source: only
// the target pixels over the source turn black.
TEST_P(BlendOverlap, OnlyTheOverlapChanges)
{
    const OverlapCase &c = GetParam();
    SCOPED_TRACE(c.name);
    QImage source = filled(4, 3, Qt::black);
    QImage target = filled(3, 3, Qt::white);
    // Target pixel (tx, ty) lies over source pixel (tx + x, ty + y). For "right and down" (2, 1),
    // the 4 x 3 source covers tx < 2 and ty < 2, so QRect(0, 0, 2, 2) turns black.
    BlendBitmap(source, target, 255, c.x, c.y, 0, false);
    for (int ty = 0; ty < 3; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
            const QColor expected = c.changed.contains(tx, ty) ? Qt::black : Qt::white;
            EXPECT_EQ(target.pixelColor(tx, ty), expected) << tx << "," << ty;
        }
    }
}

// "far away" uses offsets near the int limits; adding a target coordinate of at most 2 still stays
// within int.
INSTANTIATE_TEST_SUITE_P(Offsets, BlendOverlap,
                         ::testing::Values(OverlapCase{"aligned", 0, 0, QRect(0, 0, 3, 3)},
                                           OverlapCase{"right and down", 2, 1, QRect(0, 0, 2, 2)},
                                           OverlapCase{"left and up", -1, -2, QRect(1, 2, 2, 1)},
                                           OverlapCase{"beyond the right edge", 4, 0, QRect()},
                                           OverlapCase{"above the top", 0, -3, QRect()},
                                           OverlapCase{"far away", -2000000000, 2000000000, QRect()}));

TEST(TrayIcon, BlendMakesBothPictures24Bit)
{
    QImage source(2, 2, QImage::Format_ARGB32);
    source.fill(Qt::black);
    QImage target(2, 2, QImage::Format_RGB32);
    target.fill(Qt::white);
    BlendBitmap(source, target, 255, 0, 0, 0, false);
    // Both pictures are converted in place, the source as well as the target.
    EXPECT_EQ(source.format(), QImage::Format_RGB888);
    EXPECT_EQ(target.format(), QImage::Format_RGB888);
    EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::black));

    QImage empty;
    // A null source picture leaves the target as it was.
    BlendBitmap(empty, target, 255, 0, 0, 0, false); // nothing to lend: no change, no crash
    EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::black));
}

// A 16 x 16 badge: white background, a dark square, one near-white pixel.
QImage sampleBadge()
{
    // An RGB32 badge: white background, a green square over 4..11 in both directions, near-white
    // at (8, 8), black at (9, 8).
    QImage badge(16, 16, QImage::Format_RGB32);
    badge.fill(Qt::white);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            badge.setPixelColor(x, y, QColor(46, 125, 50));
    badge.setPixelColor(8, 8, QColor(254, 254, 254));
    badge.setPixelColor(9, 8, QColor(0, 0, 0));
    return badge;
}

QImage sampleOfflineIcon()
{
    // Transparent with one grey pixel, unlike any badge, so a result can be told apart from the
    // badge.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    icon.setPixelColor(3, 3, QColor(128, 128, 128));
    return icon;
}

TEST(TrayIcon, OnlineShowsTheBadgeWithWhiteTransparent)
{
    const QImage badge = sampleBadge();
    const QImage tray = trayIconImage(badge, 1, sampleOfflineIcon());
    ASSERT_EQ(tray.size(), QSize(16, 16));
    EXPECT_EQ(tray.format(), QImage::Format_ARGB32);
    // Pure white badge pixels come out with alpha 0; every other pixel keeps its colour exactly.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor b = badge.pixelColor(x, y);
            if (b == QColor(Qt::white))
                EXPECT_EQ(tray.pixelColor(x, y).alpha(), 0) << x << "," << y;
            else
                EXPECT_EQ(tray.pixelColor(x, y), b) << x << "," << y;
        }
    }
}

TEST(TrayIcon, InvisibleFadesEveryChannelToTwoThirdsPlus85)
{
    const QImage badge = sampleBadge();
    const QImage tray = trayIconImage(badge, 2, sampleOfflineIcon());
    // 46 -> 30.67 + 85 = 115.67 -> 116; 125 -> 168.33 -> 168; 50 -> 118.33 -> 118.
    EXPECT_EQ(tray.pixelColor(5, 5), QColor(116, 168, 118));
    // Black fades to 0 times 2/3 plus 85, which is 85.
    EXPECT_EQ(tray.pixelColor(9, 8), QColor(85, 85, 85));
    // Almost white stays visible (254 -> 254.33 -> 254); pure white stays transparent.
    EXPECT_EQ(tray.pixelColor(8, 8), QColor(254, 254, 254));
    EXPECT_EQ(tray.pixelColor(0, 0).alpha(), 0);
    // Every drawn pixel gets lighter (or stays, at the very top), none turns transparent.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor b = badge.pixelColor(x, y);
            if (b == QColor(Qt::white))
                continue;
            const QColor t = tray.pixelColor(x, y);
            EXPECT_EQ(t.alpha(), 255);
            EXPECT_GE(t.red(), b.red());
            EXPECT_GE(t.green(), b.green());
            EXPECT_GE(t.blue(), b.blue());
        }
    }
}

TEST(TrayIcon, OfflineAndUnknownStatusesShowTheOfflineIcon)
{
    const QImage offline = sampleOfflineIcon();
    // 0, 3, -1 and 42 all give the offline icon, converted to ARGB32.
    for (const int status : {0, 3, -1, 42}) {
        SCOPED_TRACE(status);
        const QImage tray = trayIconImage(sampleBadge(), status, offline);
        EXPECT_EQ(tray, offline.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(TrayIcon, BadgeShapesOtherThan16)
{
    // No badge: nothing to show, a fully transparent 16 x 16 picture.
    const QImage blank = trayIconImage(QImage(), 1, sampleOfflineIcon());
    ASSERT_EQ(blank.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(blank.pixelColor(x, y).alpha(), 0);

    // A larger badge keeps its own pixels beyond the 16 x 16 corner, unfaded.
    QImage wide(20, 16, QImage::Format_RGB32);
    // A black 20 x 16 badge under status 2: column 15 fades to 85 while column 16 keeps 0, so the
    // fade covers only the first 16 columns.
    wide.fill(QColor(0, 0, 0));
    const QImage tray = trayIconImage(wide, 2, sampleOfflineIcon());
    ASSERT_EQ(tray.size(), QSize(20, 16));
    EXPECT_EQ(tray.pixelColor(15, 0), QColor(85, 85, 85));
    EXPECT_EQ(tray.pixelColor(16, 0), QColor(0, 0, 0));
}

} // namespace
