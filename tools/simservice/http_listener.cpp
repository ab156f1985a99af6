/*
 * Wraps an httplib server bound to 127.0.0.1. bind creates and configures the server and records
 * its port, run starts the accept loop on m_thread, and stop ends it. Because stop also drops the
 * server, bind must come again before another run. Every request, whatever its method, reaches
 * m_handler with its body as a QByteArray.
 */
#include "http_listener.h"

#include <httplib.h>

namespace simservice {

HttpListener::HttpListener(Handler handler) : m_handler(std::move(handler))
{
}

HttpListener::~HttpListener()
{
    stop();
}

bool HttpListener::bind(int port)
{
    auto server = std::make_unique<httplib::Server>();
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(2);
    // The library's default, SO_REUSEPORT, would let a second service share a
    // busy port silently; SO_REUSEADDR only allows listening again at once.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // POST bodies are read through the content reader in chunks and gathered whole before the
    // handler runs; the other methods pass on the body the library already read.
    server->Post(".*", [this](const httplib::Request &req, httplib::Response &res,
                              const httplib::ContentReader &reader) {
        QByteArray body;
        reader([&](const char *data, std::size_t length) {
            body.append(data, static_cast<qsizetype>(length));
            return true;
        });
        m_handler(req, res, body);
    });
    const auto other = [this](const httplib::Request &req, httplib::Response &res) {
        m_handler(req, res, QByteArray::fromStdString(req.body));
    };
    server->Get(".*", other);
    server->Put(".*", other);
    server->Delete(".*", other);

    int bound = -1;
    // bind_to_any_port returns the chosen port or a negative value, so either branch leaves bound
    // at -1 on failure.
    if (port == 0)
        bound = server->bind_to_any_port("127.0.0.1");
    else if (server->bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0)
        return false;
    m_port = bound;
    m_server = std::move(server);
    return true;
}

bool HttpListener::run()
{
    if (!m_server)
        return false;
    m_done = false;
    httplib::Server *raw = m_server.get();
    m_thread = std::thread([this, raw] {
        raw->listen_after_bind();
        // Set when listen_after_bind returns; this is also how run notices that the loop failed
        // before it started.
        m_done = true;
    });
    // stop() only takes effect once the loop runs: wait for it to start.
    while (!raw->is_running() && !m_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !m_done;
}

void HttpListener::stop()
{
    // The server must be stopped before the join, because the thread only returns from
    // listen_after_bind after stop.
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    // After this, isListening is false, while port() keeps the last bound port.
    m_server.reset();
}

} // namespace simservice
