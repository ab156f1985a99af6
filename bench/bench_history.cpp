// What one poll reply costs the history database.
//
// A reply carries 1,000 sessions new to the live list, each with a chat of 10
// lines: per session the chat link update, ten phrase writes (lookup, insert
// when missing) and the session write (lookup, insert when missing), in the
// order the reply reader runs them. Nine in ten sessions and nine in ten
// lines are already stored (as after a restart of the program), on top of a
// background history of older sessions and lines. After every timed reply the
// rows it added are deleted again, so that every iteration writes the same
// 100 sessions and 1,000 lines.
//
// BM_PerSite gives every write site a transaction of its own; BM_OuterReply
// runs the reply in one outer transaction in which every site is a savepoint.
// Arguments: indexes (0: none; 1: those the database layer creates; 2: chat
// lines indexed by chat id and timestamp instead), then the number of
// background sessions and of background chat lines.
//
// The database is a real file in a temporary folder ($TMPDIR, else /tmp).

#include "core/history_database.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kReplySessions = 1000;
constexpr int kLinesPerChat = 10;
constexpr int kNewEvery = 10; // one session in ten, and the last line of every chat, are new
constexpr int kBackgroundLinesPerChat = 10;

struct Line
{
    QString author;
    QString text;
    QString timestamp;
    bool stored;
};

struct ReplySession
{
    QString ip;
    QString id;
    QString referrer;
    QString start;
    int visits;
    int chatId;
    QString chatName;
    QList<Line> lines;
    bool stored;
};

QString timestamp(int serial)
{
    // 14 digits in service time; serial seconds after 2024-03-15 00:00:00.
    const int seconds = serial % 60;
    const int minutes = (serial / 60) % 60;
    const int hours = (serial / 3600) % 24;
    const int day = 15 + (serial / 86400) % 10;
    return QString::asprintf("202403%.2d%.2d%.2d%.2d", day, hours, minutes, seconds);
}

QList<ReplySession> makeReply()
{
    QList<ReplySession> reply;
    reply.reserve(kReplySessions);
    for (int i = 0; i < kReplySessions; ++i) {
        ReplySession session;
        session.ip = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
        session.id = QStringLiteral("f3b1c9e0a7d24c6b8e5f%1").arg(i, 12, 10, QLatin1Char('0'));
        session.referrer = (i % 3 == 0) ? QStringLiteral("Direct request") : QStringLiteral("www.example.com");
        session.start = timestamp(500000 + i * 7);
        session.visits = 1 + i % 5;
        session.chatId = 900000 + i;
        session.chatName = QStringLiteral("Visitor+%1").arg(i);
        session.stored = (i % kNewEvery) != kNewEvery - 1;
        for (int j = 0; j < kLinesPerChat; ++j) {
            Line line;
            line.author = (j % 2 == 0) ? session.chatName : QStringLiteral("Operator");
            line.text = QStringLiteral("Line+%1+of+the+conversation%2+about+an+order%3F").arg(j).arg(i);
            line.timestamp = timestamp(500000 + i * 7 + j * 3);
            line.stored = j != kLinesPerChat - 1;
            session.lines.append(line);
        }
        reply.append(session);
    }
    return reply;
}

// The writes of one reply for one session, in the reader's order: the chat's
// "id" (chat link update) comes before its phrases, and the session row is
// written after its children have been read.
void writeSession(HistoryDatabase &db, const ReplySession &session)
{
    db.updateChatLink(session.chatId, session.chatName, session.id, session.start);
    for (const Line &line : session.lines)
        db.recordPhrase(session.chatId, line.author, line.text, line.timestamp);
    db.recordSession(session.ip, session.id, session.referrer, session.visits, session.start);
}

void fillBackground(HistoryDatabase &db, int sessions, int lines)
{
    HistoryDatabase::Transaction transaction(db);
    for (int i = 0; i < sessions; ++i) {
        db.execute(QStringLiteral("INSERT INTO sessionsTable(IP,Session,S_Refer,visits,chatid,secsonline,"
                                  "s_timestamp,chatname) VALUES (?,?,?,?,?,0,?,?)"),
                   {QStringLiteral("192.168.%1.%2").arg((i / 256) % 256).arg(i % 256),
                    QStringLiteral("0a1b2c3d4e5f60718293%1").arg(i, 12, 10, QLatin1Char('0')),
                    QStringLiteral("www.example.org"), 1, i % 10 == 0 ? 1 + i : 0,
                    timestamp(i * 5), i % 10 == 0 ? QStringLiteral("Old+visitor") : QString()});
    }
    for (int i = 0; i < lines; ++i) {
        const int chat = 1 + i / kBackgroundLinesPerChat;
        db.execute(QStringLiteral("INSERT INTO chatsTable(CHATID,AUTHOR,PHRASE,PHRASETIMESTAMP) VALUES (?,?,?,?)"),
                   {chat, QStringLiteral("Old+visitor"), QStringLiteral("Old+line+%1").arg(i),
                    timestamp(i * 2)});
    }
    transaction.commit();
}

