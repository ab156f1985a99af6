#pragma once

#include "reports/session_list_model.h"

#include <QList>


class HistoryDatabase;

// Reads the session rows of the history a step at a time, the last stored
// first, so that a large history never holds the GUI thread for long. The
// rows and their order are those of the session list query read backwards;
// each row's Index is its position in that query's result.
//
// A read covers the rows stored when it started: rows stored later belong to
// the next read. Between steps the history may change; a row rewritten in
// the meantime (a chat recorded) is read as it is when its step comes. Only
// clearing the history removes rows, and the list then starts a new read.
class SessionListReader
{
public:
    // Begins a read of every session row stored now. Throws DatabaseError.
    void start(HistoryDatabase &database, int hourOffset);
    // The next rows, at most `count`, continuing below the last row read.
    // Throws DatabaseError; the read can then be started again.
    QList<SessionListNode> next(HistoryDatabase &database, int count);
    bool atEnd() const { return m_remaining <= 0; }
    // Forgets the read.
    void reset();

    // What changed since a read that covered the rows with the ids `stored`
    // (ascending): the rows stored after them (each with its position in
    // the session list query, oldest first), and those of the `rewritten`
    // ids among them, read afresh. Only for a time in which no row went
    // (the history's rewritten rows do not say `everything`): a whole read
    // tells what is left then. Throws DatabaseError.
    struct Changes
    {
        QList<SessionListNode> added;
        QList<SessionListNode> rewritten;
    };
    static Changes readChanges(HistoryDatabase &database, int hourOffset, const QList<qint64> &stored,
                               const QList<qint64> &rewritten);

private:
    int m_hourOffset = 0;
    qint64 m_below = 0;   // rows with an id below this are still to be read
    int m_remaining = 0;  // how many of them the read began with, less those read
};
