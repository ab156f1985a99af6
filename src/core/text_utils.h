#pragma once

#include "platform/date_time.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QStringView>
#include <QUtf8StringView>
#include <QtGlobal>

// Text and time routines that the whole program shares: the service's
// timestamps, the hour offset between the service's clock and ours, the URL
// encoding under which text travels and is stored, and HTML from the service
// to plain text. None of them keeps state.

// The 14-digit service timestamp ("yyyyMMddhhmmss", the year as at least four
// digits) of value shifted by -offset hours; milliseconds are cut off.
QString DateTimeToTimestamp(DateTime value, int offset);

// The date-time of a service timestamp shifted by +offset hours. Never fails:
// a date half that does not read as a valid date counts as the zero date (and
// is not shifted), a time half that does not read as a valid time as 00:00;
// two more digits after the fourteenth are milliseconds (0 to 99).
DateTime TimestampToDateTime(QStringView text, int offset);
// The same for a text of a reply.
DateTime TimestampToDateTime(QUtf8StringView text, int offset);

// Local minus service time in whole hours, a half hour rounded to the even
// neighbour; a result outside -12..+14 hours gives 0.
int ServerHourOffset(DateTime local, DateTime service);

// A span of seconds as "hh:mm:ss", two digits each: the hours wrap at 24, so
// a visitor on the site for a day and an hour shows "01:00:00". A negative
// span counts as its magnitude.
QString formatTimeOnSite(qint64 seconds);
// The same, written over `text`: the clock writes every visitor's time once a
// second, and a text of the right length that nothing else shares is
// overwritten in place.
void writeTimeOnSite(qint64 seconds, QString &text);

// A service time as the operator's local date and time: moved by hourOffset
// hours, whole seconds, written as the short date, a blank and the long time
// (without a time zone), the time left out at exactly midnight; in the
// default locale, which is the system's.
QString serviceTimeAsLocalText(DateTime serviceTime, int hourOffset);

// "%" and the byte as two upper-case hexadecimal digits.
QString ByteToPercentHex(quint8 byte);

// Letters, digits and "_" are kept, a blank becomes "+", every other byte
// "%XX". The result holds no quote, so it can stand between quotes.
QByteArray urlEncodeBytes(QByteArrayView bytes);
// The text's Windows-1251 bytes, URL-encoded.
QString UrlEncode(QStringView text);

// A name or chat line as the history stores it: URL-encoded Windows-1251,
// with each character that the code page lacks written as its numeric
// character reference ("&#28450;"), as the line goes to the service, and a
// "&" before a "#" as "&#38;", so that what was typed comes back as typed.
QString historyText(QStringView text);
// The text that historyText() stored, characters beyond the code page
// included; a row written before such characters were kept reads as it did.
QString textFromHistory(QStringView stored);

// The value of one hexadecimal digit (either case), -1 for any other byte.
int hexDigitValue(char c);

// The start of a text as a window lays it out: at most maxCharacters
// characters (never half of a surrogate pair), then "…" when cut. Visitors'
// texts are kept whole in the model and the history; only what a label, a
// tooltip or a row lays out is bounded, since laying out a long line
// without blanks costs seconds to minutes.
inline constexpr qsizetype MaxLaidOutCharacters = 4000;
QString shownStart(const QString &text, qsizetype maxCharacters = MaxLaidOutCharacters);

// "+" becomes a blank; "%XX" becomes the byte XX, except that "%00", a
// non-hexadecimal pair and a pair cut short by the end give nothing (the "%"
// and up to two characters after it are consumed in every case).
QByteArray urlDecodeBytes(QByteArrayView bytes);
// The text's Windows-1251 bytes, URL-decoded and read back as Windows-1251.
QString UrlDecode(QStringView text);
// The same; a text with nothing to decode comes back shared, without a copy.
QString UrlDecode(const QString &text);
// UrlDecode three times over a text of a reply (as page addresses and
// referrers are decoded).
QString UrlDecodeThrice(QUtf8StringView text);

// The locale's long time format without its time zone (the times shown are
// the operator's wall-clock times, not instants in a zone), and a time in it.
QString longTimeFormatWithoutZone(const QLocale &locale);
QString longTimeText(QTime time, const QLocale &locale = QLocale());

// A decimal integer of the service (an optional sign and digits); `value` is
// set only when the whole text is one. Elements whose number is not one are
// skipped by the readers.
bool readDecimal(const QString &text, int &value);

// source with every occurrence of find, left to right, replaced; inserted
// text is not searched again. An empty find leaves source unchanged.
QString ReplaceSub(const QString &source, QStringView find, QStringView replacement);

// HTML text from the service as plain text: entities become characters, tags
// disappear. Every character is kept, those beyond the code page included.
// Text that the HTML rendering would return unchanged is returned as it is,
// without building a document. The cost grows with the length of the text
// only, however long and however deeply nested its markup: elements nested
// more than 32 deep lose their tags (their text stays), and long markup is
// rendered in pieces of a few thousand characters, so that a hostile text
// may differ from the whole document's rendering in white space only.
QString GetTextFromHTMLEntities(QStringView text);
// The same conversion, always through the HTML document.
QString renderHtmlAsPlainText(QStringView text);
// Whether the HTML rendering returns text unchanged: no markup, no entity and
// no white space that HTML would collapse, trim or turn into a line break.
bool isPlainHtmlText(QStringView text);
