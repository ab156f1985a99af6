#pragma once

#include "platform/http_client.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// The one-off requests to the service besides the poll (accept, invite,
// send): each runs on a thread of its own, several at once, and its answer is
// handed back on the thread that owns this object. Nothing waits for them in
// a nested event loop.
class ServiceRequests : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const HttpResponse &)>;

    explicit ServiceRequests(QObject *parent = nullptr);
    ~ServiceRequests() override;

    // Starts the request at once. `done` (may be empty) runs later on the
    // owner's thread with the response, unless abortAllAndWait or the
    // destructor came first.
    void post(HttpRequest request, Done done);
    // Requests started whose answer has not been handed back yet.
    int running() const;
    // Stops every transfer and waits for the threads; no answer follows.
    void abortAllAndWait();

private:
    struct Job
    {
        std::thread thread;
        std::atomic<bool> abort{false};
        Done done;
    };

    void deliver(quint64 id, const HttpResponse &response);

    // Touched only on the owner's thread; a job's thread touches only its
    // own abort flag, and is joined before the job goes.
    std::map<quint64, std::unique_ptr<Job>> m_jobs;
    quint64 m_nextId = 0;
};
