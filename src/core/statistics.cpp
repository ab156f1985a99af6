/*
 * Keeps run, day and total counters for traffic, chats and online time. It persists the day and
 * total counters, together with the day they belong to, in section Statistic. loadStatistics must
 * run first: it sets the current day, and on a new day it zeroes the stored day counters and saves
 * them. Every add and save first checks the clock through startNewDayIfDue, which resets only the
 * day counters and marks the day unsaved so the next save writes it. Counts saturate at the qint64
 * maximum, and days are stored as locale short-format text.
 */
#include "statistics.h"

#include "platform/clock.h"
#include "platform/ini_file.h"

#include <limits>

namespace {

const QString Section = QStringLiteral("Statistic");
const QString LastDayKey = QStringLiteral("LastDayUpdated");
const QString TodayTrafficKey = QStringLiteral("TodayTraffic");
const QString TodayChatsKey = QStringLiteral("TodayChats");
const QString TodayTimeKey = QStringLiteral("TodayTime");
const QString TotalTrafficKey = QStringLiteral("TotalTraffic");
const QString TotalChatsKey = QStringLiteral("TotalChats");
const QString TotalTimeKey = QStringLiteral("TotalTime");

// Callers pass only positive amounts; near the top it clamps, so max - 1 plus 5 gives max instead
// of wrapping.
qint64 saturatingAdd(qint64 value, qint64 amount)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    return value > max - amount ? max : value + amount;
}

// True for "M/d/yy" and false for "dd.MM.yyyy", because a four-digit year also contains "yy".
bool hasTwoDigitYear(const QString &format)
{
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

} // namespace

// Both references are held, not copied, so the file and clock must outlive the store.
StatisticsStore::StatisticsStore(IniFile &file, const Clock &clock)
    : m_file(file)
    , m_clock(clock)
{
}

void StatisticsStore::loadStatistics()
{
    m_statistic.SessionTraffic = 0;
    m_statistic.SessionChats = 0;
    m_statistic.SessionTime = 0;

    const QDate today = m_clock.today();
    // Unreadable text gives the zero date, which never equals today, so the day counters then
    // start at 0.
    const QDate stored = parseDay(m_file.readString(Section, LastDayKey), today);
    m_day = today;
    if (stored == today) {
        m_statistic.TodayTraffic = readCounter(TodayTrafficKey);
        m_statistic.TodayChats = readCounter(TodayChatsKey);
        m_statistic.TodayTime = readCounter(TodayTimeKey);
        m_dayUnsaved = false;
    } else {
        m_statistic.TodayTraffic = 0;
        m_statistic.TodayChats = 0;
        m_statistic.TodayTime = 0;
        // The stored day counters belong to the old day: zero them with the
        // new day, or a run that ends before its first save would leave them
        // to be read back as this day's.
        IniFile::Batch batch(m_file);
        m_file.writeString(Section, LastDayKey, formatDay(today));
        // Only keys already present are zeroed, so a fresh file gains no day keys here.
        for (const QString &key : {TodayTrafficKey, TodayChatsKey, TodayTimeKey}) {
            if (m_file.valueExists(Section, key))
                m_file.writeInteger(Section, key, 0);
        }
        // If the save fails, the flag stays set and the next saveStatistics writes the day again.
        m_dayUnsaved = !m_file.save();
    }
    m_statistic.TotalTraffic = readCounter(TotalTrafficKey);
    m_statistic.TotalChats = readCounter(TotalChatsKey);
    m_statistic.TotalTime = readCounter(TotalTimeKey);
}

QString StatisticsStore::notSavedText(const QString &reason)
{
    return QStringLiteral("The statistics could not be saved:\n%1").arg(reason);
}

bool StatisticsStore::saveStatistics()
{
    startNewDayIfDue();
    IniFile::Batch batch(m_file);
    m_file.writeInteger(Section, TodayTrafficKey, m_statistic.TodayTraffic);
    m_file.writeInteger(Section, TodayChatsKey, m_statistic.TodayChats);
    m_file.writeInteger(Section, TodayTimeKey, m_statistic.TodayTime);
    m_file.writeInteger(Section, TotalTrafficKey, m_statistic.TotalTraffic);
    m_file.writeInteger(Section, TotalChatsKey, m_statistic.TotalChats);
    m_file.writeInteger(Section, TotalTimeKey, m_statistic.TotalTime);
    // The day is written only when it changed since the last successful write.
    if (m_dayUnsaved)
        m_file.writeString(Section, LastDayKey, formatDay(m_day));
    const bool saved = m_file.save();
    // The flag is cleared only on success, so a failed save retries the day next time.
    if (saved)
        m_dayUnsaved = false;
    return saved;
}

void StatisticsStore::addTraffic(qint64 bytes)
{
    add(m_statistic.SessionTraffic, m_statistic.TodayTraffic, m_statistic.TotalTraffic, bytes);
}

void StatisticsStore::addChat()
{
    add(m_statistic.SessionChats, m_statistic.TodayChats, m_statistic.TotalChats, 1);
}

void StatisticsStore::addOnlineSeconds(qint64 seconds)
{
    add(m_statistic.SessionTime, m_statistic.TodayTime, m_statistic.TotalTime, seconds);
}

void StatisticsStore::startNewDayIfDue()
{
    const QDate today = m_clock.today();
    if (today == m_day)
        return;
    m_statistic.TodayTraffic = 0;
    m_statistic.TodayChats = 0;
    m_statistic.TodayTime = 0;
    m_day = today;
    m_dayUnsaved = true;
}

void StatisticsStore::add(qint64 &session, qint64 &today, qint64 &total, qint64 amount)
{
    startNewDayIfDue();
    // The day check runs before this test, so even a zero or negative amount rolls the day over.
    if (amount <= 0)
        return;
    session = saturatingAdd(session, amount);
    today = saturatingAdd(today, amount);
    total = saturatingAdd(total, amount);
}

qint64 StatisticsStore::readCounter(const QString &key) const
{
    const qint64 value = m_file.readInt64(Section, key, 0);
    // A missing key reads as 0, and a negative stored value is also treated as 0.
    return value < 0 ? 0 : value;
}

QString StatisticsStore::formatDay(QDate day, const QLocale &locale)
{
    return locale.toString(day, QLocale::ShortFormat);
}

QDate StatisticsStore::parseDay(const QString &text, QDate reference, const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const QDate parsed = locale.toDate(text.trimmed(), format);
    if (!parsed.isValid())
        return zeroDate();
    if (!hasTwoDigitYear(format) || !reference.isValid())
        return parsed;
    // A two-digit year parses into the 1900s: move it to the century that
    // puts it nearest the reference day, so "1/15/24" is read in 2024.
    const int offset = reference.year() - parsed.year();
    // Rounds the offset to the nearest century. With reference 2024, a parsed 1924 gives offset
    // 100 and moves one century to 2024, while a parsed 1975 gives offset 49 and stays in 1975.
    const int centuries = offset >= 0 ? (offset + 50) / 100 : -((-offset + 49) / 100);
    const QDate moved(parsed.year() + 100 * centuries, parsed.month(), parsed.day());
    // Should the moved day not exist, the zero date is returned, as it is for text that does not
    // parse.
    return moved.isValid() ? moved : zeroDate();
}
