#pragma once

#include <QColor>
#include <QtGlobal>

// The visitor tree's odd rows and the chat window's lines are painted in the
// system window colour made a little darker. The arithmetic works on an
// integer hue/luminance/saturation model in which each runs from 0 to 252 and
// every division truncates, so that the shades come out the same on every
// machine. Colour values are 0x00BBGGRR (red in the low byte); an HLS value
// packs the hue in the low byte, the luminance in the middle byte and the
// saturation in the high byte.

quint32 RGBToHLS(quint32 colour);
// Brings a hue back into 0..252 by one turn: below 0 gains 252, then above 252
// loses 252 (the callers never go further than one turn out).
int WrapHue(int hue);
int HueToComponent(int m1, int m2, int h);
// The colour of hls with its luminance multiplied by factor (rounded half to
// even, kept within 0..252).
quint32 ScaleLuminance(quint32 hls, double factor);

struct RowColours
{
    QColor first;  // luminance x 0.95: odd tree rows, the visitor's chat lines
    QColor second; // luminance x 0.9: the operator's chat lines
};

// Computed once at start-up from the system window colour; a change of the
// system colours shows at the next start.
RowColours alternativeRowColours(const QColor &windowColour);
