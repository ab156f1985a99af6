#pragma once

// The history rows a test can tell apart: session rows by session id and
// start, chat lines by chat id, timestamp and stored text. Read from a
// database file with SQLite itself, or from the XML of a poll reply (what the
// program is to store for that reply).

#include <QByteArray>
#include <QSet>
#include <QString>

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
