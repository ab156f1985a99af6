#include "mainwindow/row_colours.h"

#include <gtest/gtest.h>

namespace {

quint32 rgb(int r, int g, int b) { return quint32(r) | quint32(g) << 8 | quint32(b) << 16; }
quint32 hls(int h, int l, int s) { return quint32(h) | quint32(l) << 8 | quint32(s) << 16; }

struct ColourCase
{
    const char *name;
    quint32 colour;    // 0x00BBGGRR
    quint32 hls;       // hue low, luminance middle, saturation high
    quint32 first;     // luminance x 0.95
    quint32 second;    // luminance x 0.9
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

// Worked through by hand from the integer model (truncating divisions).
const ColourCase ColourCases[] = {
    {"white", rgb(255, 255, 255), hls(168, 252, 0), rgb(241, 241, 241), rgb(229, 229, 229)},
    {"black", rgb(0, 0, 0), hls(168, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)},
    {"grey", rgb(128, 128, 128), hls(168, 126, 0), rgb(121, 121, 121), rgb(114, 114, 114)},
    // 30 x 0.95 = 28.5 goes to the even 28 (rounding half away would give 29).
    {"dark grey, half to even", rgb(30, 30, 30), hls(168, 30, 0), rgb(28, 28, 28), rgb(27, 27, 27)},
    {"classic dialog grey", rgb(212, 208, 200), hls(28, 204, 31), rgb(203, 198, 189), rgb(194, 189, 178)},
    {"saturated red", rgb(255, 0, 0), hls(0, 126, 252), rgb(243, 0, 0), rgb(229, 0, 0)},
    {"pure blue", rgb(0, 0, 255), hls(168, 126, 252), rgb(0, 0, 243), rgb(0, 0, 229)},
    {"pale blue", rgb(220, 235, 250), hls(147, 232, 189), rgb(198, 223, 247), rgb(179, 211, 244)},
    {"green", rgb(10, 200, 20), hls(86, 104, 228), rgb(9, 191, 18), rgb(9, 181, 17)},
    // Red is the largest and blue above green: the hue comes out negative and wraps.
    {"pink, negative hue wraps", rgb(255, 0, 128), hls(231, 126, 252), rgb(243, 0, 121), rgb(229, 0, 114)},
    // Hue 250: the red component is looked up at 250 + 84, past the end of the circle.
    {"crimson, hue past the end", rgb(200, 30, 40), hls(250, 114, 186), rgb(190, 28, 36), rgb(181, 27, 34)},
    {"near grey, small saturation", rgb(30, 30, 31), hls(168, 30, 4), rgb(28, 28, 28), rgb(27, 27, 27)},
};

class RowColourTable : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(RowColourTable, HlsAndBothShades)
{
    const ColourCase &c = GetParam();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RGBToHLS(c.colour), c.hls);
    EXPECT_EQ(ScaleLuminance(c.hls, 0.95), c.first);
    EXPECT_EQ(ScaleLuminance(c.hls, 0.9), c.second);

    const QColor window(int(c.colour & 0xFF), int(c.colour >> 8 & 0xFF), int(c.colour >> 16 & 0xFF));
    const RowColours shades = alternativeRowColours(window);
    EXPECT_EQ(shades.first, QColor(int(c.first & 0xFF), int(c.first >> 8 & 0xFF), int(c.first >> 16 & 0xFF)));
    EXPECT_EQ(shades.second, QColor(int(c.second & 0xFF), int(c.second >> 8 & 0xFF), int(c.second >> 16 & 0xFF)));
}

INSTANTIATE_TEST_SUITE_P(Colours, RowColourTable, ::testing::ValuesIn(ColourCases));

TEST(RowColours, WhiteWindowGivesTheTwoGreys)
{
    const RowColours shades = alternativeRowColours(Qt::white);
    EXPECT_EQ(shades.first, QColor(241, 241, 241));
    EXPECT_EQ(shades.second, QColor(229, 229, 229));
}

TEST(RowColours, WrapHueTurnsOnce)
{
    EXPECT_EQ(WrapHue(0), 0);
    EXPECT_EQ(WrapHue(252), 252);
    EXPECT_EQ(WrapHue(-1), 251);
    EXPECT_EQ(WrapHue(-84), 168);
    EXPECT_EQ(WrapHue(253), 1);
    EXPECT_EQ(WrapHue(334), 82);
}

TEST(RowColours, HueToComponentRampsAndPlateaus)
{
    // m1 0, m2 240: rising sixth, plateau, falling sixth, floor.
    EXPECT_EQ(HueToComponent(0, 240, 0), 0);
    EXPECT_EQ(HueToComponent(0, 240, 21), 120);   // (240 * 21 + 21) / 42
    EXPECT_EQ(HueToComponent(0, 240, 41), 234);   // (240 * 41 + 21) / 42 = 234.8
    EXPECT_EQ(HueToComponent(0, 240, 42), 240);
    EXPECT_EQ(HueToComponent(0, 240, 125), 240);
    EXPECT_EQ(HueToComponent(0, 240, 126), 240);  // (240 * 42 + 21) / 42
    EXPECT_EQ(HueToComponent(0, 240, 147), 120);
    EXPECT_EQ(HueToComponent(0, 240, 168), 0);
    EXPECT_EQ(HueToComponent(10, 240, 200), 10);
    EXPECT_EQ(HueToComponent(0, 240, 336), 240);  // wraps to 84
    EXPECT_EQ(HueToComponent(0, 240, -84), 0);    // wraps to 168
}

TEST(RowColours, LuminanceStaysInRangeForAnyFactor)
{
    // A factor that would push the luminance past either end is held at it.
    EXPECT_EQ(ScaleLuminance(hls(168, 252, 0), 2.0), rgb(255, 255, 255));
    EXPECT_EQ(ScaleLuminance(hls(168, 200, 0), -1.0), rgb(0, 0, 0));
    EXPECT_EQ(ScaleLuminance(hls(0, 200, 252), 1.5), rgb(255, 255, 255));
    EXPECT_EQ(ScaleLuminance(hls(168, 126, 0), std::numeric_limits<double>::quiet_NaN()), rgb(127, 127, 127));
}

} // namespace
