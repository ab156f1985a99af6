/*
 * Exercises the simulated chat service over real HTTP on the loopback interface. Each test starts
 * a SimService, sends form-encoded POSTs with cpp-httplib, inflates the zlib replies and reads
 * their XML with QXmlStreamReader through parse(). The fixture pins the service clock to kBase, so
 * every timestamp in a reply can be checked literally. Tests drive the service's own controls
 * (visitors, chat requests, injected faults, held replies, refused connections) and compare what
 * the client sees with what the service records. A fault is injected before the request it
 * targets, and by default it affects one reply.
 */
#include "simservice/sim_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace simservice;
using namespace std::chrono_literals;

namespace {

// Fixed service start time. With manualClock set it is the time every reply stamps until a test
// advances it, e.g. 20240305070809 in the expected document.
const QDateTime kBase(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
// The polling script. Login, polls and most faults go through this path, and the other scripts
// live in the same /site/op/ folder.
const QByteArray kPoll = "/site/op/b.php";

QByteArray md5Hex(const QByteArray &text)
{
    // Lower-case hex digest, the form the service accepts for "pass" and for the basic-auth
    // password; the UpperCaseDigest case shows upper-case hex is refused.
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Inflates a reply body as the program does; nullopt when zlib refuses it.
std::optional<QByteArray> inflateReply(const std::string &body)
{
    // Output is capped at 1 MiB: uncompress fails with Z_BUF_ERROR when a reply would inflate
    // further, so a decompression bomb also yields nullopt, as do damaged or truncated streams.
    uLongf size = 1 << 20;
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                   reinterpret_cast<const Bytef *>(body.data()), static_cast<uLong>(body.size()))
        != Z_OK)
        return std::nullopt;
    // uncompress wrote the real inflated length back into size, so this trims the zero padding.
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// The "sn" elements of a reply, each as its children's names and texts.
struct ParsedReply {
    // Name of the document element: "bql" for a normal reply, "error" for a refusal.
    QString root;
    // Text directly inside the root, which carries the message of an error reply.
    QString rootText;
    QString setstatus;
    // One map per third-level sn element, keyed by child element name; nested lists such as pages
    // contribute only their own name with empty text.
    std::vector<std::map<QString, QString>> sessions;
    // False when the reader stopped on an XML error; the other fields then hold what was read up
    // to that point.
    bool wellFormed = false;
};

ParsedReply parse(const QByteArray &xml)
{
    ParsedReply p;
    QXmlStreamReader r(xml);
    // Element names from the root down to the current element, so a depth test plus a name test
    // locates each piece of the reply.
    QStringList path;
    // readNext stops at the first error, so a malformed document ends the loop early with hasError
    // set.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            path.append(r.name().toString());
            if (path.size() == 1)
                p.root = path[0];
            // A third-level sn (bql, ss, sn in a normal reply) opens a new session map. Text of sn
            // itself, the session id, is not kept.
            if (path.size() == 3 && path[2] == QLatin1String("sn"))
                p.sessions.emplace_back();
        } else if (r.isCharacters() && !path.isEmpty()) {
            if (path.size() == 1)
                p.rootText += r.text();
            else if (path.size() == 2 && path[1] == QLatin1String("setstatus"))
                p.setstatus += r.text();
            else if (path.size() == 4 && path[2] == QLatin1String("sn"))
                p.sessions.back()[path[3]] += r.text();
        } else if (r.isEndElement()) {
            if (path.size() == 4 && path[2] == QLatin1String("sn"))
                p.sessions.back()[path[3]]; // present even when empty
            path.removeLast();
        }
    }
    p.wellFormed = !r.hasError();
    return p;
}

