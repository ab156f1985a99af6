/*
 * Draws all of the program's pictures in code and keeps each one after its first use. Each public
 * Artwork function turns its request into an int key and calls cached() on one of the Cache's
 * hashes. On a miss, the maker lambda renders through renderImage, which hands a fresh antialiased
 * painter on a transparent square to shape helpers; most of those share the Palette gradients
 * through fillShape. Badge cells then pass through onWhite, which replaces transparency with pure
 * white. The Cache is created by the first request and deleted by a post routine when the
 * application object goes.
 */
#include "artwork.h"

#include <QCoreApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

// Every picture is drawn with antialiasing on a transparent canvas, in a
// coordinate system of the picture's own size (half-pixel positions put
// one-pixel outlines exactly on pixels). Nothing is pure white: the badge is
// shown in the tray where pure white is transparent, and the other pictures
// keep to the same palette. The numbers of the badge use a hand-made pixel
// font, so they stay sharp at 16 pixels and do not depend on installed fonts.
namespace {

using Painter = std::function<void(QPainter &)>;

// The ink for marks on coloured shapes (dots, check, digits, plus sign), kept just below pure
// white to follow the rule stated above.
constexpr QRgb NearWhite = qRgb(250, 250, 250);

// Three colours of one hue: fillShape and drawRoundButton blend light to dark across the fill, and
// outline is the pen.
struct Palette
{
    QColor light;   // top of the fill gradient
    QColor dark;    // bottom of the fill gradient
    QColor outline;
};

const Palette Green{QColor(0x66, 0xBB, 0x6A), QColor(0x2E, 0x7D, 0x32), QColor(0x1B, 0x5E, 0x20)};
const Palette Grey{QColor(0xBD, 0xBD, 0xBD), QColor(0x80, 0x80, 0x80), QColor(0x61, 0x61, 0x61)};
const Palette BlueGrey{QColor(0xDD, 0xE5, 0xEA), QColor(0xA7, 0xB8, 0xC2), QColor(0x90, 0xA4, 0xAE)};
const Palette Blue{QColor(0x64, 0xB5, 0xF6), QColor(0x1E, 0x88, 0xE5), QColor(0x15, 0x65, 0xC0)};
const Palette Orange{QColor(0xFF, 0xB7, 0x4D), QColor(0xF5, 0x7C, 0x00), QColor(0xE6, 0x51, 0x00)};
const Palette PaleOrange{QColor(0xFF, 0xE9, 0xC7), QColor(0xFF, 0xCC, 0x80), QColor(0xFF, 0xA7, 0x26)};
const Palette Red{QColor(0xEF, 0x53, 0x50), QColor(0xC6, 0x28, 0x28), QColor(0xB7, 0x1C, 0x1C)};
const Palette Slate{QColor(0x90, 0xA4, 0xAE), QColor(0x45, 0x5A, 0x64), QColor(0x37, 0x47, 0x4F)};

// The gradient is vertical only, since both ends share x = 0. Points above top or below bottom
// take the end colours, because Qt's default spread pads the gradient.
QBrush gradient(const Palette &p, qreal top, qreal bottom)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, p.light);
    g.setColorAt(1, p.dark);
    return g;
}

