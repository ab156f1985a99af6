// HTML from the service as plain text (names, e-mail addresses, chat lines).
// The input is the HTML (UTF-8). Text that takes the quick path, without a
// document, must read exactly as the document would read it; and markup too
// long for one document, which is read in pieces, must read as the whole
// document reads it but for white space, as long as it nests no deeper than
// the reader keeps tags, holds no table and its tags are plainly written.

#include "fuzz_support.h"

#include "common/whole_document_text.h"

#include "core/text_utils.h"

#include <QRegularExpression>

namespace {

// Tags that may open an element, at most: how deep the markup can nest.
// Line breaks, pictures and rules never hold anything.
qsizetype possibleOpenings(const QString &html)
{
    qsizetype count = 0;
    for (qsizetype at = html.indexOf(u'<'); at >= 0 && at + 1 < html.size(); at = html.indexOf(u'<', at + 1)) {
        qsizetype end = at + 1;
        while (end < html.size() && html[end].isLetterOrNumber())
            ++end;
        const QStringView name = QStringView(html).sliced(at + 1, end - at - 1);
        const bool empty = name.compare(u"br", Qt::CaseInsensitive) == 0 || name.compare(u"img", Qt::CaseInsensitive) == 0
            || name.compare(u"hr", Qt::CaseInsensitive) == 0;
        if (html[at + 1].isLetter() && !empty)
            ++count;
    }
    return count;
}

// Markup whose tags are plainly written: a name, attributes whose values
// hold no quote or markup, comments without markup, and no control
// character. The reader follows how the document takes markup apart well
// enough for such markup; for hostile tags (quotes, stray "<" and "/" in
// odd places) it promises only that the text does not hang or crash.
bool plainlyWritten(const QString &html)
{
    static const QRegularExpression markup(QStringLiteral(
        R"(<!--[^<>]*?-->|</?[A-Za-z][A-Za-z0-9]*(\s+[A-Za-z][A-Za-z0-9-]*(=[A-Za-z0-9_./:#%-]*)?)*\s*/?>)"));
    QString text = html;
    text.remove(markup);
    for (const QChar ch : std::as_const(text)) {
        if (ch == u'<' || ch == u'>' || (ch.unicode() < 0x20 && ch != u'\t' && ch != u'\n' && ch != u'\r'))
            return false;
    }
    return true;
}

// A malformed table cut into pieces may keep text that the whole table
// would have dropped: tables are not compared.
bool hasTable(const QString &html)
{
    for (const QLatin1String tag : {QLatin1String("<table"), QLatin1String("<tr"), QLatin1String("<td"), QLatin1String("<th")}) {
        if (html.contains(tag, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr qsizetype DepthKept = 32;
    const QString html = QString::fromUtf8(inputBytes(data, size));
    const QString plain = GetTextFromHTMLEntities(html);
    if (isPlainHtmlText(html)) {
        fuzzCheck(plain == html, "plain text is changed");
        fuzzCheck(renderHtmlAsPlainText(html) == html, "the document changes text taken as plain", html);
    } else if (possibleOpenings(html) <= DepthKept && !hasTable(html) && plainlyWritten(html)) {
        const QString inPieces = withoutWhiteSpace(plain);
        const QString whole = withoutWhiteSpace(wholeDocumentText(html));
        fuzzCheck(inPieces == whole, "read in pieces, the text differs from the whole (pieces first)",
                  QString::fromStdString(firstDifference(inPieces, whole)));
    }
    return 0;
}
