#pragma once
// A stand-in for the hosted service: a real HTTP server on 127.0.0.1 that plays
// the four operator scripts under a folder path. End-to-end tests embed it and
// script every visitor by hand; the demo program lets it invent visitors.
//
// It deliberately shares no code with the program: it has its own form decoding,
// URL encoding, MD5 use and XML writing, so a fault in the program's side of the
// protocol is not mirrored here and hidden.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace simservice {

// Which script a request was addressed to (Other: any other path or method).
enum class SimScript { Poll, Accept, Initiate, SayPhrase, Other, Any };

// One request as it arrived.
struct SimRequest {
    SimScript script = SimScript::Other;
    QByteArray method;
    QByteArray path;   // path as the server decoded it, without the query
    QByteArray query;  // raw text after "?", empty when none
    // Header lines; the HTTP library keeps them sorted by name, not in arrival order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;   // raw body
    // Form fields of the body in the order sent, names and values decoded (bytes).
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    QDateTime time;    // service time when it arrived

    bool hasField(const QByteArray &name) const;
    QByteArray field(const QByteArray &name) const;  // first value; empty when absent
    QList<QByteArray> fieldNames() const;
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

struct SimPage {
    QString url;      // plain; URL-encoded in the reply
    QDateTime time;   // invalid when added: the service time of adding
    QString timeOn;   // empty: computed from the next page (or now) as "m:ss"
};

struct SimPhrase {
    int author = 0;   // 0 the visitor, positive: an operator
    QDateTime time;
    QString text;     // as the service stores it (HTML is allowed)
};

struct SimPush {
    QString url;
    QString sessionId;
};

// A visitor as the service knows it. Used both to add one and as a snapshot.
struct SimVisitor {
    QString sessionId;          // empty when added: one is made up
    QString ip = QStringLiteral("192.0.2.10");
    QString country = QStringLiteral("US");
    QString state = QStringLiteral("1");
    QString firstRefer;         // plain; URL-encoded in the reply
    QString sessionRefer;
    int visits = 1;
    QDateTime startTime;        // invalid when added: now
    std::vector<SimPage> pages;

    int requestId = 0;          // 0: no chat request pending
    QString requestName, requestEmail, requestQuestion;

    bool invited = false;

    bool chatting = false;      // a "chat" element is sent while true
    int chatId = 0;
    QString chatName, chatEmail;
    QString charset;            // "ch": base name of a character-set file
    bool visitorTyping = false; // "ut" 1
    std::vector<SimPhrase> phrases;
};

enum class SimFault {
    ErrorReply,        // root "error" with the text of injectErrorReply (poll only)
    NotFound,          // HTTP 404, body "Not Found" (any script)
    DamagedStream,     // zlib stream with corrupt bytes in the middle (poll only)
    TruncatedStream,   // zlib stream cut short (poll only)
    SessionWithoutIp,  // one extra new "sn" without "ip", a new id each time (poll only)
    SessionWithoutSid, // the first "sn" (a made-up one when no visitor is there) lacks "sid"
    NonNumericVisits,  // the first "sn" (made up when needed) has "visits" "many"
    NonNumericStatus,  // "setstatus" is "online"
    MalformedXml,      // the document's end tag does not match its root
};

enum class FaultMode { Once, UntilCleared };

struct SimServiceOptions {
    QString folder = QStringLiteral("/site"); // the scripts live under folder + "/op/"
    QString operatorId = QStringLiteral("demo-1");
    QString password = QStringLiteral("demo");
    QString operatorName = QStringLiteral("Operator"); // author name of operator lines
    // Service clock: baseTime (invalid: the local time at construction) plus the
    // real time elapsed since construction; with manualClock it stands still until
    // setServiceTime or advanceServiceTime moves it.
    QDateTime baseTime;
    bool manualClock = false;
    quint32 seed = 0; // random choices of the automatic mode; 0: unpredictable
    // Called (outside the lock, on a server thread) after each request is recorded.
    std::function<void(const SimRequest &)> requestObserver;
};

// Scripting, recording and fault calls may come from any thread. start, stop,
// refuseConnections, acceptConnections, startAutomatic and stopAutomatic belong
// to the one thread that owns the service.
class SimService {
public:
    explicit SimService(SimServiceOptions options = {});
    ~SimService();
    SimService(const SimService &) = delete;
    SimService &operator=(const SimService &) = delete;

