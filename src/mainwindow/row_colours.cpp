/*
 * Turns a window colour into the integer hue/luminance/saturation model and back with its
 * luminance scaled, giving the two darker row shades. alternativeRowColours packs the QColor into
 * a colour value, RGBToHLS converts it, and ScaleLuminance rebuilds a colour value through
 * HueToComponent, which relies on WrapHue for hues one turn out of range.
 */
#include "row_colours.h"

#include <algorithm>
#include <cmath>

namespace {

// Top of all three ranges; 252 divides evenly by 2, 3, 6 and 12, the fractions the arithmetic
// below uses.
constexpr int HlsMax = 252;
constexpr int RgbMax = 255;

int redOf(quint32 c) { return int(c & 0xFF); }
int greenOf(quint32 c) { return int((c >> 8) & 0xFF); }
int blueOf(quint32 c) { return int((c >> 16) & 0xFF); }

quint32 pack(int low, int middle, int high)
{
    return quint32(low & 0xFF) | (quint32(middle & 0xFF) << 8) | (quint32(high & 0xFF) << 16);
}

quint32 toColourValue(const QColor &c)
{
    const QRgb rgb = c.rgb();
    return pack(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QColor fromColourValue(quint32 c)
{
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

} // namespace

int WrapHue(int hue)
{
    if (hue < 0)
        hue += HlsMax;
    if (hue > HlsMax)
        hue -= HlsMax;
    return hue;
}

quint32 RGBToHLS(quint32 colour)
{
    const int r = redOf(colour);
    const int g = greenOf(colour);
    const int b = blueOf(colour);
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});

    // Luminance is the mean of the brightest and dimmest channel mapped onto 0..252, rounded: for
    // (240, 240, 240), (480 * 252 + 255) / 510 gives 237.
    const int l = ((max + min) * HlsMax + RgbMax) / (2 * RgbMax);
    if (max == min)
        return pack(HlsMax * 2 / 3, l, 0); // grey: no saturation, hue 168 by convention

    const int d = max - min;
    const int s = max + min;
    // Saturation is the spread over the sum in the darker half and over what the sum leaves of 510
    // in the lighter half: pure red has luminance 126 and saturation (255 * 252 + 127) / 255 =
    // 252.
    const int sat = l <= HlsMax / 2 ? (d * HlsMax + s / 2) / s
                                    : (d * HlsMax + (2 * RgbMax - s) / 2) / (2 * RgbMax - s);

    const int sixth = HlsMax / 6; // 42
    const int rd = ((max - r) * sixth + d / 2) / d;
    const int gd = ((max - g) * sixth + d / 2) / d;
    const int bd = ((max - b) * sixth + d / 2) / d;

    int hue;
    // The brightest channel picks the third of the circle; for pure red gd and bd are both 42, so
    // the hue is 0, while blue above green gives a negative hue for WrapHue to bring back.
    if (r == max)
        hue = bd - gd;
    else if (g == max)
        hue = HlsMax / 3 + rd - bd;
    else
        hue = HlsMax * 2 / 3 + gd - rd;
    return pack(WrapHue(hue), l, sat);
}

int HueToComponent(int m1, int m2, int h)
{
    h = WrapHue(h);
    if (h < HlsMax / 6)
        return m1 + ((m2 - m1) * h + HlsMax / 12) / (HlsMax / 6);
    if (h < HlsMax / 2)
        return m2;
    if (h < HlsMax * 2 / 3)
        return m1 + ((m2 - m1) * (HlsMax * 2 / 3 - h) + HlsMax / 12) / (HlsMax / 6);
    return m1;
}

quint32 ScaleLuminance(quint32 hls, double factor)
{
    const int hue = int(hls & 0xFF);
    const int lum = int((hls >> 8) & 0xFF);
    const int sat = int((hls >> 16) & 0xFF);

    // Kept within the model's range: a factor above 1 or below 0 (or not a
    // number) must not push a channel outside 0..255.
    double scaled = lum * factor;
    if (!std::isfinite(scaled))
        scaled = lum;
    const int l = int(std::nearbyint(std::clamp(scaled, 0.0, double(HlsMax))));

    // A grey only rescales its luminance to 0..255: a (240, 240, 240) window has luminance 237,
    // scaled to 225 and 213, which come out as 227 and 215.
    if (sat == 0) {
        const int grey = l * RgbMax / HlsMax;
        return pack(grey, grey, grey);
    }

    const int m2 = l <= HlsMax / 2 ? (l * (HlsMax + sat) + HlsMax / 2) / HlsMax
                                   : l + sat - (l * sat + HlsMax / 2) / HlsMax;
    const int m1 = 2 * l - m2;
    const auto channel = [](int value) {
        return std::clamp((value * RgbMax + HlsMax / 2) / HlsMax, 0, RgbMax);
    };
    return pack(channel(HueToComponent(m1, m2, hue + HlsMax / 3)),
                channel(HueToComponent(m1, m2, hue)),
                channel(HueToComponent(m1, m2, hue - HlsMax / 3)));
}

RowColours alternativeRowColours(const QColor &windowColour)
{
    const quint32 hls = RGBToHLS(toColourValue(windowColour));
    return {fromColourValue(ScaleLuminance(hls, 0.95)), fromColourValue(ScaleLuminance(hls, 0.9))};
}
