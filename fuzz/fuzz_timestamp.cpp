// The service's timestamps. The input's first byte chooses the hour offset
// (-12 to 12), the rest is the timestamp text (UTF-8). A timestamp whose
// date and time are both valid must come back as the same 14 digits.

#include "fuzz_support.h"

#include "core/text_utils.h"

#include <QDate>
#include <QTime>

namespace {

// The digits of text[pos, pos + length), or -1 (which no field can be).
int field(const QString &text, qsizetype pos, qsizetype length)
{
    if (pos + length > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + length; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return -1;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int offset = int(data[0] % 25) - 12;
    const QString text = QString::fromUtf8(inputBytes(data + 1, size - 1));

    const DateTime value = TimestampToDateTime(text, offset);
    const QString written = DateTimeToTimestamp(value, offset);
    fuzzCheck(written.size() >= 14, "a timestamp shorter than 14 digits", written);
    serviceTimeAsLocalText(value, offset);
    const DateTime local = DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(11, 0));
    const int hours = ServerHourOffset(local, value);
    fuzzCheck(hours >= -12 && hours <= 14, "an hour offset out of range");
    formatTimeOnSite(value.msecs() / 1000);

    const int year = field(text, 0, 4), month = field(text, 4, 2), day = field(text, 6, 2);
    const int hour = field(text, 8, 2), minute = field(text, 10, 2), second = field(text, 12, 2);
    const int msec = text.size() >= 16 ? field(text, 14, 2) : 0;
    if (year >= 0 && QDate::isValid(year, month, day) && msec >= 0 && QTime::isValid(hour, minute, second, msec)) {
        fuzzCheck(written == text.first(14), "a valid timestamp reads back otherwise", text + QStringLiteral(" -> ") + written);
        fuzzCheck(value.time().msec() == msec, "milliseconds lost", text);
    }
    return 0;
}
