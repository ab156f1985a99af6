// Text to HTML: the operator's line as the service receives it. The input is
// the text (UTF-8). Whatever it holds, the HTML carries no markup of its own:
// no "<", ">" or '"' reaches it unescaped. With character codes it is nothing
// but one "&#" and digits for each character of the line.

#include "fuzz_support.h"

#include "core/text_to_html.h"
#include "core/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TextToHtml converter;
    converter.TextToEncode = QString::fromUtf8(inputBytes(data, size));
    converter.Convert();
    const QString html = converter.HTMLCode();
    fuzzCheck(!html.contains(u'<') && !html.contains(u'>') && !html.contains(u'"'), "markup passes unescaped", html);
    // What the poll brings back of the line the operator sent.
    GetTextFromHTMLEntities(html);

    converter.UseCharCodes = true;
    converter.Convert();
    const QString codes = converter.HTMLCode();
    for (const QChar ch : codes)
        fuzzCheck(ch == u'&' || ch == u'#' || (ch >= u'0' && ch <= u'9'), "character codes hold something else", codes);
    fuzzCheck(codes.count(QStringLiteral("&#")) == converter.TextToEncode.toUcs4().size(),
              "character codes are not one for each character");
    return 0;
}
