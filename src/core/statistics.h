#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QtGlobal>

class Clock;
class IniFile;

// Traffic (bytes), chats and online time (seconds) for this run, for the
// current day and in total.
struct Statistics
{
    qint64 SessionTraffic = 0;
    qint64 TodayTraffic = 0;
    qint64 TotalTraffic = 0;
    qint64 SessionChats = 0;
    qint64 TodayChats = 0;
    qint64 TotalChats = 0;
    qint64 SessionTime = 0;
    qint64 TodayTime = 0;
    qint64 TotalTime = 0;
};

// Keeps the counters and their file ("stats.ini", section "Statistic").
// The day counters belong to one day, stored as "LastDayUpdated"; whenever
// the clock shows another day (at load, at every count, at every save) they
// start again from 0, so a run across midnight credits every count to the day
// it happened on. Counters never go below 0 and stop at the largest qint64.
class StatisticsStore
{
public:
    StatisticsStore(IniFile &file, const Clock &clock);

    const Statistics &statistic() const { return m_statistic; }
    // The day the day counters count for.
    QDate day() const { return m_day; }

    // Reads the day and total counters; the run counters start at 0. On a day
    // other than the stored one the day counters start at 0 and the new day is
    // written at once.
    void loadStatistics();
    // Writes the day and total counters (and the day, when it changed since
    // it was last written) in one save. False when the file could not be saved.
    bool saveStatistics();

    // What the operator is told when the file could not be saved.
    static QString notSavedText(const QString &reason);

    void addTraffic(qint64 bytes);
    void addChat();
    void addOnlineSeconds(qint64 seconds);

    // "LastDayUpdated" in the user's short date format, and back. A format
    // with a two-digit year reads back in the century nearest to the reference
    // day; text that does not parse gives the zero date (30 December 1899).
    static QString formatDay(QDate day, const QLocale &locale = QLocale());
    static QDate parseDay(const QString &text, QDate reference, const QLocale &locale = QLocale());
    static QDate zeroDate() { return QDate(1899, 12, 30); }

private:
    void startNewDayIfDue();
    void add(qint64 &session, qint64 &today, qint64 &total, qint64 amount);
    qint64 readCounter(const QString &key) const;

    IniFile &m_file;
    const Clock &m_clock;
    Statistics m_statistic;
    QDate m_day = zeroDate();
    bool m_dayUnsaved = false;
};
