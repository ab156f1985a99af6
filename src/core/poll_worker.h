#pragma once

#include "reply_tree.h"

#include "platform/http_client.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

// What the worker makes of a reply body: inflated, then parsed, both off the
// GUI thread. This is the whole of reading one poll reply; applying it is
// the core's (ConsoleCore::processReply).
struct PollReply
{
    // The body inflated; when false, errorText says why and the request
    // counts as failed.
    bool inflated = false;
    // The parsed reply; null when the body did not inflate or is not a
    // well-formed document (errorText then says why).
    std::shared_ptr<const ReplyDocument> document;
    QString errorText;
    // The body did not inflate, or did not parse, because the reply is over
    // one of the limits on its size (not because it is damaged or malformed).
    bool tooLarge = false;
};
PollReply readPollReply(QByteArrayView body);

// What one poll request came to. Built on the worker thread, applied on the
// GUI thread.
struct PollOutcome
{
    bool ok = false;
    QString errorText;     // when !ok
    bool connected = false; // the service answered at all
    // When ok: the parsed reply, or null with parseError saying why the
    // inflated reply is not a well-formed document (or, with parseTooLarge,
    // why it is too large to be read).
    std::shared_ptr<const ReplyDocument> document;
    QString parseError;
    bool parseTooLarge = false;
    qint64 bodyBytes = 0;   // the received, still compressed body
    qint64 headerBytes = 0; // the reply's header text, CR LF after each line
    QList<SetCookie> setCookies; // the cookies the reply sets or deletes
};

// Runs one request at a time on a thread of its own: it sends the request,
// inflates and parses the reply and reports the outcome through finished(),
// delivered on the thread that owns the worker. It touches nothing else.
class PollWorker : public QObject
{
    Q_OBJECT

public:
    explicit PollWorker(QObject *parent = nullptr);
    ~PollWorker() override;

    bool isRunning() const { return m_running; }
    // Starts the request; false when one is still running.
    bool start(HttpRequest request);
    // Asks a running transfer to stop and waits for the thread to end. No
    // finished() follows for an aborted request.
    void abortAndWait();

signals:
    void finished(const PollOutcome &outcome);

private:
    void deliver(quint64 generation, const PollOutcome &outcome);

    std::thread m_thread;
    std::atomic<bool> m_abort{false};
    bool m_running = false;
    quint64 m_generation = 0; // tells a stale delivery from the current run's
};