// The gradient spans the shape's own bounding box, so every shape runs from light to dark whatever
// its height. For example, the clipped body in drawFigure spans y 9.5 to 15.5. The pen is centred
// on the path, so half its width lies outside the shape.
void fillShape(QPainter &painter, const QPainterPath &shape, const Palette &p, qreal penWidth = 1.0)
{
    const QRectF box = shape.boundingRect();
    painter.setPen(QPen(p.outline, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(gradient(p, box.top(), box.bottom()));
    painter.drawPath(shape);
}

// Premultiplied ARGB is required: onWhite reads the components as premultiplied. The paint
// callback may change any painter state, because this painter is used for one picture only.
QImage renderImage(int size, const Painter &paint)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return image;
}

// The drawing laid on a pure white ground. Pixels the drawing did not touch
// stay pure white; a touched pixel that blends to pure white is nudged off it,
// so white means exactly "nothing drawn here".
QImage onWhite(const QImage &drawing)
{
    // RGB32 has no alpha, so every pixel is written explicitly by the loop below.
    QImage result(drawing.size(), QImage::Format_RGB32);
    for (int y = 0; y < drawing.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(drawing.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < drawing.width(); ++x) {
            const QRgb p = in[x]; // premultiplied
            const int a = qAlpha(p);
            if (a == 0) {
                out[x] = qRgb(255, 255, 255);
                continue;
            }
            // Compositing a premultiplied pixel over white is c + (255 - a). Because c never
            // exceeds a, the sum stays at most 255. Example: a = 128 and red 23 give 150, and an
            // opaque pixel is unchanged.
            const auto over = [a](int c) { return c + (255 - a); };
            QRgb blended = qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p)));
            // A faint edge of NearWhite ink can reach 255: at a = 10, c is about 10, and 10 + 245
            // = 255. Such a pixel becomes 254 so that it is not taken for empty.
            if ((blended & 0xFFFFFF) == 0xFFFFFF)
                blended = qRgb(254, 254, 254);
            out[x] = blended;
        }
    }
    return result;
}

// --- Shapes -----------------------------------------------------------------

// Head and shoulders filling a 16 x 16 square.
void drawFigure(QPainter &painter, const Palette &p)
{
    // The body ellipse runs from y 9.5 to 21.5, past the canvas. Clipping at 15.5 gives a flat
    // bottom whose outline lies on the last pixel row. The head spans y 1.5 to 8.5, leaving a
    // one-unit gap above the body.
    QPainterPath body;
    body.addEllipse(QRectF(1.5, 9.5, 13, 12));
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, 16, 15.5));
    body = body.intersected(clip);
    fillShape(painter, body, p);

    QPainterPath head;
    head.addEllipse(QPointF(8, 5), 3.5, 3.5);
    fillShape(painter, head, p);
}

// A speech bubble with its tail at the lower left, in a square of `unit`.
QPainterPath bubble(qreal unit)
{
    // The design is on a 16-unit grid scaled by k; for example, unit 28 gives k = 1.75 and unit 48
    // gives k = 3. The tail starts at 10.5 k, inside the rectangle that ends at 11.5 k, so the
    // union is one shape. simplified() drops the inner edges, so only the outer contour is
    // stroked.
    const qreal k = unit / 16.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(1.5 * k, 1.5 * k, 13 * k, 10 * k), 3 * k, 3 * k);
    QPainterPath tail;
    tail.moveTo(4 * k, 10.5 * k);
    tail.lineTo(3.5 * k, 15 * k);
    tail.lineTo(8.5 * k, 10.5 * k);
    tail.closeSubpath();
    return path.united(tail).simplified();
}

// A question mark centred on (cx, top .. top + height).
void drawQuestionMark(QPainter &painter, QPointF centre, qreal height, const QColor &colour, qreal width)
{
    // The arc radius is 0.27 of the height, and its centre is placed so that the arc's top plus
    // half the pen touches the top. The arc starts at 160 degrees and sweeps 225 degrees clockwise
    // to its lower right. The curve then bends back to the centre line. The dot takes the last 2.3
    // pen widths.
    const qreal r = height * 0.27;
    const QPointF arcCentre(centre.x(), centre.y() - height / 2 + r + width / 2);
    QPainterPath stroke;
    stroke.arcMoveTo(QRectF(arcCentre.x() - r, arcCentre.y() - r, 2 * r, 2 * r), 160);
    // Worked case from drawChatRequest (height 8.2, width 1.5): r = 2.21, arc centre y = 5.36,
    // stem bottom = 7.15, dot centre y = 9.55 with radius 0.975. The flat cap ends the stem
    // exactly at its bottom.
    stroke.arcTo(QRectF(arcCentre.x() - r, arcCentre.y() - r, 2 * r, 2 * r), 160, -225);
    const qreal stemBottom = centre.y() + height / 2 - width * 2.3;
    stroke.quadTo(QPointF(centre.x(), arcCentre.y() + r * 1.2), QPointF(centre.x(), stemBottom));
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(centre.x(), centre.y() + height / 2 - width * 0.7), width * 0.65,
                        width * 0.65);
}

