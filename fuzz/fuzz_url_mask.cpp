// The URL mask compiler and matcher. The input is a mask, a line feed and a
// text (UTF-8). Besides running both, it checks what holds for every mask:
// an invalid mask matches nothing and says where it failed, ASCII letters
// match without regard to case, a star in front matches any prefix, a mask
// without wildcards matches itself, the cache agrees with a fresh mask, and a
// mask without sets agrees with a plain reference matcher.

#include "fuzz_support.h"

#include "core/url_mask.h"

#include <QList>
#include <QPair>

namespace {

QString swappedAsciiCase(const QString &text)
{
    QString swapped = text;
    for (QChar &ch : swapped) {
        const char16_t c = ch.unicode();
        if (c >= u'a' && c <= u'z')
            ch = QChar(char16_t(c - 32));
        else if (c >= u'A' && c <= u'Z')
            ch = QChar(char16_t(c + 32));
    }
    return swapped;
}

bool hasWildcard(const QString &text)
{
    return text.contains(u'*') || text.contains(u'?') || text.contains(u'[');
}

QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &ch : upper) {
        if (ch >= u'a' && ch <= u'z')
            ch = QChar(char16_t(ch.unicode() - 32));
    }
    return upper;
}

// An independent reading of a mask without sets, by dynamic programming over
// texts whose ASCII letters are folded to upper case: "*" any run, "?" one
// character (dropped after a star), anything else itself.
bool referenceMatches(const QString &mask, const QString &text)
{
    enum Kind { Star, Any, Literal };
    QList<QPair<Kind, QChar>> elements;
    bool afterStar = false;
    for (const QChar ch : asciiUpper(mask)) {
        if (ch == u'*') {
            elements.append({Star, ch});
            afterStar = true;
        } else if (ch == u'?') {
            if (!afterStar)
                elements.append({Any, ch});
        } else {
            elements.append({Literal, ch});
            afterStar = false;
        }
    }
    const QString folded = asciiUpper(text);
    // row[j]: the elements from i on match the text from j on.
    QList<bool> row(folded.size() + 1, false);
    row[folded.size()] = true;
    for (qsizetype i = elements.size() - 1; i >= 0; --i) {
        QList<bool> next(folded.size() + 1, false);
        for (qsizetype j = folded.size(); j >= 0; --j) {
            const auto [kind, ch] = elements[i];
            if (kind == Star)
                next[j] = row[j] || (j < folded.size() && next[j + 1]);
            else
                next[j] = j < folded.size() && (kind == Any || folded[j] == ch) && row[j + 1];
        }
        row = next;
    }
    return row[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = inputBytes(data, size);
    const qsizetype lineEnd = input.indexOf('\n');
    const QString maskText = QString::fromUtf8(lineEnd >= 0 ? input.first(lineEnd) : input);
    const QString text = lineEnd >= 0 ? QString::fromUtf8(input.sliced(lineEnd + 1)) : QString();

    const UrlMask mask = UrlMask::compile(maskText);
    const bool matched = mask.matches(text);
    fuzzCheck(mask.pattern() == maskText, "the mask forgets its text");
    if (!mask.isValid()) {
        fuzzCheck(!matched, "an invalid mask matches");
        fuzzCheck(mask.errorPosition() >= 1 && mask.errorPosition() <= maskText.size() + 1,
                  "an error position outside the mask", mask.errorText());
        fuzzCheck(mask.errorText().contains(QString::number(mask.errorPosition())), "an error text without its position");
    } else {
        fuzzCheck(mask.errorText().isEmpty(), "a valid mask with an error text");
    }

    fuzzCheck(UrlMatchesMask(text, maskText) == matched, "matching without a compiled mask differs");
    fuzzCheck(mask.matches(swappedAsciiCase(text)) == matched, "letter case changes the match", maskText + u'\n' + text);

    UrlMaskCache cache;
    fuzzCheck(cache.mask(maskText).matches(text) == matched, "the cached mask differs");
    fuzzCheck(cache.takeNewErrors().size() == (mask.isValid() ? 0 : 1), "an invalid mask is not reported once");
    fuzzCheck(cache.mask(maskText).isValid() == mask.isValid() && cache.takeNewErrors().isEmpty(),
              "an invalid mask is reported twice");

    if (matched) {
        const UrlMask starred = UrlMask::compile(QLatin1Char('*') + maskText);
        if (starred.isValid())
            fuzzCheck(starred.matches(QStringLiteral("prefix/") + text), "a star in front does not match a prefix",
                      maskText + u'\n' + text);
    }
    if (!hasWildcard(text)) {
        const UrlMask literal = UrlMask::compile(text);
        fuzzCheck(literal.isValid() && literal.matches(text), "a text without wildcards does not match itself", text);
    }
    fuzzCheck(UrlMask::compile(QStringLiteral("*")).matches(text), "a lone star does not match everything");
    // Without sets, the mask means what the reference reading means.
    if (mask.isValid() && !maskText.contains(u'[') && maskText.size() * text.size() <= 1000000)
        fuzzCheck(referenceMatches(maskText, text) == matched, "the mask disagrees with the reference reading",
                  maskText + u'\n' + text);
    return 0;
}
