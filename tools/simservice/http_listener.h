#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace simservice {

// The HTTP server on 127.0.0.1: listens on a thread of its own and hands every
// request, with its whole body, to one handler on the server's threads.
// Driven by the one thread that owns the service.
class HttpListener {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &, const QByteArray &body)>;

    explicit HttpListener(Handler handler);
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    bool bind(int port); // port 0: the system chooses. False when it cannot bind.
    bool run();          // accepts connections on the bound port; false when that fails
    void stop();         // waits for the requests being answered
    bool isListening() const { return m_server != nullptr; }
    int port() const { return m_port; } // the last port bound, 0 before any

private:
    Handler m_handler;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
    std::atomic<int> m_port{0};
};

} // namespace simservice