// An "i" centred on `centre`.
void drawInfoMark(QPainter &painter, QPointF centre, qreal height, const QColor &colour, qreal width)
{
    // The dot sits near the top. The round cap adds half a width beyond each end of the stem, so
    // the stem's bottom end lies half a width above the line end. For drawAbout (height 16, width
    // 3.4, centre y 16.5), the stem line runs from 16.66 to 22.8 and its cap reaches 24.5.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(centre.x(), centre.y() - height / 2 + width * 0.6), width * 0.65,
                        width * 0.65);
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(centre.x(), centre.y() - height / 2 + width * 2.4),
                     QPointF(centre.x(), centre.y() + height / 2 - width * 0.5));
}

// Both blink phases draw the same bubble and mark and differ only in colours, so switching frames
// moves nothing.
void drawChatRequest(QPainter &painter, const Palette &p, const QColor &mark)
{
    fillShape(painter, bubble(16), p);
    drawQuestionMark(painter, QPointF(8, 6.5), 8.2, mark, 1.5);
}

// --- The badge's pixel font -------------------------------------------------

// Digits of 5 x 8 pixels, one string per row, '#' for a lit pixel.
constexpr std::array<std::array<const char *, 8>, 10> Digits{{
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "..#..", "#####"},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#....", "#####"},
    {".###.", "#...#", "....#", "..##.", "....#", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "....#", "#...#", ".###."},
    {".###.", "#....", "#....", "####.", "#...#", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "...#.", "..#..", "..#..", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", "#...#", ".####", "....#", "....#", ".###."},
}};
// drawDigit indexes the table with these sizes and checks nothing, so d must be 0 to 9, and each
// row string must hold DigitWidth characters.
constexpr int DigitWidth = 5;
constexpr int DigitHeight = 8;

// Draws digit d with its top-left pixel at (x, y); bold doubles every lit
// pixel to the right, so the glyph is one pixel wider.
void drawDigit(QPainter &painter, int d, int x, int y, bool bold, const QColor &colour)
{
    // Antialiasing is turned off so that each integer rectangle fills whole pixels. save/restore
    // returns the caller's render hint and brush. A bold glyph is six pixels wide, because each
    // two-wide rectangle overlaps its right neighbour.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (int row = 0; row < DigitHeight; ++row) {
        for (int column = 0; column < DigitWidth; ++column) {
            if (Digits[d][row][column] == '#')
                painter.drawRect(QRect(x + column, y + row, bold ? 2 : 1, 1));
        }
    }
    painter.restore();
}

