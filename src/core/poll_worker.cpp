#include "poll_worker.h"

#include "inflate.h"

#include <QMetaObject>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef __GLIBC__
// A busy site's reply is inflated and parsed into buffers of many megabytes,
// freed once the reply is applied. By default the C library raises its
// threshold for giving such buffers their own mapping to the size of the
// last one freed, after which they come from the heap and their memory stays
// with the process: tens of megabytes at 10,000 visitors, never used again
// between polls. A fixed threshold keeps every large buffer in a mapping of
// its own, returned to the system when freed. Fixing it also fixes the
// threshold for giving back the top of the heap: a few megabytes stay, so
// that each poll does not give back and fault in again what the next needs.
const bool largeBuffersMapped = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    return true;
}();
#endif

} // namespace

PollReply readPollReply(QByteArrayView body)
{
    PollReply reply;
    InflateResult inflated = InflateReply(body);
    if (!inflated.ok) {
        reply.errorText = inflated.errorText;
        reply.tooLarge = inflated.tooLarge;
        return reply;
    }
    reply.inflated = true;
    // Parsed in place: the inflated text is the parser's buffer, let go
    // with it.
    ReplyDocument::ParseError failure;
    std::optional<ReplyDocument> document =
        ReplyDocument::parse(std::move(inflated.data), ReplyDocument::MaxElements, &failure);
    if (document) {
        reply.document = std::make_shared<const ReplyDocument>(std::move(*document));
    } else {
        reply.errorText = failure.text;
        reply.tooLarge = failure.tooLarge;
    }
    return reply;
}

PollWorker::PollWorker(QObject *parent)
    : QObject(parent)
{
#ifdef __GLIBC__
    Q_UNUSED(largeBuffersMapped);
#endif
    qRegisterMetaType<PollOutcome>();
}

PollWorker::~PollWorker()
{
    abortAndWait();
}

bool PollWorker::start(HttpRequest request)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_abort = false;
    const quint64 generation = ++m_generation;
    m_thread = std::thread([this, generation, request = std::move(request)] {
        PollOutcome outcome;
        const HttpResponse response = performHttpPost(request, &m_abort);
        outcome.connected = response.status > 0;
        outcome.bodyBytes = response.body.size();
        outcome.headerBytes = response.rawHeaders.size();
        outcome.setCookies = response.setCookies;
        if (!response.ok) {
            outcome.errorText = response.errorText;
        } else {
            PollReply reply = readPollReply(response.body);
            outcome.ok = reply.inflated;
            if (!reply.inflated)
                outcome.errorText = reply.errorText;
            else if (!reply.document)
                outcome.parseError = reply.errorText;
            outcome.parseTooLarge = reply.tooLarge;
            outcome.document = std::move(reply.document);
        }
        if (m_abort)
            return;
        // Queued to the owner's thread; dropped if the worker is gone by then.
        QMetaObject::invokeMethod(
            this, [this, generation, outcome] { deliver(generation, outcome); }, Qt::QueuedConnection);
    });
    return true;
}

void PollWorker::deliver(quint64 generation, const PollOutcome &outcome)
{
    if (!m_running || generation != m_generation)
        return; // aborted meanwhile
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    emit finished(outcome);
}

void PollWorker::abortAndWait()
{
    m_abort = true;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}
