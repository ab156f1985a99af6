#include "text_utils.h"

#include "platform/codec.h"

#include <QLocale>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>
#include <QVarLengthArray>
#include <QStringDecoder>
#include <QtNumeric>

#include <cmath>
#include <type_traits>
#include <optional>

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QString shownStart(const QString &text, qsizetype maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text;
    qsizetype length = maxCharacters;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length) + QChar(0x2026);
}

namespace {

// A whole field of decimal digits, as the service writes them. An empty
// field (the text ended before it) is not a number.
bool readNumber(QStringView text, qsizetype pos, qsizetype length, int &value)
{
    if (pos >= text.size())
        return false;
    const QStringView field = text.sliced(pos, qMin(length, text.size() - pos));
    int result = 0;
    for (const QChar ch : field) {
        if (ch < u'0' || ch > u'9')
            return false;
        result = result * 10 + (ch.unicode() - u'0');
    }
    value = result;
    return true;
}

bool keptByUrlEncoding(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

constexpr char HexDigits[] = "0123456789ABCDEF";


} // namespace

// The locale's long time format without its time zone: the time shown is
// the operator's wall-clock time, not an instant in some zone.
QString longTimeText(QTime time, const QLocale &locale)
{
    return locale.toString(time, longTimeFormatWithoutZone(locale));
}

QString longTimeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result.append(c);
    }
    return result.trimmed();
}


QString DateTimeToTimestamp(DateTime value, int offset)
{
    const DateTime shifted = value.addHours(-static_cast<qint64>(offset));
    const QDate date = shifted.date();
    const QTime time = shifted.time();
    if (date.year() < 0 || date.year() > 9999) {
        return QString::asprintf("%.4d%.2d%.2d%.2d%.2d%.2d", date.year(), date.month(), date.day(),
                                 time.hour(), time.minute(), time.second());
    }
    // Written digit by digit: every session row of a reply is stamped so.
    QString text(14, Qt::Uninitialized);
    QChar *out = text.data();
    const auto put = [&out](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[i] = QChar(u'0' + value % 10);
        out += digits;
    };
    put(date.year(), 4);
    put(date.month(), 2);
    put(date.day(), 2);
    put(time.hour(), 2);
    put(time.minute(), 2);
    put(time.second(), 2);
    return text;
}

namespace {

// Days from 1 January 1970 to the date of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + qint64(dayOfEra) - 719468;
}

// The common timestamp, 14 or 16 digits and nothing else, read without
// going through QDate and QTime: every page of every reply has one. Nothing
// for any other text.
template<typename Text>
std::optional<DateTime> plainTimestamp(Text text, int offset)
{
    if (text.size() != 14 && text.size() != 16)
        return std::nullopt;
    int digits[16];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::make_unsigned_t<typename Text::storage_type>>(
            reinterpret_cast<const typename Text::storage_type *>(text.data())[i]);
        if (c < '0' || c > '9')
            return std::nullopt;
        digits[i] = int(c) - '0';
    }
    const auto number = [&digits](int at, int length) {
        int value = 0;
        for (int i = at; i < at + length; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    DateTime result;
    if (year >= 1 && month >= 1 && month <= 12 && day >= 1) {
        static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (day <= monthDays[month - 1] + (month == 2 && leap)) {
            // The zero date, 30 December 1899, is 25,569 days before 1970.
            const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day)) + 25569;
            result = DateTime::fromMSecs(days * DateTime::MSecsPerDay).addHours(offset);
        }
    }
    const int hour = number(8, 2);
    const int minute = number(10, 2);
    const int second = number(12, 2);
    const int msec = text.size() == 16 ? number(14, 2) : 0;
    if (hour < 24 && minute < 60 && second < 60)
        result = result.addMSecs(((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec);
    return result;
}

} // namespace

DateTime TimestampToDateTime(QUtf8StringView text, int offset)
{
    if (const std::optional<DateTime> plain = plainTimestamp(text, offset))
        return *plain;
    return TimestampToDateTime(QStringView(text.toString()), offset);
}

