// HTML from the service as plain text (names, e-mail addresses, chat lines).
// The input is the HTML (UTF-8). Text that takes the quick path, without a
// document, must read exactly as the document would read it.

#include "fuzz_support.h"

#include "core/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString html = QString::fromUtf8(inputBytes(data, size));
    const QString plain = GetTextFromHTMLEntities(html);
    if (isPlainHtmlText(html)) {
        fuzzCheck(plain == html, "plain text is changed");
        fuzzCheck(renderHtmlAsPlainText(html) == html, "the document changes text taken as plain", html);
    }
    return 0;
}
