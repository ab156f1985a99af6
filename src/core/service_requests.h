#pragma once

#include "platform/http_client.h"

#include <QObject>

#include <functional>

// The one-off requests to the service besides the poll (accept, invite,
// send): each runs on a thread of its own and its answer is handed back on
// the thread that owns this object. Nothing waits for them in a nested
// event loop.
class ServiceRequests : public QObject
{
    Q_OBJECT

public:
    explicit ServiceRequests(QObject *parent = nullptr);
    ~ServiceRequests() override;

    void post(HttpRequest request, std::function<void(const HttpResponse &)> done);
    int running() const;
    // Stops every transfer and waits for the threads; no answer follows.
    void abortAllAndWait();
};
