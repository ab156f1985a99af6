/*
 * Tests a blocking HTTP POST helper and its form encoder against a real cpp-httplib server on the
 * loopback address. Each test starts a LoopbackServer and sets handlers that record what arrived
 * or shape the reply. It then builds an HttpRequest and checks the HttpResponse: status, body, raw
 * headers, parsed Set-Cookie lines and an error text on failure. The cases cover the wire form of
 * the request, cookie lifetimes, basic authentication, refused connections, a body size cap, an
 * abort flag, the read time-out and redirects, which are reported as failures instead of being
 * followed.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback server whose handlers the tests set.
class LoopbackServer
{
public:
    // Binding to a free port first and only then listening on a thread lets the constructor learn
    // the port before the server runs.
    LoopbackServer()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the thread is actually listening, so a request sent right after construction
        // is not refused.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    // stop makes listen_after_bind return, which ends the thread. Joining it before the members
    // are destroyed keeps the thread from using a destroyed server.
    ~LoopbackServer()
    {
        m_server.stop();
        m_thread.join();
    }
    httplib::Server &server() { return m_server; }
    // The path is appended as given, so any query string in it reaches the server.
    QByteArray url(const char *path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + path;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// A loopback port on which nothing listens: bound by the system, then closed.
int unusedPort()
{
    // Binding to port 0 lets the system pick a free loopback port. getsockname reads that port
    // back, and closing the socket leaves nothing listening on it, so a connection there is
    // refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order, so it is converted before being returned.
    return ntohs(address.sin_port);
}

} // namespace

TEST(FormEncode, KeepsUnreservedAndEscapesTheRest)
{
    // Letters, digits and *-._ stay as they are, a blank becomes +, and every other byte,
    // non-ASCII ones included, becomes % and two upper-case hex digits.
    EXPECT_EQ(formEncode("aZ09*-._"), "aZ09*-._");
    EXPECT_EQ(formEncode("a b"), "a+b");
    EXPECT_EQ(formEncode("x=1&y"), "x%3D1%26y");
    EXPECT_EQ(formEncode("\xE0\xFF/~"), "%E0%FF%2F%7E");
    // Fields are joined as name=value pairs with &, with both sides encoded; no fields give an
    // empty body.
    EXPECT_EQ(formEncodeFields({{"a", "1"}, {"b c", "d e"}}), "a=1&b+c=d+e");
    EXPECT_EQ(formEncodeFields({}), "");
}

TEST(HttpPost, SendsTheWireFormAndReadsTheReply)
{
    LoopbackServer loopback;
    // A copy of the whole request is kept so its headers and body can be checked after the call
    // returns.
    httplib::Request seen;
    loopback.server().Post("/op/b.php", [&](const httplib::Request &req, httplib::Response &res) {
        seen = req;
        res.set_header("Set-Cookie", "PHPSESSID=abc123; path=/");
        // The body has a zero byte inside it, to show that the reply is kept as binary and not cut
        // at the first NUL.
        res.set_content(std::string("\x01\x02\x00\x03", 4), "application/octet-stream");
    });

    HttpRequest request;
    // The url ends in ? while the server's route is the bare path, so the empty query must not
    // change the path the server matches.
    request.url = loopback.url("/op/b.php?");
    request.fields = {{"SetOperatorStatus", "1"}, {"user", "op one"}, {"pass", "5f4d"}};
    request.cookies = {{"k", "v"}};
    request.userAgent = "B";
    // Extra header lines are sent as given; the server sees each one as its own name and value.
    request.headerLines = {"Accept: text/html, */*", "Accept-Encoding: deflate, gzip, x-gzip, identity"};
    const HttpResponse response = performHttpPost(request);

    ASSERT_TRUE(response.ok) << response.errorText.toStdString();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("\x01\x02\x00\x03", 4));
    ASSERT_EQ(response.setCookies.size(), 1);
    // The path attribute is dropped, and with no Max-Age or Expires the lifetime is empty.
    EXPECT_EQ(response.setCookies[0], (SetCookie{"PHPSESSID", "abc123", std::nullopt}));
    EXPECT_TRUE(response.rawHeaders.endsWith("\r\n"));
    // rawHeaders holds the header lines without the status line and ends with a line break.
    EXPECT_FALSE(response.rawHeaders.startsWith("HTTP/"));

    EXPECT_EQ(seen.body, "SetOperatorStatus=1&user=op+one&pass=5f4d");
    EXPECT_EQ(seen.get_header_value("User-Agent"), "B");
    // The client asks the server to close the connection after the reply.
    EXPECT_EQ(seen.get_header_value("Connection"), "close");
    EXPECT_EQ(seen.get_header_value("Accept"), "text/html, */*");
    EXPECT_EQ(seen.get_header_value("Accept-Encoding"), "deflate, gzip, x-gzip, identity");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.get_header_value("Cookie"), "k=v");
    // There is no Expect header, so the body goes out at once, and no Authorization header when no
    // user is set.
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_FALSE(seen.has_header("Authorization"));
}

