/*
 * Checks the pixmaps and icons that the artwork module draws. Each icon, toolbar picture and popup
 * button must be a square of its stated size with an alpha channel, must be partly drawn and
 * partly transparent, and must be the same cached pixmap on every call. Pictures that mean
 * different things must differ. The tray's badge cells are checked apart from these: they are
 * opaque 16x16 images, white only in the background, different for each number from 0 to 100, and
 * numbers outside that range draw as the nearest end.
 */
#include "mainwindow/artwork.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Artwork;

bool isPureWhite(const QImage &image, int x, int y)
{
    // The alpha byte is masked off, so only the colour decides: a pixel counts as white whatever
    // its alpha.
    return (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
}

int drawnPixels(const QPixmap &pixmap)
{
    // The image is converted to ARGB32 first, so qAlpha reads a real alpha value whatever the
    // pixmap's own format is.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// A picture's label for SCOPED_TRACE, a factory that returns it, and its expected edge length in
// pixels.
struct Named
{
    const char *name;
    std::function<QPixmap()> make;
    int size;
};

std::vector<Named> allPixmaps()
{
    std::vector<Named> list = {
        {"user", userIcon, 16},
        {"user offline", userOfflineIcon, 16},
        {"user invisible", userInvisibleIcon, 16},
        {"chat", chatIcon, 16},
        {"chat request", chatRequestIcon, 16},
        {"chat request free", chatRequestFreeIcon, 16},
        {"page", pageIcon, 16},
    };
    // These are the toolbar indexes that have pictures; ToolbarHasPicturesOnlyForItsButtons checks
    // that the indexes in the gaps give null pixmaps.
    for (const int index : {0, 2, 3, 5, 6, 8, 10})
        list.push_back({"toolbar", [index] { return toolbarPicture(index); }, 32});
    // There are three buttons, each plain and highlighted, which gives six 20-pixel entries.
    for (const PopupButton button : {PopupButton::Accept, PopupButton::Question, PopupButton::Decline}) {
        for (const bool highlighted : {false, true})
            list.push_back({"popup button", [=] { return popupButton(button, highlighted); }, 20});
    }
    return list;
}

TEST(Artwork, EveryPictureHasItsSizeAndIsDrawnOnTransparent)
{
    for (const Named &picture : allPixmaps()) {
        SCOPED_TRACE(picture.name);
        const QPixmap pixmap = picture.make();
        EXPECT_EQ(pixmap.size(), QSize(picture.size, picture.size));
        EXPECT_TRUE(pixmap.hasAlphaChannel());
        const int drawn = drawnPixels(pixmap);
        // For a 16x16 icon, more than 51 of its 256 pixels must be drawn, and fewer than 256, so
        // at least one pixel stays transparent.
        EXPECT_GT(drawn, picture.size * picture.size / 5) << "too little drawn";
        EXPECT_LT(drawn, picture.size * picture.size) << "no transparent surround";
    }
}

TEST(Artwork, PicturesAreCachedOnce)
{
    for (const Named &picture : allPixmaps()) {
        SCOPED_TRACE(picture.name);
        // Equal cache keys mean that both calls give the same pixmap data, so the picture is drawn
        // once and then reused.
        EXPECT_EQ(picture.make().cacheKey(), picture.make().cacheKey());
    }
    EXPECT_EQ(badgeCell(7).cacheKey(), badgeCell(7).cacheKey());
    EXPECT_EQ(applicationIcon().cacheKey(), applicationIcon().cacheKey());
}

TEST(Artwork, PicturesThatMeanDifferentThingsDiffer)
{
    // The pictures are compared as images, because two pixmaps with equal pixels can still have
    // different cache keys.
    const auto same = [](const QPixmap &a, const QPixmap &b) { return a.toImage() == b.toImage(); };
    EXPECT_FALSE(same(userIcon(), userOfflineIcon()));
    EXPECT_FALSE(same(userIcon(), userInvisibleIcon()));
    EXPECT_FALSE(same(userOfflineIcon(), userInvisibleIcon()));
    EXPECT_FALSE(same(chatRequestIcon(), chatRequestFreeIcon())); // the blink shows
    EXPECT_FALSE(same(chatIcon(), chatRequestIcon()));
    for (const PopupButton button : {PopupButton::Accept, PopupButton::Question, PopupButton::Decline})
        EXPECT_FALSE(same(popupButton(button, false), popupButton(button, true)));
    EXPECT_FALSE(same(popupButton(PopupButton::Accept, false), popupButton(PopupButton::Decline, false)));
    const int indexes[] = {0, 2, 3, 5, 6, 8, 10};
    for (const int a : indexes) {
        for (const int b : indexes) {
            if (a < b) {
                // The a < b test compares each pair of toolbar pictures only once.
                EXPECT_FALSE(same(toolbarPicture(a), toolbarPicture(b))) << a << " " << b;
            }
        }
    }
}

TEST(Artwork, ToolbarHasPicturesOnlyForItsButtons)
{
    for (const int index : {-1, 1, 4, 7, 9, 11, 100})
        EXPECT_TRUE(toolbarPicture(index).isNull()) << index;
}

TEST(Artwork, ApplicationIconComesInTheUsualSizes)
{
    const QIcon icon = applicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    // More than half of the 1024 pixels of the 32-pixel form must be drawn.
    EXPECT_GT(drawnPixels(icon.pixmap(32)), 32 * 32 / 2);
}

TEST(Artwork, BadgeCellsAreWhiteOutsideTheDrawingAndNeverInside)
{
    for (int n = 0; n <= 100; ++n) {
        SCOPED_TRACE(n);
        const QImage cell = badgeCell(n);
        ASSERT_EQ(cell.size(), QSize(16, 16));
        // The cell has no alpha channel, so pure white is what marks its background.
        ASSERT_FALSE(cell.hasAlphaChannel());
        // The corners above the figure's shoulders are background.
        EXPECT_TRUE(isPureWhite(cell, 0, 0));
        EXPECT_TRUE(isPureWhite(cell, 15, 0));
        EXPECT_TRUE(isPureWhite(cell, 1, 3));
        // The body carrying the number is solid: no pixel of it may turn
        // transparent in the tray.
        for (int y = 7; y < 16; ++y)
            for (int x = 3; x < 13; ++x)
                EXPECT_FALSE(isPureWhite(cell, x, y)) << x << "," << y;
        EXPECT_FALSE(isPureWhite(cell, 8, 2)) << "the head";
    }
}

TEST(Artwork, EveryBadgeCellIsDifferent)
{
    std::vector<QImage> cells;
    for (int n = 0; n <= 100; ++n)
        cells.push_back(badgeCell(n));
    for (int a = 0; a <= 100; ++a)
        for (int b = a + 1; b <= 100; ++b)
            EXPECT_NE(cells[a], cells[b]) << a << " and " << b;
}

TEST(Artwork, TwoDigitBadgesAreMadeOfTheirDigits)
{
    // The tens digit fills the left half and the units digit the right, so a
    // number reads the same whatever its other digit is.
    const auto half = [](int n, int left) { return badgeCell(n).copy(left, 6, 8, 10); };
    EXPECT_EQ(half(23, 0), half(27, 0));
    EXPECT_NE(half(23, 0), half(33, 0));
    EXPECT_EQ(half(23, 8), half(53, 8));
    EXPECT_NE(half(23, 8), half(24, 8));
}

TEST(Artwork, BadgeNumbersOutOfRangeUseTheEnds)
{
    // Numbers below 0 draw as 0 and numbers above 100 draw as 100.
    EXPECT_EQ(badgeCell(-5), badgeCell(0));
    EXPECT_EQ(badgeCell(101), badgeCell(100));
    EXPECT_EQ(badgeCell(1000000), badgeCell(100));
}

} // namespace
