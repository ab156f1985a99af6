#pragma once

#include <QString>

// Text from visitors and the service may be a megabyte long, and laying all
// of it out to show a few hundred pixels of it costs seconds. Widgets lay out
// only the start of such a text that `width` pixels could ever show (no glyph
// of a readable font is narrower than two pixels); what does not fit is then
// elided as usual, and the whole text stays in the model, hint or tooltip.
QString textForWidth(const QString &text, int width);
