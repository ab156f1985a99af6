#pragma once

// The history rows a test can tell apart: session rows by session id and
// start, chat lines by chat id, timestamp and stored text. Read from a
// database file with SQLite itself, or from the XML of a poll reply (what the
// program is to store for that reply).

#include "simservice/sim_service.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <mutex>
#include <vector>

struct HistoryRows
{
    QSet<QString> sessions; // "<session id> <start>"
    QSet<QString> lines;    // "<chat id> <timestamp> <text>"
    int duplicates = 0;     // rows that repeat another row's key (files only)

    void unite(const HistoryRows &other)
    {
        sessions.unite(other.sessions);
        lines.unite(other.lines);
    }
    bool contains(const HistoryRows &other) const
    {
        return sessions.contains(other.sessions) && lines.contains(other.lines);
    }
    HistoryRows minus(const HistoryRows &other) const
    {
        HistoryRows rest;
        rest.sessions = QSet<QString>(sessions).subtract(other.sessions);
        rest.lines = QSet<QString>(lines).subtract(other.lines);
        return rest;
    }
    bool isEmpty() const { return sessions.isEmpty() && lines.isEmpty(); }
    bool operator==(const HistoryRows &other) const
    {
        return sessions == other.sessions && lines == other.lines;
    }
};

// Opens the file read-write (so that SQLite rolls back what a killed writer
// left half done), runs "PRAGMA integrity_check" into *integrity and reads
// every row. *integrity says why when the file cannot be read.
HistoryRows readHistory(const QString &path, QString *integrity);

// The rows a poll reply's document asks the program to store: its sessions,
// and its chat lines whose text reads back unchanged (letters, digits and
// "_"; other texts are stored encoded).
HistoryRows rowsOfReply(const QByteArray &xml);

// What each poll reply of a simulated service asks the program to store, in
// the order the replies went out. Its observer runs on the service's threads.
class ReplyRecorder
{
public:
    // Makes `options` report every poll reply here.
    void observe(simservice::SimServiceOptions &options)
    {
        options.replyObserver = [this](const simservice::SimRequest &, const QByteArray &xml) {
            const HistoryRows rows = rowsOfReply(xml);
            std::lock_guard lock(m_mutex);
            m_replies.push_back(rows);
        };
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_replies.size();
    }
    // The replies from the `first` on.
    std::vector<HistoryRows> since(std::size_t first) const
    {
        std::lock_guard lock(m_mutex);
        return {m_replies.begin() + qsizetype(std::min(first, m_replies.size())), m_replies.end()};
    }
    // Every row any reply asked for.
    HistoryRows all() const
    {
        HistoryRows rows;
        for (const HistoryRows &reply : since(0))
            rows.unite(reply);
        return rows;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HistoryRows> m_replies;
};
