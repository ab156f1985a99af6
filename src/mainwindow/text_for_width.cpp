/*
 * Keeps the first max(256, width / 2) UTF-16 units, so width 1000 keeps 500; a cut after a high
 * surrogate drops it.
 */
#include "text_for_width.h"

#include <algorithm>

namespace {

constexpr int NarrowestGlyph = 2;
constexpr int MinimumKept = 256;

} // namespace

QString textForWidth(const QString &text, int width)
{
    const qsizetype kept = std::max(MinimumKept, width / NarrowestGlyph);
    if (text.size() <= kept)
        return text;
    QString start = text.left(kept);
    if (start.back().isHighSurrogate())
        start.chop(1); // never half a character
    return start;
}