DateTime TimestampToDateTime(QStringView text, int offset)
{
    if (text.isEmpty())
        return {};
    if (const std::optional<DateTime> plain = plainTimestamp(text, offset))
        return *plain;

    // The two halves are read independently: a bad date keeps a good time.
    DateTime result;
    int year = 0, month = 0, day = 0;
    if (readNumber(text, 0, 4, year) && readNumber(text, 4, 2, month) && readNumber(text, 6, 2, day)
        && QDate::isValid(year, month, day)) {
        result = DateTime::fromDate(QDate(year, month, day)).addHours(offset);
    }

    int hour = 0, minute = 0, second = 0, msec = 0;
    if (readNumber(text, 8, 2, hour) && readNumber(text, 10, 2, minute) && readNumber(text, 12, 2, second)
        && (text.size() < 16 || readNumber(text, 14, 2, msec)) && QTime::isValid(hour, minute, second, msec)) {
        result = result.addMSecs(DateTime::timeOfDayMSecs(QTime(hour, minute, second, msec)));
    }
    return result;
}

int ServerHourOffset(DateTime local, DateTime service)
{
    qint64 diffMSecs = 0;
    if (qSubOverflow(local.msecs(), service.msecs(), &diffMSecs))
        return 0;
    const qint64 seconds = diffMSecs / 1000; // the fraction of a second is cut off
    // nearbyint in the default rounding mode: a half hour goes to the even
    // neighbour (std::round would take 2.5 to 3).
    const double hours = std::nearbyint(static_cast<double>(seconds) / 3600.0);
    // Operators east of +12 exist (+13, +14); nobody lies west of -12.
    if (hours < -12.0 || hours > 14.0)
        return 0;
    return static_cast<int>(hours);
}

QString formatTimeOnSite(qint64 seconds)
{
    QString text;
    writeTimeOnSite(seconds, text);
    return text;
}

void writeTimeOnSite(qint64 seconds, QString &text)
{
    // The magnitude as unsigned: the lowest qint64 has no positive twin.
    const quint64 span = seconds < 0 ? 0 - quint64(seconds) : quint64(seconds);
    const unsigned parts[3] = {unsigned((span / 3600) % 24), unsigned((span / 60) % 60), unsigned(span % 60)};
    text.resize(8);
    QChar *out = text.data();
    for (const unsigned part : parts) {
        *out++ = QChar(u'0' + part / 10);
        *out++ = QChar(u'0' + part % 10);
        if (out != text.data() + 8)
            *out++ = QChar(u':');
    }
}

QString serviceTimeAsLocalText(DateTime serviceTime, int hourOffset)
{
    // Through the 14-digit timestamp, as everywhere else: whole seconds.
    const DateTime local = TimestampToDateTime(DateTimeToTimestamp(serviceTime, 0), hourOffset);
    const QLocale locale;
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    const QTime time = local.time();
    if (time != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(time, longTimeFormatWithoutZone(locale));
    return text;
}

QString ByteToPercentHex(quint8 byte)
{
    const char text[3] = {'%', HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
    return QString::fromLatin1(text, 3);
}

QByteArray urlEncodeBytes(QByteArrayView bytes)
{
    QByteArray out(bytes.size() * 3, Qt::Uninitialized);
    char *o = out.data();
    for (const char c : bytes) {
        if (keptByUrlEncoding(c)) {
            *o++ = c;
        } else if (c == ' ') {
            *o++ = '+';
        } else {
            const auto byte = static_cast<uchar>(c);
            *o++ = '%';
            *o++ = HexDigits[byte >> 4];
            *o++ = HexDigits[byte & 0x0F];
        }
    }
    out.truncate(o - out.data());
    return out;
}

QString UrlEncode(QStringView text)
{
    return QString::fromLatin1(urlEncodeBytes(Codec::toLocal8(text)));
}

QString historyText(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t codePoint = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        } else if (c.isSurrogate() // half a pair: no character, stored as "?"
                   || (Codec::hasByte(c.unicode()) && !(c == u'&' && i + 1 < text.size() && text.at(i + 1) == u'#'))) {
            kept += c;
            continue;
        }
        kept += QLatin1String("&#") + QString::number(quint32(codePoint)) + QLatin1Char(';');
    }
    return UrlEncode(kept);
}