// The badge figure: a head over a body that carries the number like a shirt.
// Filled without outlines, so that a clear gap parts head and body even at
// 16 pixels.
void drawBadge(QPainter &painter, int n)
{
    // One digit: the body is 12 wide from x 2, and the bold digit covers x 5 to 10, centred on x
    // 8. Two digits: the body takes the full width, and the plain digits sit at x 2 to 6 and 9 to
    // 13. Either way the digits occupy rows 7 to 14, inside the body's 6 to 16.
    const bool narrow = n < 10;
    const QRectF bodyBox = narrow ? QRectF(2, 6, 12, 10) : QRectF(0, 6, 16, 10);
    QPainterPath body;
    body.addRoundedRect(bodyBox, 3.5, 3.5);
    QPainterPath hem;
    // The lower half is covered by a square rectangle, so only the top corners of the union keep
    // their rounding.
    hem.addRect(bodyBox.adjusted(0, bodyBox.height() / 2, 0, 0));
    body = body.united(hem).simplified(); // rounded shoulders, square hem
    painter.setPen(Qt::NoPen);
    painter.setBrush(Green.dark);
    painter.drawPath(body);
    // The head spans y 0 to 5.2 and the body starts at 6, leaving the gap between them.
    painter.drawEllipse(QPointF(8, 2.6), 2.6, 2.6);

    const QColor ink = QColor::fromRgb(NearWhite);
    // badgeCell clamps n, so 100 is the only value that reaches this branch.
    if (n >= 100) {
        // An infinity sign: a lemniscate, stretched to fill the body.
        QPainterPath loop;
        constexpr int steps = 72;
        for (int i = 0; i <= steps; ++i) {
            const qreal t = 2 * M_PI * i / steps;
            const qreal s = std::sin(t);
            const qreal c = std::cos(t);
            // This is a lemniscate of Bernoulli. x ranges over 2.2 to 13.8, and y over about 8.37
            // to 14.03, because s*c/(1+s*s) peaks near 0.354. Point 72 repeats point 0, closing
            // the loop.
            const QPointF point(8 + 5.8 * c / (1 + s * s), 11.2 + 8.0 * s * c / (1 + s * s));
            if (i == 0)
                loop.moveTo(point);
            else
                loop.lineTo(point);
        }
        painter.setPen(QPen(ink, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(loop);
    } else if (narrow) {
        drawDigit(painter, n, 5, 7, true, ink);
    } else {
        drawDigit(painter, n / 10, 2, 7, false, ink);
        drawDigit(painter, n % 10, 9, 7, false, ink);
    }
}

// --- Toolbar pictures (32 x 32) ---------------------------------------------

void drawArrowHead(QPainter &painter, QPointF tip, qreal angleDegrees, qreal size, const QColor &colour)
{
    // The angle is in degrees, counter-clockwise from the x axis, and y is negated because screen
    // y grows downward. `tip` is the middle of the triangle's base: the point lies `size` ahead,
    // and the base corners lie 0.95 size to either side.
    const qreal a = qDegreesToRadians(angleDegrees);
    const QPointF dir(std::cos(a), -std::sin(a));
    const QPointF normal(-dir.y(), dir.x());
    QPolygonF head;
    head << tip + dir * size << tip - normal * size * 0.95 << tip + normal * size * 0.95;
    painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPolygon(head);
}

void drawRefresh(QPainter &painter)
{
    const QRectF circle(6, 6, 20, 20);
    // Two 135-degree arcs leave two 45-degree gaps. drawArc takes sixteenths of a degree. The
    // arrow tip sits on the radius-10 circle at the arc's end (155 or 335 degrees), pointing 90
    // degrees further, along the counter-clockwise tangent.
    for (const int start : {20, 200}) {
        QLinearGradient g(0, 4, 0, 28);
        g.setColorAt(0, Green.light);
        g.setColorAt(1, Green.dark);
        painter.setPen(QPen(QBrush(g), 3.6, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(circle, start * 16, 135 * 16);
        // The arrow continues the arc (counter-clockwise) at its end.
        const qreal end = start + 135;
        const qreal r = qDegreesToRadians(end);
        const QPointF tip(16 + 10 * std::cos(r), 16 - 10 * std::sin(r));
        drawArrowHead(painter, tip, end + 90, 4.4, start == 20 ? Green.dark : Green.outline);
    }
}

void drawChatInvite(QPainter &painter)
{
    // With k = 1.75, the bubble spans about 2.6 to 25.4 across. The plus circle reaches x 31 and y
    // 30 and is drawn after the bubble, so it covers the bubble's lower right.
    fillShape(painter, bubble(28), Blue, 1.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(NearWhite));
    for (const qreal x : {8.5, 14.0, 19.5})
        painter.drawEllipse(QPointF(x, 11.2), 1.8, 1.8);

    QPainterPath plus;
    plus.addEllipse(QPointF(24.5, 23.5), 6.5, 6.5);
    fillShape(painter, plus, Green, 1.2);
    painter.setPen(QPen(QColor::fromRgb(NearWhite), 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(24.5, 20), QPointF(24.5, 27));
    painter.drawLine(QPointF(21, 23.5), QPointF(28, 23.5));
}

// A sheet with a folded corner inside `box`.
void drawSheet(QPainter &painter, const QRectF &box, qreal fold, qreal penWidth)
{
    // The outline has five corners, with the top right corner cut off by `fold`. The corner
    // triangle is drawn afterwards with the same pen as the folded flap.
    QPainterPath sheet;
    sheet.moveTo(box.left(), box.top());
    sheet.lineTo(box.right() - fold, box.top());
    sheet.lineTo(box.right(), box.top() + fold);
    sheet.lineTo(box.right(), box.bottom());
    sheet.lineTo(box.left(), box.bottom());
    sheet.closeSubpath();
    QLinearGradient g(0, box.top(), 0, box.bottom());
    g.setColorAt(0, QColor(0xFA, 0xFA, 0xFA));
    g.setColorAt(1, QColor(0xE3, 0xF2, 0xFD));
    painter.setPen(QPen(QColor(0x54, 0x6E, 0x7A), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(g);
    painter.drawPath(sheet);

    QPainterPath corner;
    corner.moveTo(box.right() - fold, box.top());
    corner.lineTo(box.right() - fold, box.top() + fold);
    corner.lineTo(box.right(), box.top() + fold);
    corner.closeSubpath();
    painter.setBrush(QColor(0xCF, 0xD8, 0xDC));
    painter.drawPath(corner);
}

void drawTextLines(QPainter &painter, qreal left, qreal right, qreal top, qreal step, int count, qreal width)
{
    painter.setPen(QPen(Blue.dark, width, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < count; ++i) {
        const qreal y = top + i * step;
        // The last line stops at 60% of the width. For the page row, that is 4.5 to 8.7 instead of
        // 11.5. A count of 0 draws nothing.
        const qreal end = i == count - 1 ? left + (right - left) * 0.6 : right;
        painter.drawLine(QPointF(left, y), QPointF(end, y));
    }
}

void drawPush(QPainter &painter)
{
    drawSheet(painter, QRectF(4.5, 2.5, 17, 24), 6, 1.2);
    drawTextLines(painter, 8, 18, 12, 3.5, 4, 1.5);

    // An arrow carrying the page off to the visitor.
    QPainterPath arrow;
    // The shaft is 6 units high (y 22 to 28), and the head runs from y 17.5 to 31.5 with its point
    // at x 30.5. It overlaps the sheet's lower right and is drawn over it.
    arrow.moveTo(14, 22);
    arrow.lineTo(22, 22);
    arrow.lineTo(22, 17.5);
    arrow.lineTo(30.5, 25);
    arrow.lineTo(22, 32 - 0.5);
    arrow.lineTo(22, 28);
    arrow.lineTo(14, 28);
    arrow.closeSubpath();
    fillShape(painter, arrow, Orange, 1.2);
}

void drawWindowFrame(QPainter &painter, const QRectF &box)
{
    QPainterPath frame;
    frame.addRoundedRect(box, 2.5, 2.5);
    painter.setPen(QPen(Slate.outline, 1.2));
    painter.setBrush(QColor(0xF5, 0xF7, 0xF8));
    painter.drawPath(frame);
    QPainterPath title;
    // The title bar is a rounded rectangle with a square rectangle over its lower half. Once
    // simplified, it has rounded top corners, a square bottom, and no inner edge. It is stroked
    // with the frame's pen, which is still set.
    title.addRoundedRect(QRectF(box.left(), box.top(), box.width(), 6), 2.5, 2.5);
    title.addRect(QRectF(box.left(), box.top() + 3, box.width(), 3));
    painter.setBrush(gradient(Blue, box.top(), box.top() + 6));
    painter.drawPath(title.simplified());
}

void drawStandardView(QPainter &painter)
{
    const QRectF box(2.5, 4.5, 27, 23);
    drawWindowFrame(painter, box);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Rows at y 13, 16.6, 20.2 and 23.8; bars alternate between 16 and 12 units long.
        const qreal y = 13 + i * 3.6;
        painter.setBrush(Green.dark);
        painter.drawEllipse(QPointF(7, y), 1.4, 1.4);
        painter.setBrush(QColor(0x78, 0x90, 0x9C));
        painter.drawRect(QRectF(10, y - 0.8, i % 2 ? 12 : 16, 1.6));
    }
}

void drawAdvancedView(QPainter &painter)
{
    const QRectF box(2.5, 4.5, 27, 23);
    drawWindowFrame(painter, box);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        const qreal y = 13 + i * 3.4;
        // The rows after the first are indented 3, and their bars are shortened by the same
        // amount, so every bar ends at x 23.
        const qreal indent = i == 0 ? 0 : 3;
        painter.setBrush(Green.dark);
        painter.drawEllipse(QPointF(7 + indent, y), 1.3, 1.3);
        painter.setBrush(QColor(0x78, 0x90, 0x9C));
        painter.drawRect(QRectF(10 + indent, y - 0.75, 13 - indent, 1.5));
    }
    // The detail panel along the bottom.
    painter.setPen(QPen(Slate.outline, 1.0));
    painter.setBrush(QColor(0xFF, 0xE0, 0xB2));
    painter.drawRect(QRectF(5.5, 21.5, 21, 4));
}

void drawSettings(QPainter &painter)
{
    constexpr int teeth = 8;
    const QPointF c(16, 16);
    QPainterPath gear;
    for (int i = 0; i < teeth; ++i) {
        // Each tooth takes 45 degrees: points from base - 14 to base + 14 form the tooth, and base
        // + 31 ends a straight valley at radius 10. The next tooth's first point (base + 45 - 14)
        // falls on that same angle.
        const qreal base = 360.0 * i / teeth;
        const auto at = [&](qreal degrees, qreal radius) {
            const qreal r = qDegreesToRadians(degrees);
            return c + QPointF(radius * std::cos(r), -radius * std::sin(r));
        };
        const QPointF points[] = {at(base - 14, 10), at(base - 9, 13.5), at(base + 9, 13.5), at(base + 14, 10),
                                  at(base + 31, 10)};
        if (i == 0)
            gear.moveTo(points[0]);
        for (const QPointF &p : points)
            gear.lineTo(p);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 4.5, 4.5);
    // Subtracting the hole leaves a ring, so the centre shows through.
    gear = gear.subtracted(hole);
    QRadialGradient g(QPointF(12, 11), 18);
    g.setColorAt(0, Slate.light);
    g.setColorAt(1, Slate.dark);
    painter.setPen(QPen(Slate.outline, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(g);
    painter.drawPath(gear);
}

void drawRoundButton(QPainter &painter, QPointF centre, qreal radius, const Palette &p, qreal penWidth)
{
    // The gradient's centre sits above and to the left of the button's centre, by 0.35 and 0.45 of
    // the radius, with a radius of 1.4 times the button's radius.
    QRadialGradient g(centre - QPointF(radius * 0.35, radius * 0.45), radius * 1.4);
    g.setColorAt(0, p.light);
    g.setColorAt(1, p.dark);
    painter.setPen(QPen(p.outline, penWidth));
    painter.setBrush(g);
    painter.drawEllipse(centre, radius, radius);
}

void drawAbout(QPainter &painter)
{
    drawRoundButton(painter, QPointF(16, 16), 13, Blue, 1.2);
    drawInfoMark(painter, QPointF(16, 16.5), 16, QColor::fromRgb(NearWhite), 3.4);
}

// --- Popup buttons (20 x 20) ------------------------------------------------

Palette muted(const Palette &p)
{
    // Hue is kept, saturation falls to 55%, and lightness becomes 1.15 L + 0.08, capped at 0.92.
    // For example, lightness 0.5 becomes 0.655.
    const auto soften = [](const QColor &c) { return QColor::fromHslF(c.hslHueF(), c.hslSaturationF() * 0.55,
                                                                      std::min(0.92, c.lightnessF() * 1.15 + 0.08)); };
    return {soften(p.light), soften(p.dark), soften(p.outline)};
}

void drawPopupButton(QPainter &painter, Artwork::PopupButton button, bool highlighted)
{
    // Accept is green, Question blue, and any other button red.
    const Palette base = button == Artwork::PopupButton::Accept     ? Green
                         : button == Artwork::PopupButton::Question ? Blue
                                                                    : Red;
    // The button radius is 8 in both states, so the mark does not move on highlight. Only the
    // palette and the 9.8-radius halo change.
    const Palette p = highlighted ? base : muted(base);
    const QPointF c(10, 10);
    if (highlighted) {
        // A soft halo marks the button under the pointer.
        painter.setPen(Qt::NoPen);
        QColor halo = base.light;
        halo.setAlpha(90);
        painter.setBrush(halo);
        painter.drawEllipse(c, 9.8, 9.8);
    }
    drawRoundButton(painter, c, 8.0, p, 1.0);

    const QColor ink = QColor::fromRgb(NearWhite);
    painter.setBrush(Qt::NoBrush);
    switch (button) {
    case Artwork::PopupButton::Accept: {
        painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF check[] = {{5.9, 10.3}, {8.8, 13.1}, {14.2, 7.2}};
        painter.drawPolyline(check, 3);
        break;
    }
    case Artwork::PopupButton::Question:
        // The Question button carries the info mark, not drawQuestionMark.
        drawInfoMark(painter, QPointF(10, 10.2), 10.5, ink, 2.2);
        break;
    case Artwork::PopupButton::Decline:
        painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(7, 7), QPointF(13, 13));
        painter.drawLine(QPointF(13, 7), QPointF(7, 13));
        break;
    }
}

// --- Application icon (drawn on a 64-unit square, any size) ------------------

void drawApplicationIcon(QPainter &painter, int size)
{
    // The scale lets one 64-unit design fill any size; at 16 pixels, each unit is a quarter pixel.
    painter.scale(size / 64.0, size / 64.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
    QLinearGradient g(0, 2, 0, 62);
    g.setColorAt(0, QColor(0x42, 0xA5, 0xF5));
    g.setColorAt(1, QColor(0x0D, 0x47, 0xA1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawPath(tile);

    // A speech bubble ...
    painter.save();
    // bubble(48) uses k = 3. After the shift, it spans x 12.5 to 51.5 and y 13.5 to 43.5, with the
    // tail reaching y 54. The pen is still NoPen, so the bubble has no outline. restore() undoes
    // the shift before the quill is drawn.
    painter.translate(8, 9);
    QPainterPath speech = bubble(48);
    painter.setBrush(QColor(0xF5, 0xF8, 0xFA));
    painter.drawPath(speech);
    painter.restore();

    // ... and a quill writing in it.
    QPainterPath feather;
    feather.moveTo(20, 44);
    feather.cubicTo(23, 30, 33, 18, 50, 12);
    feather.cubicTo(47, 26, 38, 37, 20, 44);
    QLinearGradient f(20, 44, 50, 12);
    f.setColorAt(0, QColor(0xFF, 0x8F, 0x00));
    f.setColorAt(1, QColor(0xFF, 0xD5, 0x4F));
    painter.setPen(QPen(QColor(0xE6, 0x51, 0x00), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(f);
    painter.drawPath(feather);
    painter.setPen(QPen(QColor(0xE6, 0x51, 0x00), 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(17, 47), QPointF(41, 22));
}

// --- Cache --------------------------------------------------------------------

enum class Picture {
    User,
    UserOffline,
    UserInvisible,
    Chat,
    ChatRequest,
    ChatRequestFree,
    Page,
};

// Each hash has its own key scheme (see its comment), so a key is unique only within its own hash.
struct Cache
{
    QHash<int, QPixmap> pictures;      // Picture
    QHash<int, QPixmap> toolbar;       // picture index
    QHash<int, QPixmap> popupButtons;  // button * 2 + highlighted
    QHash<int, QImage> badges;         // cell
    QIcon applicationIcon;
};

Cache *cacheInstance = nullptr;

// The pixmaps must go while the application object still exists, not with
// the program's static objects after it.
void dropCache()
{
    delete cacheInstance;
    cacheInstance = nullptr;
}

Cache &cache()
{
    if (!cacheInstance) {
        cacheInstance = new Cache;
        // The post routine is registered when the Cache is created, and it runs as the application
        // object is destroyed.
        qAddPostRoutine(dropCache);
    }
    return *cacheInstance;
}

template<typename Value, typename Make>
Value cached(QHash<int, Value> &store, int key, Make make)
{
    // make() runs only on a miss. The stored value is returned by value, and Qt's pixmaps and
    // images are implicitly shared, which is why repeated calls give an equal cacheKey().
    auto it = store.constFind(key);
    if (it == store.constEnd())
        it = store.insert(key, make());
    return *it;
}

QPixmap picture(Picture which)
{
    return cached(cache().pictures, int(which), [which] {
        return QPixmap::fromImage(renderImage(16, [which](QPainter &painter) {
            switch (which) {
            case Picture::User:
                drawFigure(painter, Green);
                break;
            case Picture::UserOffline:
                drawFigure(painter, Grey);
                break;
            case Picture::UserInvisible:
                // The Invisible figure is drawn at 0.8 opacity, so it looks fainter than the
                // others.
                painter.setOpacity(0.8);
                drawFigure(painter, BlueGrey);
                break;
            case Picture::Chat:
                fillShape(painter, bubble(16), Blue);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor::fromRgb(NearWhite));
                for (const qreal x : {5.0, 8.0, 11.0})
                    painter.drawEllipse(QPointF(x, 6.5), 1.05, 1.05);
                break;
            case Picture::ChatRequest:
                drawChatRequest(painter, Orange, QColor::fromRgb(NearWhite));
                break;
            case Picture::ChatRequestFree:
                drawChatRequest(painter, PaleOrange, Orange.dark);
                break;
            case Picture::Page:
                drawSheet(painter, QRectF(2.5, 0.5, 11, 15), 4, 1.0);
                drawTextLines(painter, 4.5, 11.5, 7.5, 2.5, 3, 1.0);
                break;
            }
        }));
    });
}

} // namespace

namespace Artwork {

QPixmap userIcon() { return picture(Picture::User); }
QPixmap userOfflineIcon() { return picture(Picture::UserOffline); }
QPixmap userInvisibleIcon() { return picture(Picture::UserInvisible); }
QPixmap chatIcon() { return picture(Picture::Chat); }
QPixmap chatRequestIcon() { return picture(Picture::ChatRequest); }
QPixmap chatRequestFreeIcon() { return picture(Picture::ChatRequestFree); }
QPixmap pageIcon() { return picture(Picture::Page); }

QImage badgeCell(int n)
{
    // Clamping makes at most 101 cells, stored by the clamped value: for example, 150 and 100
    // share one image, and -3 gets cell 0.
    n = std::clamp(n, 0, 100);
    return cached(cache().badges, n, [n] {
        return onWhite(renderImage(16, [n](QPainter &painter) { drawBadge(painter, n); }));
    });
}

QPixmap toolbarPicture(int pictureIndex)
{
    // The indices leave gaps. Any other index returns a null pixmap before the cache is touched,
    // so nothing is stored for it.
    void (*draw)(QPainter &) = nullptr;
    switch (pictureIndex) {
    case 0: draw = drawRefresh; break;
    case 2: draw = drawChatInvite; break;
    case 3: draw = drawPush; break;
    case 5: draw = drawStandardView; break;
    case 6: draw = drawAdvancedView; break;
    case 8: draw = drawSettings; break;
    case 10: draw = drawAbout; break;
    default: return {};
    }
    return cached(cache().toolbar, pictureIndex, [draw] { return QPixmap::fromImage(renderImage(32, draw)); });
}

QPixmap popupButton(PopupButton button, bool highlighted)
{
    // Keys: Accept 0 and 1, Question 2 and 3, Decline 4 and 5, with the odd key for the
    // highlighted state.
    const int key = int(button) * 2 + (highlighted ? 1 : 0);
    return cached(cache().popupButtons, key, [button, highlighted] {
        return QPixmap::fromImage(renderImage(20, [button, highlighted](QPainter &painter) {
            drawPopupButton(painter, button, highlighted);
        }));
    });
}

QIcon applicationIcon()
{
    Cache &c = cache();
    // The icon is built only while it is still null. Each of the seven sizes is drawn afresh at
    // its own pixel grid, not shrunk from a large image.
    if (c.applicationIcon.isNull()) {
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            c.applicationIcon.addPixmap(QPixmap::fromImage(
                renderImage(size, [size](QPainter &painter) { drawApplicationIcon(painter, size); })));
        }
    }
    return c.applicationIcon;
}

} // namespace Artwork
