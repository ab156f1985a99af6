#include "text_utils.h"

#include "platform/codec.h"

#include <QLocale>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>
#include <QtNumeric>

#include <cmath>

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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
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
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d%.2d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

DateTime TimestampToDateTime(QStringView text, int offset)
{
    if (text.isEmpty())
        return {};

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
    // The magnitude as unsigned: the lowest qint64 has no positive twin.
    const quint64 span = seconds < 0 ? 0 - quint64(seconds) : quint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg((span / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((span / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(span % 60, 2, 10, QLatin1Char('0'));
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
                const int high = hexValue(bytes[i + 1]);
                const int low = hexValue(bytes[i + 2]);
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

// The decoding itself, character by character: the code page has one byte
// per character, so no byte buffer is needed.
QString urlDecodeFrom(QStringView text, qsizetype start)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype k = 0; k < start; ++k)
        *o++ = text[k];
    const qsizetype size = text.size();
    qsizetype i = start;
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c == u'+') {
            *o++ = u' ';
            ++i;
        } else if (c == u'%') {
            if (i + 2 < size && text[i + 1].unicode() < 0x80 && text[i + 2].unicode() < 0x80) {
                const int high = hexValue(static_cast<char>(text[i + 1].unicode()));
                const int low = hexValue(static_cast<char>(text[i + 2].unicode()));
                if (high >= 0 && low >= 0 && (high | low) != 0)
                    *o++ = QChar(Codec::charOfByte(static_cast<uchar>(high * 16 + low)));
            }
            i = qMin(i + 3, size);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            *o++ = u'?'; // one character beyond the code page
            i += 2;
        } else {
            *o++ = QChar(throughCodePage(c));
            ++i;
        }
    }
    out.truncate(o - out.data());
    return out;
}

} // namespace

QString UrlDecode(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (changedByDecoding(text, i))
            return urlDecodeFrom(text, i);
    }
    return text.toString();
}

QString UrlDecode(const QString &text)
{
    // Most texts have nothing left to decode (the second and third passes
    // over an address, plain names): they come back shared, not copied.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (changedByDecoding(text, i))
            return urlDecodeFrom(text, i);
    }
    return text;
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

} // namespace

QString renderHtmlAsPlainText(QStringView text)
{
    // "<l>" in front makes the parser take even a text without any tag as HTML.
    QString html;
    html.reserve(text.size() + 3);
    html.append(QLatin1String("<l>")).append(text);
    const NoResourceDocument noResources;
    return QTextDocumentFragment::fromHtml(html, &noResources).toPlainText();
}

QString GetTextFromHTMLEntities(QStringView text)
{
    // The poll converts every visitor name, e-mail address and chat line;
    // most are plain and need no document.
    if (isPlainHtmlText(text))
        return text.toString();
    return renderHtmlAsPlainText(text);
}

QString serviceHtmlToPlainText(const QString &html)
{
    return Codec::fromLocal8(Codec::toLocal8(GetTextFromHTMLEntities(html)));
}