QString textFromHistory(QStringView stored)
{
    const QString text = UrlDecode(stored);
    qsizetype at = text.indexOf(QLatin1String("&#"));
    if (at < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copiedTo = 0;
    for (; at >= 0; at = text.indexOf(QLatin1String("&#"), at + 1)) {
        qsizetype end = at + 2;
        quint32 codePoint = 0;
        while (end < text.size() && end - at < 10 && text.at(end).isDigit() && text.at(end).unicode() < 0x80)
            codePoint = codePoint * 10 + quint32(text.at(end++).unicode() - '0');
        // Only what historyText() writes is read back: a reference that is
        // whole and stands for "&" or for a character the code page lacks.
        const bool whole = end > at + 2 && end < text.size() && text.at(end) == u';';
        const bool written = codePoint == '&'
                             || (codePoint > 0xFFFF && codePoint <= 0x10FFFF)
                             || (codePoint <= 0xFFFF && !QChar::isSurrogate(codePoint)
                                 && !Codec::hasByte(char16_t(codePoint)));
        if (!whole || !written)
            continue;
        out += QStringView(text).sliced(copiedTo, at - copiedTo);
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&codePoint), 1);
        copiedTo = end + 1;
        at = end;
    }
    out += QStringView(text).sliced(copiedTo);
    return out;
}

QByteArray urlDecodeBytes(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *o = out.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = bytes[i];
        if (c == '+') {
            *o++ = ' ';
            ++i;
        } else if (c == '%') {
            if (i + 2 < size) {
                // A "+" here has already become a blank, which is no digit.
                const int high = hexDigitValue(bytes[i + 1]);
                const int low = hexDigitValue(bytes[i + 2]);
                if (high >= 0 && low >= 0 && (high | low) != 0)
                    *o++ = static_cast<char>(high * 16 + low);
            }
            i = qMin(i + 3, size);
        } else {
            *o++ = c;
            ++i;
        }
    }
    out.truncate(o - out.data());
    return out;
}

namespace {

// The character that a character of service text stands for once it has
// passed through the code page: itself, or '?' when the code page lacks it.
char16_t throughCodePage(char16_t ch)
{
    return ch < 0x80 ? ch : Codec::charOfByte(static_cast<uchar>(Codec::byteOfChar(ch)));
}

bool changedByDecoding(QStringView text, qsizetype i)
{
    const char16_t ch = text[i].unicode();
    return ch == u'+' || ch == u'%' || throughCodePage(ch) != ch || QChar::isSurrogate(ch);
}

// The decoding itself, character by character, from `start` on (what comes
// before is copied as it is): the code page has one byte per character, so
// no byte buffer is needed. Never longer than the text, so `out` may be the
// text itself. Returns the length decoded.
qsizetype urlDecodeInto(QStringView text, qsizetype start, char16_t *out)
{
    char16_t *o = out;
    for (qsizetype k = 0; k < start; ++k)
        *o++ = text[k].unicode();
    const qsizetype size = text.size();
    qsizetype i = start;
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c == u'+') {
            *o++ = u' ';
            ++i;
        } else if (c == u'%') {
            if (i + 2 < size && text[i + 1].unicode() < 0x80 && text[i + 2].unicode() < 0x80) {
                const int high = hexDigitValue(static_cast<char>(text[i + 1].unicode()));
                const int low = hexDigitValue(static_cast<char>(text[i + 2].unicode()));
                if (high >= 0 && low >= 0 && (high | low) != 0)
                    *o++ = Codec::charOfByte(static_cast<uchar>(high * 16 + low));
            }
            i = qMin(i + 3, size);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            *o++ = u'?'; // one character beyond the code page
            i += 2;
        } else {
            *o++ = throughCodePage(c);
            ++i;
        }
    }
    return o - out;
}

// Where decoding the text starts to change it; -1 when it changes nothing.
qsizetype firstChangedByDecoding(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (changedByDecoding(text, i))
            return i;
    }
    return -1;
}

QString urlDecodeFrom(QStringView text, qsizetype start)
{
    QString out(text.size(), Qt::Uninitialized);
    out.truncate(urlDecodeInto(text, start, reinterpret_cast<char16_t *>(out.data())));
    // Decoded texts are kept (a visitor's page addresses): not in room made
    // for the longer encoded text.
    if (out.size() < text.size())
        out.squeeze();
    return out;
}

} // namespace