// Each test gets a started service for operator 1234-7 with password "secret", seed 42 and a
// manual clock at kBase, on a port the service reports as positive.
class SimServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimServiceOptions o;
        o.operatorId = QStringLiteral("1234-7");
        o.password = QStringLiteral("secret");
        o.baseTime = kBase;
        o.manualClock = true;
        o.seed = 42;
        sim = std::make_unique<SimService>(o);
        ASSERT_TRUE(sim->start());
        ASSERT_GT(sim->port(), 0);
    }

    // Opens a new client per call; when auth is given it is sent as HTTP basic authentication.
    // Every body is sent as a form.
    httplib::Result post(const QByteArray &target, const QByteArray &body,
                         const std::optional<std::pair<std::string, std::string>> &auth = std::nullopt)
    {
        httplib::Client cli("127.0.0.1", sim->port());
        if (auth)
            cli.set_basic_auth(auth->first.c_str(), auth->second.c_str());
        return cli.Post(target.toStdString(), body.toStdString(), "application/x-www-form-urlencoded");
    }

    // The operator id in clear and the password as its MD5 hex digest.
    QByteArray loginFields() const { return "user=1234-7&pass=" + md5Hex("secret"); }

    // Logs in and returns the service session id from the cookie.
    QByteArray login()
    {
        auto res = post(kPoll + "?", loginFields());
        EXPECT_TRUE(res);
        const QByteArray cookie = QByteArray::fromStdString(res->get_header_value("Set-Cookie"));
        // The cookie reads "PHPSESSID=<id>; path=/", as the first test checks, so skipping the 10
        // characters of "PHPSESSID=" up to the ';' leaves the id: "PHPSESSID=abc; path=/" gives
        // "abc".
        return cookie.mid(10, cookie.indexOf(';') - 10);
    }

    ParsedReply pollWith(const QByteArray &sessionId)
    {
        // Empty body: the session id in the query alone authorises the poll.
        auto res = post(kPoll + "?PHPSESSID=" + sessionId, "");
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const auto xml = inflateReply(res->body);
        EXPECT_TRUE(xml);
        // After the expectations have recorded a failed request or inflate, an empty ParsedReply
        // is returned so callers never dereference a missing result.
        return xml ? parse(*xml) : ParsedReply{};
    }

    std::unique_ptr<SimService> sim;
};

TEST_F(SimServiceTest, LoginSetsCookieAndReplyInflatesToTheExpectedDocument)
{
    // Two visitors: s1 has pages and an open chat request; s2 is in chat 77, typing, with charset
    // koi8 and one phrase each way. The login reply must describe both exactly as in the expected
    // document.
    SimVisitor v;
    v.sessionId = QStringLiteral("s1");
    v.ip = QStringLiteral("192.0.2.5");
    v.country = QStringLiteral("DE");
    v.firstRefer = QStringLiteral("http://www.google.com/search?q=desk+lamp");
    v.visits = 3;
    // The first page at kBase-100s stamps 070629 and lasts until the second at -30s, 70 s, shown
    // as 1:10. The second page supplies its own time-on "9:99", which is passed through unchanged.
    v.startTime = kBase.addSecs(-100);
    v.pages = {{QStringLiteral("http://shop.example/a b"), kBase.addSecs(-100), {}},
               {QStringLiteral("http://shop.example/~c"), kBase.addSecs(-30), QStringLiteral("9:99")}};
    sim->addVisitor(v);
    const int requestId = sim->raiseChatRequest(QStringLiteral("s1"), QString::fromUtf8("Ольга"),
                                                QStringLiteral("o@x.example"), QStringLiteral("Price & size?"));
    EXPECT_EQ(requestId, 1);

    SimVisitor c;
    c.sessionId = QStringLiteral("s2");
    c.startTime = kBase;
    sim->addVisitor(c);
    // startChat returns the chat id it was given.
    EXPECT_EQ(sim->startChat(QStringLiteral("s2"), 77), 77);
    sim->setVisitorTyping(QStringLiteral("s2"), true);
    sim->setVisitorCharset(QStringLiteral("s2"), QStringLiteral("koi8"));
    sim->addVisitorPhrase(QStringLiteral("s2"), QStringLiteral("Hi there"));
    sim->addOperatorPhrase(QStringLiteral("s2"), QStringLiteral("a&lt;b"), kBase.addSecs(1));

    // Logs in and sets status 2 in the same request; the reply echoes <setstatus>2</setstatus>.
    auto res = post(kPoll + "?", "SetOperatorStatus=2&" + loginFields());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    // The body is raw zlib data with no Content-Encoding header, so the client, not httplib, must
    // inflate it.
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    const QStringList sessions = sim->serviceSessions();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(QString::fromStdString(res->get_header_value("Set-Cookie")),
              QStringLiteral("PHPSESSID=%1; path=/").arg(sessions[0]));
    ASSERT_EQ(static_cast<unsigned char>(res->body[0]), 0x78); // an RFC 1950 header

    const auto xml = inflateReply(res->body);
    ASSERT_TRUE(xml);
    // Text values are percent-encoded as phpUrlEncode does (space as '+', '~' as %7E). The name
    // comes out as one escaped byte per letter. s2, given no address or country, shows US and
    // 192.0.2.10. The visitor phrase is stamped kBase (070809), the operator's kBase+1s (070810),
    // and "a&lt;b" is encoded as typed, not entity-decoded.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<bql><ts>20240305070809</ts><setstatus>2</setstatus><ss>"
        "<sn>s1<sid>s1</sid><country>DE</country><state>1</state><ts>20240305070629</ts>"
        "<ip>192.0.2.5</ip>"
        "<firstrefer>http%3A%2F%2Fwww.google.com%2Fsearch%3Fq%3Ddesk%2Blamp</firstrefer>"
        "<sessionrefer></sessionrefer><visits>3</visits><pages>"
        "<page><url>http%3A%2F%2Fshop.example%2Fa+b</url><timeon>1:10</timeon><ts>20240305070629</ts></page>"
        "<page><url>http%3A%2F%2Fshop.example%2F%7Ec</url><timeon>9:99</timeon><ts>20240305070739</ts></page>"
        "</pages>"
        "<request>1<id>1</id><name>%CE%EB%FC%E3%E0</name><email>o%40x.example</email>"
        "<question>Price+%26+size%3F</question></request></sn>"
        "<sn>s2<sid>s2</sid><country>US</country><state>1</state><ts>20240305070809</ts>"
        "<ip>192.0.2.10</ip><firstrefer></firstrefer><sessionrefer></sessionrefer><visits>1</visits>"
        "<pages/><chat><authors><author><id>0</id><name>Visitor</name></author>"
        "<author><id>7</id><name>Operator</name></author></authors><ch>koi8</ch><ut>1</ut>"
        "<name></name><email></email><id>77</id><phrases>"
        "<phrase><author>0</author><ts>20240305070809</ts><text>Hi+there</text></phrase>"
        "<phrase><author>7</author><ts>20240305070810</ts><text>a%26lt%3Bb</text></phrase>"
        "</phrases></chat></sn></ss></bql>\n";
    EXPECT_EQ(xml->toStdString(), expected.toStdString());
}

