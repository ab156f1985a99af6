#include "service_requests.h"

#include <QMetaObject>

ServiceRequests::ServiceRequests(QObject *parent)
    : QObject(parent)
{
}

ServiceRequests::~ServiceRequests()
{
    abortAllAndWait();
}

void ServiceRequests::post(HttpRequest request, Done done)
{
    const quint64 id = ++m_nextId;
    auto job = std::make_unique<Job>();
    job->done = std::move(done);
    Job *raw = job.get();
    m_jobs.emplace(id, std::move(job));
    raw->thread = std::thread([this, id, raw, request = std::move(request)] {
        HttpResponse response = performHttpPost(request, &raw->abort);
        if (raw->abort)
            return;
        // Queued to the owner's thread. A job that was aborted meanwhile is
        // no longer in the map by then, and the answer is dropped; a call
        // still queued when this object goes is discarded with it.
        QMetaObject::invokeMethod(
            this, [this, id, response = std::move(response)] { deliver(id, response); },
            Qt::QueuedConnection);
    });
}

void ServiceRequests::deliver(quint64 id, const HttpResponse &response)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return; // aborted after the answer was queued
    std::unique_ptr<Job> job = std::move(it->second);
    m_jobs.erase(it);
    if (job->thread.joinable())
        job->thread.join(); // it has nothing left to do but return
    // The job is off the list before its callback runs, so the callback may
    // post further requests or abort the others.
    if (job->done)
        job->done(response);
}

int ServiceRequests::running() const
{
    return int(m_jobs.size());
}

void ServiceRequests::abortAllAndWait()
{
    std::map<quint64, std::unique_ptr<Job>> jobs;
    jobs.swap(m_jobs);
    for (auto &[id, job] : jobs)
        job->abort = true;
    for (auto &[id, job] : jobs) {
        if (job->thread.joinable())
            job->thread.join();
    }
}