void setIndexes(HistoryDatabase &db, int variant)
{
    if (variant == 1)
        return; // as the layer made them
    const QueryResult indexes =
        db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"));
    for (int i = 0; i < indexes.rowCount(); ++i) {
        const QString name = indexes.text(i, u"name");
        if (variant == 2 && !name.startsWith(QLatin1String("chats")))
            continue;
        db.execute(QStringLiteral("DROP INDEX \"%1\"").arg(name));
    }
    if (variant == 2)
        db.execute(QStringLiteral("CREATE INDEX bench_chats_chatid_ts ON chatsTable ([CHATID], [PHRASETIMESTAMP])"));
}

qint64 maxRowId(HistoryDatabase &db, const char *table)
{
    return db.query(QStringLiteral("SELECT ifnull(max(rowid), 0) AS last FROM %1").arg(QLatin1String(table)))
        .integer(0, u"last");
}

void replyWrites(benchmark::State &state, bool outer)
{
    const int indexVariant = int(state.range(0));
    const int backgroundSessions = int(state.range(1));
    const int backgroundLines = int(state.range(2));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    HistoryDatabase db;
    const QList<ReplySession> reply = makeReply();
    try {
        db.open(dir.filePath(QStringLiteral("db/stats.db")));
        fillBackground(db, backgroundSessions, backgroundLines);
        // What the history already holds of this reply.
        HistoryDatabase::Transaction transaction(db);
        for (const ReplySession &session : reply) {
            if (session.stored) {
                db.recordSession(session.ip, session.id, session.referrer, session.visits, session.start);
                db.updateChatLink(session.chatId, session.chatName, session.id, session.start);
            }
            for (const Line &line : session.lines) {
                if (line.stored)
                    db.recordPhrase(session.chatId, line.author, line.text, line.timestamp);
            }
        }
        transaction.commit();
        setIndexes(db, indexVariant);
    } catch (const DatabaseError &error) {
        state.SkipWithError(error.what());
        return;
    }
    const qint64 lastSession = maxRowId(db, "sessionsTable");
    const qint64 lastLine = maxRowId(db, "chatsTable");

    qint64 inserted = 0;
    for (auto _ : state) {
        try {
            if (outer) {
                HistoryDatabase::Transaction transaction(db);
                for (const ReplySession &session : reply)
                    writeSession(db, session);
                transaction.commit();
            } else {
                for (const ReplySession &session : reply)
                    writeSession(db, session);
            }
        } catch (const DatabaseError &error) {
            state.SkipWithError(error.what());
            break;
        }

        state.PauseTiming();
        inserted = maxRowId(db, "sessionsTable") - lastSession + maxRowId(db, "chatsTable") - lastLine;
        db.execute(QStringLiteral("DELETE FROM sessionsTable WHERE rowid > ?"), {lastSession});
        db.execute(QStringLiteral("DELETE FROM chatsTable WHERE rowid > ?"), {lastLine});
        state.ResumeTiming();
    }
    state.counters["rows_inserted"] = double(inserted);
    state.counters["sites"] = double(kReplySessions * (2 + kLinesPerChat));
}

void BM_PerSite(benchmark::State &state)
{
    replyWrites(state, false);
}

void BM_OuterReply(benchmark::State &state)
{
    replyWrites(state, true);
}

void replyArguments(benchmark::internal::Benchmark *bench)
{
    bench->ArgNames({"index", "bg_sessions", "bg_lines"});
    bench->Args({1, 100000, 100000});
    bench->Args({2, 100000, 100000});
    bench->Args({0, 10000, 10000}); // without indexes a larger history takes minutes
}

// A reply written site by site costs seconds (one synced commit per write), so
// it runs a fixed few times.
BENCHMARK(BM_PerSite)->Apply(replyArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OuterReply)->Apply(replyArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
