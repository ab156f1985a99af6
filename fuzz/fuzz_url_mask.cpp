// The URL mask compiler and matcher. The input is a mask, a line feed and a
// text (UTF-8). Besides running both, it checks what holds for every mask:
// an invalid mask matches nothing and says where it failed, ASCII letters
// match without regard to case, a star in front matches any prefix, a mask
// without wildcards matches itself, and the cache agrees with a fresh mask.

#include "fuzz_support.h"

#include "core/url_mask.h"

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
    return 0;
}