struct BadLogin {
    const char *name;
    QByteArray body;
};

class SimServiceBadLogin : public SimServiceTest, public ::testing::WithParamInterface<BadLogin> {};

// Each bad form must give the error root with its fixed message, no cookie and no service session.
TEST_P(SimServiceBadLogin, GivesTheErrorRootAndNoSession)
{
    auto res = post(kPoll + "?", GetParam().body);
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    const auto xml = inflateReply(res->body);
    ASSERT_TRUE(xml);
    const ParsedReply p = parse(*xml);
    EXPECT_EQ(p.root, QStringLiteral("error"));
    EXPECT_EQ(p.rootText, QStringLiteral("Wrong operator id or password"));
    EXPECT_TRUE(sim->serviceSessions().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimServiceBadLogin,
    ::testing::Values(BadLogin{"WrongPassword", "user=1234-7&pass=" + md5Hex("secreT")},
                      BadLogin{"WrongUser", "user=1234-8&pass=" + md5Hex("secret")},
                      BadLogin{"UpperCaseDigest", "user=1234-7&pass=" + md5Hex("secret").toUpper()},
                      BadLogin{"PasswordInClear", "user=1234-7&pass=secret"},
                      BadLogin{"NoFields", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimServiceTest, SessionIdInTheQueryIsCheckedAgainstLiveSessions)
{
    const QByteArray id = login();
    ASSERT_FALSE(id.isEmpty());

    auto res = post(kPoll + "?PHPSESSID=" + id, "");
    ASSERT_TRUE(res);
    // A poll naming a live id is answered without a new cookie.
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    EXPECT_EQ(parse(*inflateReply(res->body)).root, QStringLiteral("bql"));

    // The body carries valid login fields, yet a session id the service does not hold still gets
    // "Session expired".
    const auto expiredReply = [&](const QByteArray &sid) {
        auto r = post(kPoll + "?PHPSESSID=" + sid, loginFields());
        EXPECT_TRUE(r);
        return parse(*inflateReply(r->body));
    };
    const ParsedReply unknown = expiredReply("nosuchid");
    EXPECT_EQ(unknown.root, QStringLiteral("error"));
    EXPECT_EQ(unknown.rootText, QStringLiteral("Session expired"));

    // After expiry a previously live id fails the same way.
    sim->expireServiceSessions();
    EXPECT_EQ(expiredReply(id).rootText, QStringLiteral("Session expired"));
}

TEST_F(SimServiceTest, RecordsRequestsAndAppliesPollFieldsInOrder)
{
    // A default visitor, so the service has a session to report.
    sim->addVisitor({});
    // CType0 and CType1, counted by CTypeVars=2, name chats with typing marks; SUUrl0 and SUSid0,
    // counted by SUCountVars=1, form one push; SetOperatorStatus appears twice so the later one
    // must win; ts is the client's timestamp.
    const QByteArray body = "CType0=5&CType1=7&CTypeVars=2"
                            "&SUUrl0=http%3A%2F%2Fx.example%2Fa%3Fb%3Dc+d&SUSid0=s%31&SUCountVars=1"
                            "&SetOperatorStatus=0&SetOperatorStatus=2&"
                            + loginFields() + "&ts=20240305070000";
    httplib::Client cli("127.0.0.1", sim->port());
    auto res = cli.Post((kPoll + "?").toStdString(), httplib::Headers{{"User-Agent", "B"}},
                        body.toStdString(), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    // Requests are recorded by a server thread, so the test waits for the count instead of reading
    // at once.
    ASSERT_TRUE(sim->waitForRequests(1, 5s));

    const auto recorded = sim->requests();
    ASSERT_EQ(recorded.size(), 1u);
    const SimRequest &r = recorded[0];
    EXPECT_EQ(r.script, SimScript::Poll);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kPoll);
    // The target ends in '?' with nothing after it, so the query is empty and every field comes
    // from the body.
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.body, body);
    // Header lookup ignores case; the header was sent as "User-Agent".
    EXPECT_EQ(r.header("user-agent"), "B");
    // The manual clock has not moved, so the arrival time is kBase.
    EXPECT_EQ(r.time, kBase);
    const QList<QByteArray> names = {"CType0", "CType1", "CTypeVars", "SUUrl0", "SUSid0", "SUCountVars",
                                     "SetOperatorStatus", "SetOperatorStatus", "user", "pass", "ts"};
    // Body order is kept and duplicate names are repeated.
    EXPECT_EQ(r.fieldNames(), names);
    // Values are form-decoded: '+' becomes a space, %3F '?', %31 '1'.
    EXPECT_EQ(r.field("SUUrl0"), "http://x.example/a?b=c d");
    EXPECT_EQ(r.field("SUSid0"), "s1");

    EXPECT_EQ(sim->typingChatIds(), (QList<int>{5, 7}));
    const auto pushes = sim->pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].url, QStringLiteral("http://x.example/a?b=c d"));
    EXPECT_EQ(pushes[0].sessionId, QStringLiteral("s1"));
    EXPECT_EQ(sim->operatorStatus(), 2); // the last command wins
    EXPECT_EQ(sim->lastClientTimestamp(), "20240305070000");
    EXPECT_EQ(parse(*inflateReply(res->body)).setstatus, QStringLiteral("2"));

    // A later poll without typing marks clears them.
    pollWith(sim->serviceSessions()[0].toLatin1());
    EXPECT_TRUE(sim->typingChatIds().isEmpty());
    sim->clearRequests();
    EXPECT_TRUE(sim->requests().empty());
    // After clearRequests the count starts again from zero, so there is no request left to wait
    // for.
    EXPECT_FALSE(sim->waitForRequests(1, 1ms));
}

