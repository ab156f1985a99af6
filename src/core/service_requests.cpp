#include "service_requests.h"

ServiceRequests::ServiceRequests(QObject *parent) : QObject(parent) {}
ServiceRequests::~ServiceRequests() = default;
void ServiceRequests::post(HttpRequest, std::function<void(const HttpResponse &)>) {}
int ServiceRequests::running() const { return 0; }
void ServiceRequests::abortAllAndWait() {}