    // Listens on 127.0.0.1 (port 0: the system chooses). False when it cannot bind.
    bool start(int port = 0);
    void stop();
    int port() const;
    QString scriptAddress() const;    // "127.0.0.1:<port>" + folder, without "http://"
    QString operatorId() const;
    QString password() const;
    QString credentialText() const;   // lower-case hex MD5 of the password

    // Refused connections: stop listening (keeping the port), and listen again.
    void refuseConnections();
    bool acceptConnections();

    // Service clock.
    QDateTime serviceTime() const;
    static QString timestamp(const QDateTime &time); // 14 digits
    void setServiceTime(const QDateTime &time);      // switches to the manual clock
    void advanceServiceTime(std::chrono::seconds by); // switches to the manual clock

    // Scripted visitors. Unknown session ids are ignored (false / 0).
    QString addVisitor(SimVisitor visitor);
    bool addPage(const QString &sessionId, const QString &url, const QDateTime &time = {},
                 const QString &timeOn = {});
    bool removeVisitor(const QString &sessionId);
    int raiseChatRequest(const QString &sessionId, const QString &name, const QString &email,
                         const QString &question);                       // the request id
    int startChat(const QString &sessionId, std::optional<int> chatId = std::nullopt); // the chat id
    bool endChat(const QString &sessionId);
    bool addVisitorPhrase(const QString &sessionId, const QString &text, const QDateTime &time = {});
    bool addOperatorPhrase(const QString &sessionId, const QString &text, const QDateTime &time = {});
    bool setVisitorTyping(const QString &sessionId, bool typing);
    bool setVisitorCharset(const QString &sessionId, const QString &charset);
    std::vector<SimVisitor> visitors() const;
    std::optional<SimVisitor> visitor(const QString &sessionId) const;

    // Automatic mode for the demo: keeps about `count` visitors coming and going
    // in real time. Starting it seeds `count` visitors at once.
    void startAutomatic(int count);
    void stopAutomatic();

    // What the operator's program told the service.
    int operatorStatus() const;                 // last "SetOperatorStatus" (1 at start)
    void setOperatorStatus(int status);
    std::vector<SimPush> pushes() const;        // every "SUUrl"/"SUSid" pair received
    QList<int> typingChatIds() const;           // "CType" marks of the last poll
    QByteArray lastClientTimestamp() const;     // "ts" of the last poll that had one
    QStringList serviceSessions() const;        // live service (login) session ids
    void expireServiceSessions();               // next poll with an id gets "Session expired"

    // Recording.
    std::vector<SimRequest> requests() const;
    void clearRequests();
    // Waits until at least n requests are recorded; false on timeout.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // Fault injection: each for the next matching reply, or until cleared.
    void injectFault(SimFault fault, FaultMode mode = FaultMode::Once,
                     SimScript script = SimScript::Poll);
    void injectErrorReply(const QString &text, FaultMode mode = FaultMode::Once);
    // Slow replies: the reply is held for `holdFor`, or (holdUntilReleased) until
    // releaseHeldReplies. The state is applied when the hold ends.
    void holdReplies(std::chrono::milliseconds holdFor, FaultMode mode = FaultMode::Once,
                     SimScript script = SimScript::Poll);
    void holdRepliesUntilReleased(FaultMode mode = FaultMode::Once,
                                  SimScript script = SimScript::Poll);
    // Trickling replies: the reply's body goes out one byte every `perByte`
    // (the rest at once when cleared or released), so that the connection
    // never falls silent for long and never ends in time.
    void trickleReplies(std::chrono::milliseconds perByte, FaultMode mode = FaultMode::Once,
                        SimScript script = SimScript::Poll);
    int heldReplies() const;
    bool waitForHeldReply(std::chrono::milliseconds timeout) const;
    void releaseHeldReplies();
    void clearFaults(); // also releases held replies

    // Cookies: the values of "Set-Cookie" lines sent with every reply of a
    // script (SimScript::Any: of every script) from now on, replacing those
    // set for it before; an empty list sends none again.
    void setReplyCookies(SimScript script, const QList<QByteArray> &setCookieValues);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Helpers of the service side, public for the tests.
QByteArray phpUrlEncode(const QByteArray &bytes);
QByteArray formDecode(const QByteArray &text);
std::vector<std::pair<QByteArray, QByteArray>> parseFormFields(const QByteArray &text);

} // namespace simservice