QString UrlDecode(QStringView text)
{
    const qsizetype start = firstChangedByDecoding(text);
    return start < 0 ? text.toString() : urlDecodeFrom(text, start);
}

QString UrlDecode(const QString &text)
{
    // Most texts have nothing left to decode (the second and third passes
    // over an address, plain names): they come back shared, not copied.
    const qsizetype start = firstChangedByDecoding(text);
    return start < 0 ? text : urlDecodeFrom(text, start);
}

QString UrlDecodeThrice(QUtf8StringView text)
{
    // The passes are made in one buffer on the stack: only the address
    // kept is allocated, at its size.
    QVarLengthArray<char16_t, 512> units(text.size()); // never fewer UTF-8 bytes than UTF-16 units
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    qsizetype length = reinterpret_cast<char16_t *>(decoder.appendToBuffer(
                           reinterpret_cast<QChar *>(units.data()), QByteArrayView(text.data(), text.size())))
                       - units.data();
    for (int pass = 0; pass < 3; ++pass) {
        const QStringView current(units.constData(), length);
        const qsizetype start = firstChangedByDecoding(current);
        if (start < 0)
            break;
        length = urlDecodeInto(current, start, units.data());
    }
    return QString(reinterpret_cast<const QChar *>(units.constData()), length);
}

bool readDecimal(const QString &text, int &value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

QString ReplaceSub(const QString &source, QStringView find, QStringView replacement)
{
    if (find.isEmpty())
        return source;
    qsizetype found = source.indexOf(find);
    if (found < 0)
        return source;

    QString result;
    qsizetype from = 0;
    while (found >= 0) {
        result.append(QStringView(source).sliced(from, found - from));
        result.append(replacement);
        from = found + find.size();
        found = source.indexOf(find, from);
    }
    result.append(QStringView(source).sliced(from));
    return result;
}

bool isPlainHtmlText(QStringView text)
{
    if (text.isEmpty())
        return true;
    // HTML drops a leading blank; a trailing one survives today, but nothing
    // is gained by relying on that.
    if (text.front() == u' ' || text.back() == u' ')
        return false;
    char16_t previous = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'<' || u == u'&')
            return false;
        if (u == u' ') {
            if (previous == u' ')
                return false; // a run of blanks collapses into one
        } else if (u < 0x20 || ch.isSpace() || (u >= 0xFDD0 && u <= 0xFDEF)) {
            // Tabs, line breaks, no-break and other Unicode spaces become
            // blanks or line breaks; the renderer uses U+FDD0 and U+FDD1 as
            // frame markers of its own.
            return false;
        }
        previous = u;
    }
    return true;
}

namespace {

// HTML from a visitor may name style sheets and pictures (<link href>,
// @import, background=): left to Qt's default they are read from local
// files, which lets a visitor make the program read, or hang on, any path.
// This document gives the parser no resource at all.
class NoResourceDocument final : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The HTML document costs time that grows with the square of the markup's
// depth (200 KB of nested elements: half a minute), and for some flat markup
// (pictures, list items, line breaks) faster than the length too. So what
// reaches it is bounded in both: elements nested deeper than MaxMarkupDepth
// lose their tags (their text stays), and a longer text goes through in
// pieces of about MaxDocumentPiece characters, cut where nothing but white
// space can change. Ordinary names and lines are far below both.
constexpr int MaxMarkupDepth = 32;
constexpr qsizetype MaxDocumentPiece = 4096;
// The document reads an entity ("&amp;", "&#1055;") for at most this many
// characters after its "&".
constexpr qsizetype MaxEntityLength = 10;

bool isSpace(char16_t c)
{
    return QChar::isSpace(c);
}

// Where the tag that begins with the "<" at `start` ends (one past its ">",
// or the end of the text), as the document reads it: a "<" always opens a
// tag; a comment runs to "-->"; inside other tags a quote opens a quoted
// value where an attribute or its value begins, and a ">" in it does not
// end the tag.
qsizetype tagEnd(QStringView html, qsizetype start)
{
    const qsizetype size = html.size();
    if (html.sliced(start).startsWith(u"<!--")) {
        const qsizetype close = html.indexOf(u"-->", start + 4);
        return close < 0 ? size : close + 3;
    }
    const bool declaration = start + 1 < size && (html[start + 1] == u'!' || html[start + 1] == u'?');
    char16_t quote = 0;
    char16_t lastSignificant = u'<';
    for (qsizetype i = start + 1; i < size; ++i) {
        const char16_t c = html[i].unicode();
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == u'>')
            return i + 1;
        if (!declaration && (c == u'"' || c == u'\'')
            && (lastSignificant == u'=' || isSpace(html[i - 1].unicode()))) {
            quote = c;
        }
        if (!isSpace(c))
            lastSignificant = c;
    }
    return size;
}