// Each cookie the reply sets comes with how long it lives: its Max-Age,
// which wins over Expires, or the time to its Expires date; none when it
// says neither. Zero or less means the reply deletes it: a session cookie's
// "deleted" is no session id. Within one reply the last line for a name
// decides; attributes that cannot be read are ignored.
namespace {

// Session: no lifetime given; Deleted: a lifetime of zero or less; Future: a positive lifetime.
enum class Life { Session, Deleted, Future };

struct ExpectedCookie
{
    const char *name;
    const char *value;
    Life life;
    // The default -1 skips the exact check, so only the Life check applies.
    qint64 maxAge = -1; // the exact lifetime when it comes from a Max-Age
};

struct CookieCase
{
    const char *name;
    std::vector<std::string> lines; // the Set-Cookie lines, in order
    std::vector<ExpectedCookie> expected;
};

class HttpSetCookie : public ::testing::TestWithParam<CookieCase>
{
};

} // namespace

TEST_P(HttpSetCookie, ReportsEachCookieWithItsLifetime)
{
    const CookieCase &c = GetParam();
    LoopbackServer loopback;
    loopback.server().Post("/op/b.php", [&](const httplib::Request &, httplib::Response &res) {
        // Each line is set as its own Set-Cookie header, in the order of the table.
        for (const std::string &line : c.lines)
            res.set_header("Set-Cookie", line);
        res.set_content("x", "text/plain");
    });
    HttpRequest request;
    request.url = loopback.url("/op/b.php");
    const HttpResponse response = performHttpPost(request);
    ASSERT_TRUE(response.ok) << response.errorText.toStdString();
    // The count must match first, because the cookies are then compared by index, which also
    // checks their order.
    ASSERT_EQ(response.setCookies.size(), qsizetype(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const ExpectedCookie &e = c.expected[i];
        const SetCookie &got = response.setCookies[qsizetype(i)];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(got.name, e.name);
        EXPECT_EQ(got.value, e.value);
        // deletes() must be true exactly for the Deleted rows, and a lifetime must be present for
        // every row except the Session ones.
        EXPECT_EQ(got.deletes(), e.life == Life::Deleted);
        EXPECT_EQ(got.lifetimeSecs.has_value(), e.life != Life::Session);
        if (e.maxAge >= 0) {
            EXPECT_EQ(got.lifetimeSecs, std::optional<qint64>(e.maxAge));
        }
    }
}

// A Max-Age too large for 64 bits still counts as deleted or future by its sign, while a lone
// minus sign cannot be read and gives Session. In setThenDeleted the later a line replaces the
// first and ends up after b; in deletedThenSet the later a=2, which has no lifetime, wins. Lines
// with no name are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpSetCookie,
    ::testing::Values(
        CookieCase{"plain", {"PHPSESSID=abc; path=/"}, {{"PHPSESSID", "abc", Life::Session}}},
        CookieCase{"maxAgeZero", {"PHPSESSID=deleted; Max-Age=0; path=/"}, {{"PHPSESSID", "deleted", Life::Deleted}}},
        CookieCase{"maxAgeNegative", {"a=1; max-age=-5"}, {{"a", "1", Life::Deleted}}},
        CookieCase{"maxAgeHugeNegative", {"a=1; Max-Age=-99999999999999999999"}, {{"a", "1", Life::Deleted}}},
        CookieCase{"maxAgeFuture", {"a=1; Max-Age=3600"}, {{"a", "1", Life::Future, 3600}}},
        CookieCase{"maxAgeHuge", {"a=1; Max-Age=99999999999999999999"}, {{"a", "1", Life::Future}}},
        CookieCase{"maxAgeNotANumber", {"a=1; Max-Age=soon"}, {{"a", "1", Life::Session}}},
        CookieCase{"maxAgeSignOnly", {"a=1; Max-Age=-"}, {{"a", "1", Life::Session}}},
        CookieCase{"expiresPast", {"PHPSESSID=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/"},
                   {{"PHPSESSID", "deleted", Life::Deleted}}},
        CookieCase{"expiresPastRfc1123", {"a=x; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}, {{"a", "x", Life::Deleted}}},
        CookieCase{"expiresFuture", {"a=x; Expires=Fri, 31 Dec 2099 23:59:59 GMT"}, {{"a", "x", Life::Future}}},
        CookieCase{"expiresUnreadable", {"a=x; Expires=whenever"}, {{"a", "x", Life::Session}}},
        CookieCase{"maxAgeBeforeExpires", {"a=x; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT"},
                   {{"a", "x", Life::Future, 60}}},
        CookieCase{"setThenDeleted", {"a=1", "b=2", "a=deleted; Max-Age=0"},
                   {{"b", "2", Life::Session}, {"a", "deleted", Life::Deleted}}},
        CookieCase{"deletedThenSet", {"a=deleted; Max-Age=0", "a=2"}, {{"a", "2", Life::Session}}},
        CookieCase{"noName", {"=1", "b"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HttpPost, BasicAuthentication)
{
    LoopbackServer loopback;
    std::string authorization;
    loopback.server().Post("/op/accept.php", [&](const httplib::Request &req, httplib::Response &res) {
        authorization = req.get_header_value("Authorization");
        res.set_content("ok", "text/plain");
    });
    HttpRequest request;
    request.url = loopback.url("/op/accept.php");
    request.basicAuthUser = "op";
    request.basicAuthPassword = "pw";
    ASSERT_TRUE(performHttpPost(request).ok);
    // The header is Basic followed by the base64 of user:password.
    EXPECT_EQ(authorization, "Basic " + QByteArray("op:pw").toBase64().toStdString());
}

TEST(HttpPost, FailuresCarryTextsThePollRecognises)
{
    LoopbackServer loopback;
    loopback.server().Post("/missing", [](const httplib::Request &, httplib::Response &res) {
        // A 404 is a reply but not a success: the status is filled in and the error text carries
        // the code.
        res.status = 404;
        res.set_content("Not Found", "text/plain");
    });

    HttpRequest notFound;
    notFound.url = loopback.url("/missing");
    const HttpResponse missing = performHttpPost(notFound);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.errorText.contains(QStringLiteral("404"))) << missing.errorText.toStdString();

    HttpRequest refused;
    // Nothing listens on this port, so the connection is refused and the error text says so.
    refused.url = "http://127.0.0.1:" + QByteArray::number(unusedPort()) + "/op/b.php?";
    const HttpResponse closed = performHttpPost(refused);
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(closed.errorText.contains(QStringLiteral("refused"))) << closed.errorText.toStdString();
}

TEST(HttpPost, BodyLargerThanTheCapFails)
{
    LoopbackServer loopback;
    loopback.server().Post("/big", [](const httplib::Request &, httplib::Response &res) {
        // The 4096-byte reply is larger than the 1000-byte cap, so the call fails instead of
        // returning a cut-off body.
        res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    HttpRequest request;
    request.url = loopback.url("/big");
    request.maxBodyBytes = 1000;
    const HttpResponse response = performHttpPost(request);
    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.errorText.contains(QStringLiteral("larger"))) << response.errorText.toStdString();
}

TEST(HttpPost, AbortFlagStopsAHeldReply)
{
    // The flags outlive the server: its handler may still read them while it shuts down.
    std::atomic<bool> abort{false};
    // released lets the handler stop holding the reply once the client has returned, so the server
    // shuts down without waiting the full two seconds.
    std::atomic<bool> released{false};
    LoopbackServer loopback;
    loopback.server().Post("/slow", [&](const httplib::Request &, httplib::Response &res) {
        abort = true; // the client gives up while the reply is held back
        for (int i = 0; i < 200 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    HttpRequest request;
    request.url = loopback.url("/slow");
    // The abort flag is passed in; once the handler sets it, the call stops waiting and reports
    // cancellation.
    const HttpResponse response = performHttpPost(request, &abort);
    // The handler is released only after the client has returned, so the reply is still being held
    // when the flag is seen.
    released = true;
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.errorText, QStringLiteral("Request cancelled"));
}

// The read time-out times the silence itself, from the moment the request
// has gone out: a reply held back for longer fails, however much of the
// request was sent in that time, and a reply whose bytes keep coming does
// not, however long it takes in all.
TEST(HttpPost, ReadTimeOutTimesTheSilence)
{
    std::atomic<bool> released{false};
    LoopbackServer loopback;
    loopback.server().Post("/held", [&](const httplib::Request &, httplib::Response &res) {
        // Holds the reply for up to five seconds, well beyond the one-second time-out.
        for (int i = 0; i < 500 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    loopback.server().Post("/trickle", [](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink &sink) {
            if (offset >= 4) {
                sink.done();
                return true;
            }
            // Each byte comes 400 ms after the last, so no gap reaches the one-second time-out,
            // even though the four bytes take about 1.6 s in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            sink.write("x", 1);
            return true;
        });
    });

    HttpRequest held;
    held.url = loopback.url("/held");
    // A 2000-byte field gives the request a body of real size to send before the silence starts.
    held.fields = {{"body", QByteArray(2000, 'x')}};
    held.readTimeoutSecs = 1;
    const HttpResponse late = performHttpPost(held);
    released = true;
    EXPECT_FALSE(late.ok) << "a reply silent for longer than the read time-out was taken";
    // The error text is exactly this phrase, with nothing added.
    EXPECT_EQ(late.errorText, QStringLiteral("Read timed out"));

    HttpRequest trickling;
    trickling.url = loopback.url("/trickle");
    trickling.readTimeoutSecs = 1;
    const HttpResponse slow = performHttpPost(trickling);
    EXPECT_TRUE(slow.ok) << slow.errorText.toStdString();
    EXPECT_EQ(slow.body, "xxxx");
}

// A redirect is not followed and is no reply: the request fails with the
// status and where the service has moved, and nothing reaches the target.
TEST(HttpPost, ARedirectFailsWithItsStatusAndTarget)
{
    LoopbackServer loopback;
    int targetHits = 0;
    loopback.server().Post("/moved", [&](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        // Location points at a real route on the same server, so a followed redirect would show up
        // as a hit there.
        res.set_header("Location", loopback.url("/target").toStdString());
        // The redirect carries a binary body; the failure must come from the status alone.
        res.set_content(std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), "application/octet-stream");
    });
    loopback.server().Post("/target", [&](const httplib::Request &, httplib::Response &res) {
        ++targetHits;
        res.set_content("x", "text/plain");
    });
    loopback.server().Post("/unmodified", [](const httplib::Request &, httplib::Response &res) {
        // A 304 carries no Location, so its error text is just the status line.
        res.status = 304;
    });

    HttpRequest request;
    request.url = loopback.url("/moved");
    const HttpResponse moved = performHttpPost(request);
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.status, 302);
    // The error text is the status line, then moved to, then the Location value.
    EXPECT_EQ(moved.errorText,
              QStringLiteral("HTTP/1.1 302 Found, moved to ") + QString::fromLatin1(loopback.url("/target")));
    // The target handler never ran, so the redirect was not followed.
    EXPECT_EQ(targetHits, 0);

    request.url = loopback.url("/unmodified");
    const HttpResponse unmodified = performHttpPost(request);
    EXPECT_FALSE(unmodified.ok);
    EXPECT_EQ(unmodified.errorText, QStringLiteral("HTTP/1.1 304 Not Modified"));
}
