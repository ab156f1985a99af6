/*
 * Converts text between Unicode and the operator program's code page, and handles the two
 * encodings on the wire: PHP-style URL encoding of reply texts, and decoding of form bodies and
 * queries into name/value pairs. SimRequest's field and header lookups then search those pairs.
 */
#include "service_text.h"

#include "simservice/sim_service.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace simservice {

QByteArray toCodePage(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

QString fromCodePage(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.decode(bytes);
}

QByteArray phpUrlEncode(const QByteArray &bytes)
{
    // Letters, digits, '-', '_' and '.' stay as they are, a space becomes '+', and every other
    // byte becomes % and two upper-case hex digits: "a b/c" gives "a+b%2Fc".
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // The output can be at most three times the input, so it never needs to grow.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-'
            || b == '_' || b == '.') {
            out.append(c);
        } else if (b == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

QByteArray formDecode(const QByteArray &text)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
                   && hexValue(text[i + 2]) >= 0) {
            out.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c); // a bad escape stays as it is, as PHP leaves it
        }
    }
    return out;
}

std::vector<std::pair<QByteArray, QByteArray>> parseFormFields(const QByteArray &text)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    // Empty parts such as the one in "a=1&&b" are skipped. A part without '=' gets an empty value.
    // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Decoding comes after the split,
    // so "%26" stays inside its value.
    for (const QByteArray &part : text.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            fields.emplace_back(formDecode(part), QByteArray());
        else
            fields.emplace_back(formDecode(part.left(eq)), formDecode(part.mid(eq + 1)));
    }
    return fields;
}

bool SimRequest::hasField(const QByteArray &name) const
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return f.first == name; });
}

QByteArray SimRequest::field(const QByteArray &name) const
{
    // The first field with the name wins; a missing field and an empty one both give an empty
    // array, and hasField tells them apart.
    for (const auto &f : fields)
        if (f.first == name)
            return f.second;
    return {};
}

QList<QByteArray> SimRequest::fieldNames() const
{
    QList<QByteArray> names;
    for (const auto &f : fields)
        names.append(f.first);
    return names;
}

QByteArray SimRequest::header(const QByteArray &name) const
{
    // Header names match without regard to case, and the first match wins.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

} // namespace simservice