enum class TagKind {
    Open,    // opens an element that a later end tag closes
    Close,   // an end tag
    Neutral, // an element without content, a comment, a declaration
};

struct TagInfo
{
    TagKind kind = TagKind::Neutral;
    bool block = false; // the element starts a new line of text
    QStringView name;
};

bool nameIn(QStringView name, std::initializer_list<const char16_t *> names)
{
    for (const char16_t *candidate : names) {
        if (name.compare(QStringView(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether the document closes the element at once: "/>" at the end, or a
// "/" where an attribute's name would begin (right after the name, after a
// blank or after a "<"), outside quoted values.
bool closesItself(QStringView tag, qsizetype nameEnd)
{
    if (tag.endsWith(u"/>"))
        return true;
    char16_t quote = 0;
    char16_t lastSignificant = 0;
    for (qsizetype i = nameEnd; i < tag.size(); ++i) {
        const char16_t c = tag[i].unicode();
        if (quote) {
            if (c == quote) {
                quote = 0;
                lastSignificant = c;
            }
            continue;
        }
        const char16_t previous = tag[i - 1].unicode();
        if ((c == u'"' || c == u'\'') && (lastSignificant == u'=' || isSpace(previous))) {
            quote = c;
            continue;
        }
        if (c == u'/' && lastSignificant != u'=' && (i == nameEnd || isSpace(previous) || previous == u'<'))
            return true;
        if (!isSpace(c))
            lastSignificant = c;
    }
    return false;
}

// The document reads "<link>" as an element that holds, and hides, all
// that follows until its end tag: it is not among the empty ones.
TagInfo tagInfo(QStringView tag)
{
    TagInfo info;
    if (tag.size() < 2 || tag[1] == u'!' || tag[1] == u'?')
        return info;
    const bool closing = tag[1] == u'/';
    qsizetype nameEnd = closing ? 2 : 1;
    while (nameEnd < tag.size() && tag[nameEnd].isLetterOrNumber())
        ++nameEnd;
    const QStringView name = tag.sliced(closing ? 2 : 1, nameEnd - (closing ? 2 : 1));
    if (name.isEmpty())
        return info;
    info.name = name;
    info.block = nameIn(name, {u"address", u"blockquote", u"body", u"br", u"center", u"dd", u"div", u"dl", u"dt",
                               u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"head", u"hr", u"html", u"li", u"ol", u"p",
                               u"pre", u"table", u"td", u"th", u"tr", u"ul"});
    if (closing)
        info.kind = TagKind::Close;
    else if (!closesItself(tag, nameEnd)
             && !nameIn(name, {u"area", u"base", u"basefont", u"br", u"col", u"embed", u"frame", u"hr", u"img",
                               u"input", u"isindex", u"meta", u"param", u"source", u"track", u"wbr"}))
        info.kind = TagKind::Open;
    return info;
}

// The elements open at a point of the markup, innermost last, as far as
// depth goes: an end tag closes its element and every one opened inside it
// (an end tag that matches none of the innermost elements closes nothing),
// and a list item, table cell or row, paragraph or definition ends an open
// one of its kind, as the document reads them.
class OpenElements
{
public:
    // Applies a tag; the level (1 the outermost) of the element that it
    // opens or closes, or 0 when it does neither.
    qsizetype apply(const TagInfo &tag)
    {
        if (tag.kind == TagKind::Open) {
            if (!m_names.isEmpty() && endsItsKind(m_names.last(), tag.name))
                m_names.removeLast();
            m_names.append(tag.name);
            return m_names.size();
        }
        if (tag.kind == TagKind::Close) {
            // A look at the innermost few only: a stray end tag must not
            // cost a walk through thousands of levels.
            const qsizetype lowest = std::max<qsizetype>(0, m_names.size() - 2 * MaxMarkupDepth);
            for (qsizetype i = m_names.size() - 1; i >= lowest; --i) {
                if (m_names[i].compare(tag.name, Qt::CaseInsensitive) == 0) {
                    m_names.resize(i);
                    return i + 1;
                }
            }
        }
        return 0;
    }

    qsizetype depth() const { return m_names.size(); }
    const QList<QStringView> &names() const { return m_names; }

private:
    static bool endsItsKind(QStringView open, QStringView opening)
    {
        const auto kind = [](QStringView name) {
            if (nameIn(name, {u"td", u"th"}))
                return 1;
            if (nameIn(name, {u"dt", u"dd"}))
                return 2;
            if (nameIn(name, {u"li"}))
                return 3;
            if (nameIn(name, {u"tr"}))
                return 4;
            if (nameIn(name, {u"p"}))
                return 5;
            return 0;
        };
        const int openKind = kind(open);
        return openKind != 0 && openKind == kind(opening);
    }

    QList<QStringView> m_names;
};

// Whether an entity begun before `at` may still be open there: an "&" not
// followed by ";" or a blank, close enough for the document to read on.
bool entityOpenBefore(QStringView html, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0 && at - i <= MaxEntityLength; --i) {
        const char16_t c = html[i].unicode();
        if (c == u'&')
            return true;
        if (c == u';' || isSpace(c))
            return false;
    }
    return false;
}

// The markup without the tags of elements nested deeper than MaxMarkupDepth;
// their text stays, and a dropped tag that starts a line of text leaves a
// blank, so that words do not run together.
QString boundMarkupDepth(QStringView html)
{
    QString bounded;
    qsizetype copiedUpTo = 0;
    OpenElements open;
    for (qsizetype at = html.indexOf(u'<'); at >= 0; at = html.indexOf(u'<', at)) {
        const qsizetype end = tagEnd(html, at);
        const TagInfo info = tagInfo(html.sliced(at, end - at));
        if (open.apply(info) > MaxMarkupDepth) {
            bounded.append(html.sliced(copiedUpTo, at - copiedUpTo));
            // A blank also ends an entity left open before the tag, as the
            // tag did: "&amp<b>" stays as it reads.
            if ((info.block && info.kind == TagKind::Open) || entityOpenBefore(html, at))
                bounded.append(QLatin1Char(' '));
            copiedUpTo = end;
        }
        at = end;
    }
    if (copiedUpTo == 0)
        return html.toString();
    bounded.append(html.sliced(copiedUpTo));
    return bounded;
}

// A piece of markup that the document renders on its own.
struct DocumentPiece
{
    QStringView html;
    // The elements open where the piece begins: opened again in front of
    // it, so that its text is read in the same place (in a table, a list,
    // preformatted, or hidden in a style sheet).
    QList<QStringView> open;
    // The piece begins at a tag of an element that starts a line of text,
    // or right after one: rendered alone, the piece would not start that
    // line, so a line break goes before it.
    bool startsLine = false;
};

// The markup cut into pieces of about MaxDocumentPiece characters each (a
// tag longer than that stays whole), so that each piece renders as it would
// have inside the whole: a cut lies between tags at the outermost level
// where there is one in the second half of a piece, else between tags, else
// in text, where it never splits an entity nor comes before a blank that
// follows a word (a piece drops its leading blanks).
QList<DocumentPiece> documentPieces(QStringView html)
{
    QList<DocumentPiece> pieces;
    const qsizetype size = html.size();
    if (size <= MaxDocumentPiece) {
        pieces.append({html, {}, false});
        return pieces;
    }
    struct Cut
    {
        qsizetype at = -1;
        QList<QStringView> open;
        bool startsLine = false;
    };
    Cut pieceStart{0, {}, false};
    Cut outerCut; // the latest cut of each kind after the piece's start
    Cut tagCut;
    Cut textCut;
    const auto cut = [&] {
        const qsizetype half = pieceStart.at + MaxDocumentPiece / 2;
        const Cut *chosen = &textCut; // the latest of any kind, unless
        for (const Cut *other : {&tagCut, &outerCut})
            chosen = other->at > chosen->at ? other : chosen;
        if (tagCut.at >= half) // one between tags in the second half, or better
            chosen = &tagCut;
        if (outerCut.at >= half) // one at the outermost level there
            chosen = &outerCut;
        if (chosen->at <= pieceStart.at)
            return; // nowhere to cut yet (a long tag): the piece grows
        pieces.append({html.sliced(pieceStart.at, chosen->at - pieceStart.at), pieceStart.open,
                       pieceStart.startsLine});
        pieceStart = *chosen;
        outerCut = tagCut = textCut = Cut();
    };
    qsizetype entityStart = -1; // the "&" of an entity that may still be open
    const auto cutAllowed = [&](qsizetype at) {
        // The document reads an entity on over a "<", and one cut short at
        // the end of a piece would be read as a whole one.
        const bool inEntity = entityStart >= 0 && at - entityStart <= MaxEntityLength;
        return at > pieceStart.at && !inEntity
            && !(at < size && isSpace(html[at].unicode()) && !isSpace(html[at - 1].unicode()));
    };
    OpenElements open;
    // Two tags meet at one position: a line starts there if either starts one.
    const auto note = [&](Cut &cut, qsizetype at, bool startsLine) {
        cut.startsLine = startsLine || (cut.at == at && cut.startsLine);
        cut.at = at;
        cut.open = open.names(); // shared, not copied, until the elements change
    };
    const auto tagBoundary = [&](qsizetype at, bool startsLine) {
        if (!cutAllowed(at))
            return;
        note(tagCut, at, startsLine);
        if (open.depth() == 0)
            note(outerCut, at, startsLine);
    };

    qsizetype i = 0;
    while (i < size) {
        if (html[i] == u'<') {
            const qsizetype end = tagEnd(html, i);
            const TagInfo info = tagInfo(html.sliced(i, end - i));
            tagBoundary(i, info.block);
            open.apply(info);
            if (end - pieceStart.at > MaxDocumentPiece)
                cut();
            i = end;
            tagBoundary(i, info.block);
            continue;
        }
        const char16_t c = html[i].unicode();
        if (entityStart >= 0 && (i - entityStart > MaxEntityLength || isSpace(c)))
            entityStart = -1;
        if (cutAllowed(i))
            note(textCut, i, false);
        if (c == u'&')
            entityStart = i;
        else if (c == u';')
            entityStart = -1;
        ++i;
        if (i - pieceStart.at > MaxDocumentPiece)
            cut();
    }
    if (pieceStart.at < size)
        pieces.append({html.sliced(pieceStart.at), pieceStart.open, pieceStart.startsLine});
    return pieces;
}

QString renderPiece(const DocumentPiece &piece)
{
    // "<l>" in front makes the parser take even a text without any tag as HTML.
    QString html = QStringLiteral("<l>");
    for (const QStringView name : piece.open)
        html.append(QLatin1Char('<')).append(name).append(QLatin1Char('>'));
    html.append(piece.html);
    const NoResourceDocument noResources;
    return QTextDocumentFragment::fromHtml(html, &noResources).toPlainText();
}

} // namespace

QString renderHtmlAsPlainText(QStringView text)
{
    const QString bounded = boundMarkupDepth(text);
    QString plain;
    for (const DocumentPiece &piece : documentPieces(bounded)) {
        const QString rendered = renderPiece(piece);
        if (piece.startsLine && !plain.isEmpty() && !plain.endsWith(QLatin1Char('\n'))
            && !rendered.startsWith(QLatin1Char('\n')))
            plain += QLatin1Char('\n');
        plain += rendered;
    }
    return plain;
}

QString GetTextFromHTMLEntities(QStringView text)
{
    // The poll converts every visitor name, e-mail address and chat line;
    // most are plain and need no document.
    if (isPlainHtmlText(text))
        return text.toString();
    return renderHtmlAsPlainText(text);
}