struct ContentFault {
    const char *name;
    SimFault fault;
    // Receives the raw body of the faulty poll's reply.
    std::function<void(const std::string &body)> check;
};

class SimServiceContentFault : public SimServiceTest, public ::testing::WithParamInterface<ContentFault> {};

TEST_P(SimServiceContentFault, AppliesToTheNextPollReplyOnly)
{
    SimVisitor a;
    a.sessionId = QStringLiteral("first");
    SimVisitor b;
    b.sessionId = QStringLiteral("second");
    sim->addVisitor(a);
    sim->addVisitor(b);
    const QByteArray id = login();
    // Injected after login so it hits the following poll, not the login itself.
    sim->injectFault(GetParam().fault);
    auto res = post(kPoll + "?PHPSESSID=" + id, "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    GetParam().check(res->body);

    const ParsedReply after = pollWith(id);
    EXPECT_TRUE(after.wellFormed);
    // Status 1, since the login sent no SetOperatorStatus.
    EXPECT_EQ(after.setstatus, QStringLiteral("1"));
    // Both visitors are back with sid, ip and visits 1, so the fault did not persist.
    ASSERT_EQ(after.sessions.size(), 2u);
    for (const auto &sn : after.sessions) {
        EXPECT_TRUE(sn.count(QStringLiteral("sid")));
        EXPECT_TRUE(sn.count(QStringLiteral("ip")));
        EXPECT_EQ(sn.at(QStringLiteral("visits")), QStringLiteral("1"));
    }
}

// Inflates and parses a body for the fault checks, recording a failure the same way pollWith does.
ParsedReply inflated(const std::string &body)
{
    const auto xml = inflateReply(body);
    EXPECT_TRUE(xml);
    return xml ? parse(*xml) : ParsedReply{};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimServiceContentFault,
    ::testing::Values(
        ContentFault{"Error", SimFault::ErrorReply,
                     [](const std::string &body) {
                         const ParsedReply p = inflated(body);
                         EXPECT_EQ(p.root, QStringLiteral("error"));
                         EXPECT_EQ(p.rootText, QStringLiteral("Service unavailable"));
                     }},
        ContentFault{"DamagedStream", SimFault::DamagedStream,
                     [](const std::string &body) { EXPECT_FALSE(inflateReply(body)); }},
        ContentFault{"TruncatedStream", SimFault::TruncatedStream,
                     [](const std::string &body) { EXPECT_FALSE(inflateReply(body)); }},
        ContentFault{"SessionWithoutIp", SimFault::SessionWithoutIp,
                     [](const std::string &body) {
                         const ParsedReply p = inflated(body);
                         // SessionWithoutIp adds a third session, last, with a sid but no ip; the
                         // two real ones keep theirs.
                         ASSERT_EQ(p.sessions.size(), 3u);
                         EXPECT_TRUE(p.sessions[0].count(QStringLiteral("ip")));
                         EXPECT_TRUE(p.sessions[1].count(QStringLiteral("ip")));
                         EXPECT_FALSE(p.sessions[2].count(QStringLiteral("ip")));
                         EXPECT_TRUE(p.sessions[2].count(QStringLiteral("sid")));
                     }},
        ContentFault{"SessionWithoutSid", SimFault::SessionWithoutSid,
                     [](const std::string &body) {
                         const ParsedReply p = inflated(body);
                         // SessionWithoutSid drops the sid of the first session instead of adding
                         // a session.
                         ASSERT_EQ(p.sessions.size(), 2u);
                         EXPECT_FALSE(p.sessions[0].count(QStringLiteral("sid")));
                         EXPECT_TRUE(p.sessions[0].count(QStringLiteral("ip")));
                         EXPECT_TRUE(p.sessions[1].count(QStringLiteral("sid")));
                     }},
        ContentFault{"NonNumericVisits", SimFault::NonNumericVisits,
                     [](const std::string &body) {
                         const ParsedReply p = inflated(body);
                         ASSERT_EQ(p.sessions.size(), 2u);
                         // Only the first session's visits value is replaced.
                         EXPECT_EQ(p.sessions[0].at(QStringLiteral("visits")), QStringLiteral("many"));
                         EXPECT_EQ(p.sessions[1].at(QStringLiteral("visits")), QStringLiteral("1"));
                     }},
        ContentFault{"NonNumericStatus", SimFault::NonNumericStatus,
                     [](const std::string &body) {
                         EXPECT_EQ(inflated(body).setstatus, QStringLiteral("online"));
                     }},
        ContentFault{"MalformedXml", SimFault::MalformedXml,
                     [](const std::string &body) {
                         const ParsedReply p = inflated(body);
                         EXPECT_FALSE(p.wellFormed);
                         // A malformed document still opens with the normal root, so a client
                         // meets the failure only while reading.
                         EXPECT_EQ(p.root, QStringLiteral("bql"));
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimServiceTest, ErrorReplyTextAndNotFoundUntilCleared)
{
    // Sets the text of the next error reply; the login it answers creates no session.
    sim->injectErrorReply(QStringLiteral("Down for maintenance"));
    auto res = post(kPoll + "?", loginFields());
    ASSERT_TRUE(res);
    EXPECT_EQ(inflated(res->body).rootText, QStringLiteral("Down for maintenance"));
    EXPECT_FALSE(res->has_header("Set-Cookie")); // the script did not log in

    // With UntilCleared and SimScript::Any every script keeps answering 404 until clearFaults,
    // b.php twice included, and none of these logins creates a session.
    sim->injectFault(SimFault::NotFound, FaultMode::UntilCleared, SimScript::Any);
    for (const char *script : {"b.php", "sayphrase.php", "b.php"}) {
        res = post(QByteArray("/site/op/") + script, loginFields());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body, "Not Found");
    }
    EXPECT_TRUE(sim->serviceSessions().isEmpty());
    sim->clearFaults();
    EXPECT_FALSE(login().isEmpty());

    // Paths outside /site/op/ get 404 without any fault.
    res = post("/elsewhere/op/b.php", loginFields()); // not the service's folder
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(SimServiceTest, RefusesConnectionsAndListensAgainOnTheSamePort)
{
    const int port = sim->port();
    SimService rival;
    // A second service cannot bind the port the first one holds.
    EXPECT_FALSE(rival.start(port)); // a busy port is not shared
    sim->refuseConnections();
    auto res = post(kPoll + "?", loginFields());
    ASSERT_FALSE(res);
    // With the listener closed the client fails to connect rather than getting an HTTP error.
    EXPECT_EQ(res.error(), httplib::Error::Connection);

    // Listening again reuses the earlier port.
    ASSERT_TRUE(sim->acceptConnections());
    EXPECT_EQ(sim->port(), port);
    EXPECT_FALSE(login().isEmpty());
}

TEST_F(SimServiceTest, HeldReplyWaitsForTheGate)
{
    // With its default mode this holds a single reply.
    sim->holdRepliesUntilReleased();
    // The post runs on another thread because it blocks until the release.
    auto pending = std::async(std::launch::async, [&] { return post(kPoll + "?", loginFields()); });
    ASSERT_TRUE(sim->waitForHeldReply(5s));
    EXPECT_EQ(sim->heldReplies(), 1);
    EXPECT_EQ(sim->requests().size(), 1u); // recorded on arrival
    // The client is still waiting for its reply.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    sim->releaseHeldReplies();
    auto res = pending.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(sim->heldReplies(), 0);

    // Once only: the next reply is not held; a timed hold ends by itself.
    EXPECT_FALSE(login().isEmpty());
    // A timed hold lets the reply go after 20 ms without any release.
    sim->holdReplies(20ms);
    EXPECT_FALSE(login().isEmpty());
}

TEST_F(SimServiceTest, StopReleasesAHeldReply)
{
    // UntilCleared holds every reply; stop() must still let the held one go so pending.get()
    // returns.
    sim->holdRepliesUntilReleased(FaultMode::UntilCleared);
    auto pending = std::async(std::launch::async, [&] { return post(kPoll + "?", loginFields()); });
    ASSERT_TRUE(sim->waitForHeldReply(5s));
    sim->stop(); // must not hang on the held reply
    pending.get();
}

namespace {

// True once nothing accepts connections on the loopback port any more.
bool refusesConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // errno is read before close so close cannot overwrite it; failures other than ECONNREFUSED,
    // such as a timeout, count as not refused.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                         && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

} // namespace

// A request that arrives while stop() is under way (after stop() has let the
// held replies go, before the server has stopped) must not wait for a
// release that will never come: the server joins its threads on the way out.
TEST(SimServiceStop, RequestArrivingDuringStopIsNotHeld)
{
    // Shared between the test thread and the server thread running requestObserver; arrived and
    // proceed are guarded by mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool proceed = false;
    SimServiceOptions options;
    options.manualClock = true;
    options.baseTime = kBase;
    // Keeps the request between its arrival and its hold until the test says so.
    options.requestObserver = [&](const SimRequest &) {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        // The server thread blocks here, with the request recorded but not yet at the hold.
        changed.wait(lock, [&] { return proceed; });
    };
    SimService sim(options);
    ASSERT_TRUE(sim.start());
    const int port = sim.port();
    // Every reply is held until clearFaults, so the request, once let through, waits unless stop()
    // keeps it from being held.
    sim.holdRepliesUntilReleased(FaultMode::UntilCleared);

    auto client = std::async(std::launch::async, [port] {
        httplib::Client cli("127.0.0.1", port);
        return cli.Post("/site/op/b.php", "", "application/x-www-form-urlencoded");
    });
    // Declared before the guard: on an early return the guard runs first and unblocks the observer
    // and the holds, and only then do the std::async futures' destructors wait for their threads.
    std::future<void> stopping;
    // Whatever happens below, nothing stays blocked when the test ends.
    const auto unblock = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            proceed = true;
        }
        changed.notify_all();
        sim.clearFaults();
    });
    {
        std::unique_lock lock(mutex);
        // The observer has run, so stop() begins with a request already inside the server.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return arrived; })) << "the request did not arrive";
    }

    // stop() runs on its own thread because it waits for the server's threads, one of which is
    // blocked in the observer.
    stopping = std::async(std::launch::async, [&] { sim.stop(); });
    // Once the port refuses connections, stop() has released the held replies
    // and is waiting for the server's threads.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls with yields instead of sleeping and gives up after 10 s.
    while (!refusesConnections(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(refusesConnections(port)) << "stop() did not close the port";
    {
        std::lock_guard lock(mutex);
        // Only now does the blocked request go on towards the hold, after stop() has already
        // released the held replies.
        proceed = true;
    }
    changed.notify_all();

    // A stop() that held the late request would not finish within the 10 s.
    const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
    if (!stopped)
        sim.clearFaults(); // let the test end
    stopping.get();
    EXPECT_TRUE(stopped) << "stop() waited for a reply held after it had begun";
    client.get();
}

TEST_F(SimServiceTest, OperatorScriptsNeedBasicAuthentication)
{
    // The basic-auth password is the MD5 hex digest, as for login.
    const auto good = std::make_pair(std::string("1234-7"), md5Hex("secret").toStdString());
    // Refused: no credentials, the password in clear, and the right digest under another operator
    // id.
    const std::vector<std::optional<std::pair<std::string, std::string>>> bad = {
        std::nullopt,
        std::make_pair(std::string("1234-7"), std::string("secret")),
        std::make_pair(std::string("1234-8"), good.second),
    };
    for (const char *script : {"accept.php", "initiate.php", "sayphrase.php"}) {
        SCOPED_TRACE(script);
        for (const auto &auth : bad) {
            // Every combination gets 401; the body's session=x names no visitor.
            auto res = post(QByteArray("/site/op/") + script, "session=x", auth);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401);
        }
    }

    // Given no session id, addVisitor returns the one it assigned.
    const QString asking = sim->addVisitor({});
    const QString other = sim->addVisitor({});
    sim->raiseChatRequest(asking, QStringLiteral("Tom"), QStringLiteral("t@x.example"), QStringLiteral("Hello?"));

    // Accepting turns the open request into a chat: a nonzero chat id, the request id cleared to
    // 0, the requester's name kept, and the question as the first phrase.
    auto res = post("/site/op/accept.php", "session=" + asking.toLatin1(), good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const SimVisitor v = *sim->visitor(asking);
    EXPECT_TRUE(v.chatting);
    EXPECT_NE(v.chatId, 0);
    EXPECT_EQ(v.requestId, 0);
    EXPECT_EQ(v.chatName, QStringLiteral("Tom"));
    ASSERT_EQ(v.phrases.size(), 1u); // the question opens the conversation
    EXPECT_EQ(v.phrases[0].text, QStringLiteral("Hello?"));

    // initiate.php takes sessionN fields counted by SessionCount, and marks both visitors invited.
    res = post("/site/op/initiate.php",
               "session0=" + asking.toLatin1() + "&session1=" + other.toLatin1() + "&SessionCount=2", good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(sim->visitor(asking)->invited);
    EXPECT_TRUE(sim->visitor(other)->invited);
    EXPECT_FALSE(sim->visitor(other)->chatting); // invited visitors answer only when scripted to

    // Service time moves 65 s, from 07:08:09 to 07:09:14; the reply ends with 20240305070914 and
    // the new phrase carries the same time.
    sim->advanceServiceTime(65s);
    res = post("/site/op/sayphrase.php",
               "chatid=" + QByteArray::number(v.chatId) + "&phrase=Hi%26nbsp%3Bthere%3Cbr+%2F%3E%E0", good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_GE(res->body.size(), 14u);
    EXPECT_EQ(QString::fromStdString(res->body.substr(res->body.size() - 14)), QStringLiteral("20240305070914"));
    const auto phrases = sim->visitor(asking)->phrases;
    ASSERT_EQ(phrases.size(), 2u);
    EXPECT_EQ(phrases[1].author, 7);
    EXPECT_EQ(SimService::timestamp(phrases[1].time), QStringLiteral("20240305070914"));
    EXPECT_EQ(phrases[1].text, QString::fromUtf8("Hi&nbsp;there<br />а")); // 0xE0 is a Cyrillic a

    // An unknown chat id gives 400.
    res = post("/site/op/sayphrase.php", "chatid=999&phrase=x", good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

TEST_F(SimServiceTest, AutomaticModeSeedsVisitorsAtOnce)
{
    // Visitors are created at once, so reading them right after the start sees all 4, each with a
    // 32-character id, an address and at least one page.
    sim->startAutomatic(4);
    const auto all = sim->visitors();
    sim->stopAutomatic();
    ASSERT_EQ(all.size(), 4u);
    for (const SimVisitor &v : all) {
        EXPECT_EQ(v.sessionId.size(), 32);
        EXPECT_FALSE(v.ip.isEmpty());
        EXPECT_FALSE(v.pages.empty());
    }
}

TEST(SimServiceHelpers, UrlEncodingAndFormDecoding)
{
    // Letters, digits, '-', '.' and '_' are kept, space becomes '+', and everything else, '~'
    // included, is escaped as upper-case %XX.
    EXPECT_EQ(phpUrlEncode("a b-c.d_e~!%"), "a+b-c.d_e%7E%21%25");
    // Non-ASCII and control bytes are escaped one byte at a time.
    EXPECT_EQ(phpUrlEncode("\xE9\x01"), "%E9%01");
    // Escapes that are not two hex digits, "%zz" and the trailing "%4", pass through unchanged,
    // while '+' becomes a space.
    EXPECT_EQ(formDecode("%41%zz+%4"), "A%zz %4");
    // The empty piece between "&&" is dropped, giving 4 fields; "b" without '=' has an empty
    // value; only the first '=' splits, so c's value decodes to "x=y=z"; names are decoded too,
    // "%41" to "A".
    const auto fields = parseFormFields("a=1&&b&c=x%3Dy=z&%41=");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1], std::make_pair(QByteArray("b"), QByteArray()));
    EXPECT_EQ(fields[2], std::make_pair(QByteArray("c"), QByteArray("x=y=z")));
    EXPECT_EQ(fields[3].first, "A");
}

} // namespace

TEST_F(SimServiceTest, ServerErrorDecompressionBombAndDroppedConnection)
{
    // A session for the polls that follow the first fault.
    const QByteArray id = login();

    sim->injectFault(SimFault::ServerError, FaultMode::Once, SimScript::Any);
    // Sent without credentials, yet the reply is 500 rather than 401, so the injected fault
    // answers before any authentication check.
    auto res = post("/site/op/sayphrase.php", "chatid=1&phrase=x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "Internal Server Error");

    // A bomb: about a megabyte that inflates far beyond any sane reply.
    sim->injectFault(SimFault::DecompressionBomb);
    res = post(kPoll + "?PHPSESSID=" + id, "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Less than 2 MiB on the wire.
    EXPECT_LT(res->body.size(), 2u << 20);
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    // 64 MiB pre-filled with 1s: any byte inflate does not write stays 1, so the final count
    // proves every byte was written as zero.
    QByteArray out(64 << 20, '\1');
    z.next_in = reinterpret_cast<Bytef *>(res->body.data());
    z.avail_in = static_cast<uInt>(res->body.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_OK with avail_out at 0 means the output filled before the stream ended; Z_STREAM_END would
    // mean the bomb fit in 64 MiB.
    EXPECT_EQ(inflate(&z, Z_NO_FLUSH), Z_OK) << "64 MiB and not at its end";
    EXPECT_EQ(z.avail_out, 0u);
    inflateEnd(&z);
    EXPECT_EQ(out.count('\0'), out.size());

    // The service dies in the middle of its reply: half the promised body.
    sim->injectFault(SimFault::DroppedConnection);
    httplib::Client cli("127.0.0.1", sim->port());
    // A fresh client; the body is cut short, so the result holds no response.
    res = cli.Post((kPoll + "?PHPSESSID=" + id).toStdString(), httplib::Headers{}, "",
                   "application/x-www-form-urlencoded");
    EXPECT_FALSE(res) << "the client must see the reply cut short";

    EXPECT_TRUE(pollWith(id).wellFormed) << "each fault is for one reply";
}

TEST_F(SimServiceTest, BusyScenarioMovesOnAtEveryPoll)
{
    std::mutex mutex;
    std::vector<QByteArray> documents;
    SimServiceOptions o;
    o.operatorId = QStringLiteral("1234-7");
    o.password = QStringLiteral("secret");
    o.seed = 7;
    // The observer runs on server threads, hence the mutex; it receives plain XML, which parse()
    // reads directly.
    o.replyObserver = [&](const SimRequest &, const QByteArray &xml) {
        std::lock_guard lock(mutex);
        documents.push_back(xml);
    };
    // Replaces the fixture's service with one on a real clock that has the observer set.
    sim = std::make_unique<SimService>(o);
    ASSERT_TRUE(sim->start());
    // Twenty visitors; the chances are fractions, and linesPerChat caps a chat at three lines, as
    // the last check shows.
    sim->startBusyScenario({.visitors = 20, .leaveChance = 0.2, .pageChance = 0.5, .chatChance = 0.3,
                            .lineChance = 1.0, .linesPerChat = 3});
    EXPECT_EQ(sim->visitors().size(), 20u);

    const QByteArray id = login();
    std::vector<ParsedReply> replies;
    for (int i = 0; i < 12; ++i)
        replies.push_back(pollWith(id));
    // Every request has finished its reply by now.
    EXPECT_EQ(sim->requestsInProgress(), 0);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(documents.size(), 13u) << "the login's reply and every poll's";
        EXPECT_EQ(parse(documents.back()).sessions.size(), replies.back().sessions.size());
    }

    std::set<QString> ids, ips;
    int left = 0;
    int lines = 0;
    std::set<QString> previous;
    for (const ParsedReply &reply : replies) {
        EXPECT_EQ(reply.sessions.size(), 20u) << "arrivals keep the count";
        std::set<QString> now;
        for (const auto &sn : reply.sessions) {
            now.insert(sn.at(QStringLiteral("sid")));
            // A sid seen for the first time is an arrival and must bring an address not seen
            // before.
            if (ids.insert(sn.at(QStringLiteral("sid"))).second)
                EXPECT_TRUE(ips.insert(sn.at(QStringLiteral("ip"))).second) << "an address of its own";
        }
        // Sids in the previous reply but missing from this one have left; 12 replies give 11
        // comparisons.
        for (const QString &was : previous)
            left += now.count(was) ? 0 : 1;
        previous = now;
    }
    for (const QByteArray &xml : documents)
        lines += int(xml.count("busy_line_"));
    EXPECT_GT(left, 10);
    EXPECT_GT(ids.size(), 40u);
    EXPECT_GT(lines, 10);
    // A chat ends after its third line: no reply holds a fourth.
    std::lock_guard lock(mutex);
    for (const QByteArray &xml : documents) {
        QXmlStreamReader r(xml);
        // count is -1 outside a phrases element, so phrase elements elsewhere are ignored; each
        // phrases list restarts it at 0.
        int count = -1;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("phrases")) {
                count = 0;
            } else if (r.isStartElement() && r.name() == QLatin1String("phrase") && count >= 0) {
                ++count;
            } else if (r.isEndElement() && r.name() == QLatin1String("phrases")) {
                EXPECT_LE(count, 3);
                count = -1;
            }
        }
    }
}
