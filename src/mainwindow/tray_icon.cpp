#include "tray_icon.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr quint32 White = 0xFFFFFF;
constexpr int BadgeSize = 16;

quint32 colourValue(const uchar *rgb)
{
    return quint32(rgb[0]) | (quint32(rgb[1]) << 8) | (quint32(rgb[2]) << 16);
}

// numerator / denominator rounded to the nearest integer, halves to even;
// both non-negative, denominator positive.
int roundHalfEven(qint64 numerator, qint64 denominator)
{
    qint64 quotient = numerator / denominator;
    const qint64 twiceRemainder = 2 * (numerator % denominator);
    if (twiceRemainder > denominator || (twiceRemainder == denominator && quotient % 2 != 0))
        ++quotient;
    return int(quotient);
}

// Exact in integers: source*a/255 + target*(255-a)/255 as one fraction, so no
// floating-point error can tip a value across a rounding boundary.
int blendChannel(int source, int target, int alpha)
{
    return roundHalfEven(qint64(source) * alpha + qint64(target) * (255 - alpha), 255);
}

QImage whiteTransparent(const QImage &picture)
{
    QImage result = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                line[x] = 0;
        }
    }
    return result;
}

} // namespace

bool SameRGB(quint32 a, quint32 b)
{
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

void BlendBitmap(QImage &source, QImage &target, int alpha, int x, int y, quint32 key, bool useKey)
{
    if (source.isNull() || target.isNull())
        return;
    if (source.format() != QImage::Format_RGB888)
        source = source.convertToFormat(QImage::Format_RGB888);
    if (target.format() != QImage::Format_RGB888)
        target = target.convertToFormat(QImage::Format_RGB888);
    alpha = std::clamp(alpha, 0, 255);

    // The overlap in source coordinates; 64-bit so that far-off offsets
    // cannot overflow.
    const qint64 top = std::max<qint64>(0, y);
    const qint64 bottom = std::min<qint64>(source.height() - 1, qint64(y) + target.height() - 1);
    const qint64 left = std::max<qint64>(0, x);
    const qint64 right = std::min<qint64>(source.width() - 1, qint64(x) + target.width() - 1);

    for (qint64 row = top; row <= bottom; ++row) {
        const uchar *sourceLine = source.constScanLine(int(row));
        uchar *targetLine = target.scanLine(int(row - y));
        for (qint64 column = left; column <= right; ++column) {
            const uchar *s = sourceLine + 3 * column;
            uchar *t = targetLine + 3 * (column - x);
            if (useKey && SameRGB(colourValue(t), key))
                continue;
            for (int channel = 0; channel < 3; ++channel)
                t[channel] = uchar(blendChannel(s[channel], t[channel], alpha));
        }
    }
}

QImage trayIconImage(const QImage &badge, int operatorStatus, const QImage &offlineIcon)
{
    int alpha;
    switch (operatorStatus) {
    case 1:
        alpha = 255;
        break;
    case 2:
        alpha = 170;
        break;
    default:
        return offlineIcon.convertToFormat(QImage::Format_ARGB32);
    }

    QImage target(BadgeSize, BadgeSize, QImage::Format_RGB888);
    target.fill(Qt::white);
    QImage copy = badge.isNull() ? target.copy() : badge.copy();
    BlendBitmap(copy, target, alpha, 0, 0, White, false);

    // The blended target replaces the copy's top-left corner; a badge larger
    // than the target keeps its own pixels beyond it.
    {
        QPainter painter(&copy);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, target);
    }
    return whiteTransparent(copy);
}
