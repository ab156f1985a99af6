#include "simservice/sim_service.h"

#include <httplib.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace simservice {

namespace {

using Steady = std::chrono::steady_clock;
using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

// The operator's program speaks the Windows-1251 code page; the service stores
// and sends text in it.
QByteArray toCodePage(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

QString fromCodePage(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.decode(bytes);
}

QString encodedText(const QString &text)
{
    return QString::fromLatin1(phpUrlEncode(toCodePage(text)));
}

// Service times carry no zone: keep them as plain wall-clock fields.
QDateTime wallClock(const QDateTime &time)
{
    return QDateTime(time.date(), time.time(), Qt::UTC);
}

QByteArray compressStream(const QByteArray &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(static_cast<qsizetype>(size));
    return out;
}

std::optional<int> toInt(const QByteArray &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString minutesSeconds(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- the demo's small shop ------------------------------------------------

const char *const kShop = "http://www.lamps-and-more.example";

struct ShopPage {
    const char *path;
    std::vector<int> next; // indexes of pages a visitor goes on to
};

const std::vector<ShopPage> &shopPages()
{
    static const std::vector<ShopPage> pages = {
        {"/", {1, 2, 3, 4, 10}},                              // 0
        {"/catalog/desk-lamps/", {5, 6, 0, 2}},               // 1
        {"/catalog/floor-lamps/", {7, 0, 1}},                 // 2
        {"/catalog/bulbs/", {8, 0, 1}},                       // 3
        {"/delivery.html", {0, 11, 9}},                       // 4
        {"/product/brass-desk-lamp", {9, 6, 1, 4}},           // 5
        {"/product/clip-on-reading-lamp", {9, 5, 1}},         // 6
        {"/product/arc-floor-lamp", {9, 2, 4}},               // 7
        {"/product/led-bulb-e27-pack", {9, 3, 0}},            // 8
        {"/cart/", {12, 4, 0}},                               // 9
        {"/search?q=lamp+shade", {5, 7, 1}},                  // 10
        {"/contact.html", {0}},                               // 11
        {"/checkout/", {0, 11}},                              // 12
    };
    return pages;
}

struct Referrer {
    const char *url;
    int landing;
};

const std::vector<Referrer> &searchReferrers()
{
    static const std::vector<Referrer> refs = {
        {"http://www.google.com/search?hl=en&q=brass+desk+lamp", 5},
        {"http://www.google.co.uk/search?q=arc+floor+lamp&ie=UTF-8", 7},
        {"http://search.yahoo.com/search?p=led+bulb+e27&fr=yfp-t", 8},
        {"http://search.mywebsearch.com/mywebsearch/GGmain.jhtml?id=ZUxdm&searchfor=reading+lamp", 6},
        {"http://www.google.com/search?q=lamp+shop+free+delivery", 4},
    };
    return refs;
}

const std::vector<Referrer> &otherReferrers()
{
    static const std::vector<Referrer> refs = {
        {"http://www.lighting-forum.example/topic/1024", 7},
        {"http://www.shopping-guide.example/home/lamps", 1},
        {"http://blog.cosy-rooms.example/2024/reading-corner", 6},
    };
    return refs;
}

const char *const kCountries[] = {"US", "GB", "DE", "FR", "CA", "NL", "RU", "AU", "SE", "Unknown"};
const char *const kIpPrefixes[] = {"192.0.2.", "198.51.100.", "203.0.113."};

struct Asker {
    const char *name;
    const char *email;
    const char *question;
};

const Asker kAskers[] = {
    {"Anna", "anna@example.org", "Do you ship to Canada?"},
    {"Mark Davis", "mark.davis@example.com", "Is the brass desk lamp available in black?"},
    {"Olga", "", "How long does delivery take?"},
    {"Tom", "tom@example.net", "Can I return a bulb pack that I have opened?"},
    {"Sophie", "sophie@example.org", "Which bulb fits the arc floor lamp?"},
};

const char *const kVisitorLines[] = {
    "Thanks!",
    "Great, and how much is shipping?",
    "OK, I will think about it.",
    "Does it come with a bulb?",
    "Perfect, thank you for your help.",
    "Could you send me the dimensions?",
};

} // namespace

// --- free helpers ------------------------------------------------------------

QByteArray phpUrlEncode(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-'
            || b == '_' || b == '.') {
            out.append(c);
        } else if (b == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

QByteArray formDecode(const QByteArray &text)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
                   && hexValue(text[i + 2]) >= 0) {
            out.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c); // a bad escape stays as it is, as PHP leaves it
        }
    }
    return out;
}

Fields parseFormFields(const QByteArray &text)
{
    Fields fields;
    for (const QByteArray &part : text.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            fields.emplace_back(formDecode(part), QByteArray());
        else
            fields.emplace_back(formDecode(part.left(eq)), formDecode(part.mid(eq + 1)));
    }
    return fields;
}

bool SimRequest::hasField(const QByteArray &name) const
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return f.first == name; });
}

QByteArray SimRequest::field(const QByteArray &name) const
{
    for (const auto &f : fields)
        if (f.first == name)
            return f.second;
    return {};
}

QList<QByteArray> SimRequest::fieldNames() const
{
    QList<QByteArray> names;
    for (const auto &f : fields)
        names.append(f.first);
    return names;
}

QByteArray SimRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// --- the service ------------------------------------------------------------------

namespace {

// What the automatic mode plans for one of its visitors.
struct AutoPlan {
    bool automatic = false;
    int page = 0;              // index into shopPages() of the page now viewed
    int pagesLeft = 0;
    Steady::time_point nextPageAt;
    std::optional<Steady::time_point> requestAt;
    std::optional<Steady::time_point> requestGiveUpAt;
    std::optional<Steady::time_point> acceptInviteAt;
    std::optional<Steady::time_point> replyAt;
    Steady::time_point lastChatActivity;
};

struct Entry {
    SimVisitor v;
    AutoPlan plan;
};

struct FaultEntry {
    SimFault fault = SimFault::ErrorReply;
    FaultMode mode = FaultMode::Once;
    SimScript script = SimScript::Poll;
    QString text;
    bool hold = false;
    bool holdUntilReleased = false;
    std::chrono::milliseconds holdFor{0};
    std::chrono::milliseconds tricklePerByte{0};
};

struct ReplyFaults {
    bool notFound = false;
    std::optional<QString> errorText;
    bool damaged = false, truncated = false, withoutIp = false, withoutSid = false;
    bool badVisits = false, badStatus = false, malformed = false;
    bool hold = false, holdUntilReleased = false;
    std::chrono::milliseconds holdFor{0};
    std::chrono::milliseconds tricklePerByte{0};
};

bool contentFault(SimFault f)
{
    return f != SimFault::NotFound;
}

} // namespace

struct SimService::Impl {
    SimServiceOptions options;
    QByteArray credential; // lower-case hex MD5 of the password

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // requests recorded, holds, releases

    // clock
    QDateTime baseTime;
    Steady::time_point constructedAt = Steady::now();
    bool manualClock = false;
    QDateTime manualTime;

    // model
    std::vector<Entry> visitors;
    QStringList serviceSessions;
    int operatorStatus = 1;
    std::vector<SimPush> pushes;
    QList<int> typingChatIds;
    QByteArray lastClientTimestamp;
    int nextRequestId = 1;
    int nextChatId = 101;
    std::mt19937 rng;

    // cookies set with every reply of a script
    std::vector<std::pair<SimScript, QList<QByteArray>>> replyCookies;

    // recording and faults
    std::vector<SimRequest> records;
    std::vector<FaultEntry> faults;
    int held = 0;
    quint64 releaseGeneration = 0;
    // Set while the server stops (and until it listens again): a request
    // that arrives then is not held, since the server waits for it to end.
    bool stopping = false;

    // server
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listenerDone{true};
    int port = 0;

    // automatic mode
    std::thread autoThread;
    bool autoRunning = false;
    int autoTarget = 0;
    std::condition_variable autoWake;

    // --- clock -------------------------------------------------------------------
    QDateTime now() const
    {
        if (manualClock)
            return manualTime;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - constructedAt);
        return baseTime.addMSecs(elapsed.count());
    }

    // --- helpers -----------------------------------------------------------------------
    int randomInt(int low, int high) // inclusive
    {
        return std::uniform_int_distribution<int>(low, high)(rng);
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

    QString randomId(int length, const char *alphabet)
    {
        const int n = static_cast<int>(std::strlen(alphabet));
        QString id;
        for (int i = 0; i < length; ++i)
            id.append(QLatin1Char(alphabet[randomInt(0, n - 1)]));
        return id;
    }

    Entry *find(const QString &sessionId)
    {
        for (Entry &e : visitors)
            if (e.v.sessionId == sessionId)
                return &e;
        return nullptr;
    }

    Entry *findChat(int chatId)
    {
        for (Entry &e : visitors)
            if (e.v.chatting && e.v.chatId == chatId)
                return &e;
        return nullptr;
    }

    // Operator lines carry the author id that the program derives from the
    // operator id: the number after its first "-", else the whole id.
    int operatorAuthorId() const
    {
        const QString &id = options.operatorId;
        const qsizetype dash = id.indexOf(QLatin1Char('-'));
        bool ok = false;
        const int n = (dash >= 0 ? id.mid(dash + 1) : id).toInt(&ok);
        return ok ? n : 1;
    }

    QString folderPath() const
    {
        QString f = options.folder.trimmed();
        while (f.endsWith(QLatin1Char('/')))
            f.chop(1);
        if (!f.isEmpty() && !f.startsWith(QLatin1Char('/')))
            f.prepend(QLatin1Char('/'));
        return f;
    }

    SimScript classify(const QByteArray &method, const QByteArray &path) const
    {
        if (method != "POST")
            return SimScript::Other;
        const QByteArray base = folderPath().toUtf8() + "/op/";
        if (path == base + "b.php")
            return SimScript::Poll;
        if (path == base + "accept.php")
            return SimScript::Accept;
        if (path == base + "initiate.php")
            return SimScript::Initiate;
        if (path == base + "sayphrase.php")
            return SimScript::SayPhrase;
        return SimScript::Other;
    }

    // Takes the faults that apply to this reply; Once entries are used up.
    ReplyFaults takeFaults(SimScript script)
    {
        ReplyFaults r;
        for (auto it = faults.begin(); it != faults.end();) {
            const bool scriptMatches = it->script == SimScript::Any || it->script == script;
            const bool timing = it->hold || it->tricklePerByte.count() > 0;
            const bool applies = scriptMatches && script != SimScript::Other
                                 && (timing || !contentFault(it->fault) || script == SimScript::Poll);
            if (!applies) {
                ++it;
                continue;
            }
            if (it->tricklePerByte.count() > 0) {
                r.tricklePerByte = it->tricklePerByte;
            } else if (it->hold) {
                r.hold = true;
                r.holdUntilReleased = r.holdUntilReleased || it->holdUntilReleased;
                r.holdFor = std::max(r.holdFor, it->holdFor);
            } else {
                switch (it->fault) {
                case SimFault::ErrorReply: r.errorText = it->text; break;
                case SimFault::NotFound: r.notFound = true; break;
                case SimFault::DamagedStream: r.damaged = true; break;
                case SimFault::TruncatedStream: r.truncated = true; break;
                case SimFault::SessionWithoutIp: r.withoutIp = true; break;
                case SimFault::SessionWithoutSid: r.withoutSid = true; break;
                case SimFault::NonNumericVisits: r.badVisits = true; break;
                case SimFault::NonNumericStatus: r.badStatus = true; break;
                case SimFault::MalformedXml: r.malformed = true; break;
                }
            }
            if (it->mode == FaultMode::Once)
                it = faults.erase(it);
            else
                ++it;
        }
        return r;
    }

    // --- model changes (mutex held) ------------------------------------------------
    void openChat(Entry &e, std::optional<int> chatId)
    {
        SimVisitor &v = e.v;
        v.chatting = true;
        v.chatId = chatId ? *chatId : nextChatId++;
        if (v.requestId != 0) {
            v.chatName = v.requestName;
            v.chatEmail = v.requestEmail;
            const QString question = v.requestQuestion;
            v.requestId = 0;
            if (!question.isEmpty())
                v.phrases.push_back({0, now(), question});
        }
        e.plan.lastChatActivity = Steady::now();
        e.plan.acceptInviteAt.reset();
        e.plan.requestGiveUpAt.reset();
    }

    void addPageTo(Entry &e, const QString &url, const QDateTime &time, const QString &timeOn)
    {
        e.v.pages.push_back({url, time.isValid() ? wallClock(time) : now(), timeOn});
    }

    // --- the reply -------------------------------------------------------------------
    void writeSession(QXmlStreamWriter &w, const SimVisitor &v, const QDateTime &at, bool withSid,
                      bool withIp, bool badVisits) const
    {
        w.writeStartElement(QStringLiteral("sn"));
        w.writeCharacters(v.sessionId);
        if (withSid)
            w.writeTextElement(QStringLiteral("sid"), v.sessionId);
        w.writeTextElement(QStringLiteral("country"), v.country);
        w.writeTextElement(QStringLiteral("state"), v.state);
        w.writeTextElement(QStringLiteral("ts"), SimService::timestamp(v.startTime));
        if (withIp)
            w.writeTextElement(QStringLiteral("ip"), v.ip);
        w.writeTextElement(QStringLiteral("firstrefer"), encodedText(v.firstRefer));
        w.writeTextElement(QStringLiteral("sessionrefer"), encodedText(v.sessionRefer));
        w.writeTextElement(QStringLiteral("visits"),
                           badVisits ? QStringLiteral("many") : QString::number(v.visits));
        w.writeStartElement(QStringLiteral("pages"));
        for (std::size_t i = 0; i < v.pages.size(); ++i) {
            const SimPage &p = v.pages[i];
            QString timeOn = p.timeOn;
            if (timeOn.isEmpty()) {
                const QDateTime until = i + 1 < v.pages.size() ? v.pages[i + 1].time : at;
                timeOn = minutesSeconds(p.time.secsTo(until));
            }
            w.writeStartElement(QStringLiteral("page"));
            w.writeTextElement(QStringLiteral("url"), encodedText(p.url));
            w.writeTextElement(QStringLiteral("timeon"), timeOn);
            w.writeTextElement(QStringLiteral("ts"), SimService::timestamp(p.time));
            w.writeEndElement();
        }
        w.writeEndElement(); // pages
        if (v.requestId != 0) {
            w.writeStartElement(QStringLiteral("request"));
            w.writeCharacters(QString::number(v.requestId));
            w.writeTextElement(QStringLiteral("id"), QString::number(v.requestId));
            w.writeTextElement(QStringLiteral("name"), encodedText(v.requestName));
            w.writeTextElement(QStringLiteral("email"), encodedText(v.requestEmail));
            w.writeTextElement(QStringLiteral("question"), encodedText(v.requestQuestion));
            w.writeEndElement();
        }
        if (v.chatting) {
            // Authors, names and the id come before the lines, so that the program
            // stores each line with its chat id and its author's name.
            w.writeStartElement(QStringLiteral("chat"));
            w.writeStartElement(QStringLiteral("authors"));
            const auto author = [&](const QString &id, const QString &name) {
                w.writeStartElement(QStringLiteral("author"));
                w.writeTextElement(QStringLiteral("id"), encodedText(id));
                w.writeTextElement(QStringLiteral("name"), encodedText(name));
                w.writeEndElement();
            };
            author(QStringLiteral("0"), v.chatName.isEmpty() ? QStringLiteral("Visitor") : v.chatName);
            author(QString::number(operatorAuthorId()), options.operatorName);
            w.writeEndElement(); // authors
            w.writeTextElement(QStringLiteral("ch"), v.charset);
            w.writeTextElement(QStringLiteral("ut"), v.visitorTyping ? QStringLiteral("1") : QStringLiteral("0"));
            w.writeTextElement(QStringLiteral("name"), encodedText(v.chatName));
            w.writeTextElement(QStringLiteral("email"), encodedText(v.chatEmail));
            w.writeTextElement(QStringLiteral("id"), QString::number(v.chatId));
            w.writeStartElement(QStringLiteral("phrases"));
            for (const SimPhrase &p : v.phrases) {
                w.writeStartElement(QStringLiteral("phrase"));
                w.writeTextElement(QStringLiteral("author"), QString::number(p.author));
                w.writeTextElement(QStringLiteral("ts"), SimService::timestamp(p.time));
                w.writeTextElement(QStringLiteral("text"), encodedText(p.text));
                w.writeEndElement();
            }
            w.writeEndElement(); // phrases
            w.writeEndElement(); // chat
        }
        w.writeEndElement(); // sn
    }

    SimVisitor madeUpVisitor()
    {
        SimVisitor v;
        v.sessionId = randomId(32, "0123456789abcdef");
        v.ip = QStringLiteral("198.51.100.%1").arg(randomInt(1, 254));
        v.startTime = now();
        return v;
    }

    QByteArray pollDocument(const ReplyFaults &f)
    {
        const QDateTime at = now();
        QByteArray xml;
        QXmlStreamWriter w(&xml);
        w.setAutoFormatting(false);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("bql"));
        w.writeTextElement(QStringLiteral("ts"), SimService::timestamp(at));
        w.writeTextElement(QStringLiteral("setstatus"),
                           f.badStatus ? QStringLiteral("online") : QString::number(operatorStatus));
        w.writeStartElement(QStringLiteral("ss"));
        bool first = true;
        const auto write = [&](const SimVisitor &v, bool withIp) {
            writeSession(w, v, at, !(first && f.withoutSid), withIp, first && f.badVisits);
            first = false;
        };
        if (visitors.empty() && (f.withoutSid || f.badVisits))
            write(madeUpVisitor(), true);
        for (const Entry &e : visitors)
            write(e.v, true);
        if (f.withoutIp)
            write(madeUpVisitor(), false);
        w.writeEndElement(); // ss
        w.writeEndElement(); // bql
        w.writeEndDocument();
        if (f.malformed) {
            const qsizetype end = xml.lastIndexOf("</bql>");
            if (end >= 0)
                xml.replace(end, 6, "</lqb>");
        }
        return xml;
    }

    static QByteArray errorDocument(const QString &text)
    {
        QByteArray xml;
        QXmlStreamWriter w(&xml);
        w.writeStartDocument();
        w.writeTextElement(QStringLiteral("error"), text);
        w.writeEndDocument();
        return xml;
    }

    static QByteArray packReply(const QByteArray &xml, const ReplyFaults &f)
    {
        QByteArray z = compressStream(xml);
        if (f.damaged && z.size() > 8) {
            const qsizetype mid = z.size() / 2;
            for (qsizetype i = mid - 2; i < mid + 2; ++i)
                z[i] = static_cast<char>(z[i] ^ 0x5A);
        }
        if (f.truncated)
            z.truncate(z.size() / 2);
        return z;
    }

    // --- the scripts (mutex held) -------------------------------------------------------
    void poll(const SimRequest &r, const ReplyFaults &f, httplib::Response &res)
    {
        const auto reply = [&](const QByteArray &xml) {
            const QByteArray body = packReply(xml, f);
            res.status = 200;
            res.set_content(body.constData(), static_cast<std::size_t>(body.size()), "application/octet-stream");
        };
        if (f.errorText) {
            reply(errorDocument(*f.errorText));
            return;
        }
        QByteArray sessionId;
        bool hasSessionId = false;
        for (const auto &q : parseFormFields(r.query)) {
            if (q.first == "PHPSESSID") {
                hasSessionId = true;
                sessionId = q.second;
            }
        }
        if (hasSessionId) {
            if (!serviceSessions.contains(QString::fromLatin1(sessionId))) {
                reply(errorDocument(QStringLiteral("Session expired")));
                return;
            }
        } else {
            if (r.field("user") != toCodePage(options.operatorId) || r.field("pass") != credential) {
                reply(errorDocument(QStringLiteral("Wrong operator id or password")));
                return;
            }
            const QString id = randomId(26, "abcdefghijklmnopqrstuvwxyz0123456789");
            serviceSessions.append(id);
            res.set_header("Set-Cookie", "PHPSESSID=" + id.toStdString() + "; path=/");
        }
        applyPollFields(r);
        reply(pollDocument(f));
    }

    void applyPollFields(const SimRequest &r)
    {
        typingChatIds.clear();
        for (const auto &[name, value] : r.fields) {
            if (name.startsWith("CType") && name != "CTypeVars") {
                if (const auto id = toInt(value))
                    typingChatIds.append(*id);
            } else if (name.startsWith("SUUrl")) {
                const QByteArray sid = r.field("SUSid" + name.mid(5));
                pushes.push_back({fromCodePage(value), fromCodePage(sid)});
                Entry *e = find(fromCodePage(sid));
                if (e && e->plan.automatic) // the visitor's browser opens the pushed page
                    addPageTo(*e, fromCodePage(value), {}, {});
            } else if (name == "SetOperatorStatus") {
                if (const auto status = toInt(value))
                    operatorStatus = *status;
            } else if (name == "ts") {
                lastClientTimestamp = value;
            }
        }
    }

    bool authorised(const SimRequest &r) const
    {
        const QByteArray auth = r.header("Authorization").trimmed();
        if (!auth.left(6).toLower().startsWith("basic "))
            return false;
        const QByteArray decoded = QByteArray::fromBase64(auth.mid(6).trimmed());
        const qsizetype colon = decoded.indexOf(':');
        if (colon < 0)
            return false;
        return decoded.left(colon) == toCodePage(options.operatorId) && decoded.mid(colon + 1) == credential;
    }

    void accept(const SimRequest &r)
    {
        Entry *e = find(fromCodePage(r.field("session")));
        if (e && e->v.requestId != 0 && !e->v.chatting)
            openChat(*e, std::nullopt);
    }

    void initiate(const SimRequest &r)
    {
        QList<QByteArray> ids;
        for (const auto &[name, value] : r.fields) {
            if (name == "session")
                ids.append(value);
            else if (name.startsWith("session") && toInt(name.mid(7)))
                ids.append(value);
        }
        for (const QByteArray &id : ids) {
            Entry *e = find(fromCodePage(id));
            if (!e)
                continue;
            e->v.invited = true;
            if (e->plan.automatic && !e->v.chatting)
                e->plan.acceptInviteAt = Steady::now() + std::chrono::seconds(randomInt(3, 8));
        }
    }

    // Returns the stored line's timestamp, or nothing for an unknown chat.
    std::optional<QDateTime> sayPhrase(const SimRequest &r)
    {
        const auto chatId = toInt(r.field("chatid"));
        Entry *e = chatId ? findChat(*chatId) : nullptr;
        if (!e)
            return std::nullopt;
        const QDateTime at = now();
        e->v.phrases.push_back({operatorAuthorId(), at, fromCodePage(r.field("phrase"))});
        e->plan.lastChatActivity = Steady::now();
        if (e->plan.automatic && !e->plan.replyAt && chance(0.85))
            e->plan.replyAt = Steady::now() + std::chrono::seconds(randomInt(5, 12));
        return at;
    }

    // Sends the body already set one byte at a time, `perByte` apart, until
    // the service stops or the faults are cleared (then the rest at once).
    void trickle(httplib::Response &res, std::chrono::milliseconds perByte)
    {
        auto content = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        const auto type = res.get_header_value("Content-Type");
        quint64 generation;
        {
            std::lock_guard lock(mutex);
            generation = releaseGeneration;
        }
        res.set_content_provider(
            content->size(), type,
            [this, content, perByte, generation](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                std::unique_lock lock(mutex);
                const bool released = changed.wait_for(lock, perByte, [&] {
                    return releaseGeneration != generation || stopping;
                });
                lock.unlock();
                const std::size_t chunk = released ? length : std::min<std::size_t>(length, 1);
                return sink.write(content->data() + offset, chunk);
            });
    }

    void handle(const httplib::Request &req, httplib::Response &res, const QByteArray &body)
    {
        const std::chrono::milliseconds perByte = respond(req, res, body);
        if (perByte.count() > 0 && !res.body.empty())
            trickle(res, perByte);
    }

    // Answers the request; gives the trickle of its reply, 0 for none.
    std::chrono::milliseconds respond(const httplib::Request &req, httplib::Response &res, const QByteArray &body)
    {
        SimRequest r;
        r.method = QByteArray::fromStdString(req.method);
        r.path = QByteArray::fromStdString(req.path);
        const QByteArray target = QByteArray::fromStdString(req.target);
        const qsizetype q = target.indexOf('?');
        if (q >= 0)
            r.query = target.mid(q + 1);
        for (const auto &[name, value] : req.headers)
            r.headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        r.body = body;
        r.fields = parseFormFields(body);
        r.script = classify(r.method, r.path);

        // The reply bodies must reach the program exactly as built: the service
        // never lets the HTTP library compress them on its own.
        const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");

        std::unique_lock lock(mutex);
        r.time = now();
        records.push_back(r);
        changed.notify_all();
        ReplyFaults f = takeFaults(r.script);
        if (options.requestObserver) {
            lock.unlock();
            options.requestObserver(r);
            lock.lock();
        }
        if (f.hold) {
            const quint64 generation = releaseGeneration;
            ++held;
            changed.notify_all();
            const auto released = [&] { return releaseGeneration != generation || stopping; };
            if (f.holdUntilReleased)
                changed.wait(lock, released);
            else
                changed.wait_for(lock, f.holdFor, released);
            --held;
            changed.notify_all();
        }
        for (const auto &[script, values] : replyCookies) {
            if (script == r.script || script == SimScript::Any) {
                for (const QByteArray &value : values)
                    res.set_header("Set-Cookie", value.toStdString());
            }
        }
        if (f.notFound || r.script == SimScript::Other) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return f.tricklePerByte;
        }
        switch (r.script) {
        case SimScript::Poll:
            poll(r, f, res);
            return f.tricklePerByte;
        case SimScript::Accept:
        case SimScript::Initiate:
        case SimScript::SayPhrase:
            if (!authorised(r)) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"operator\"");
                res.set_content("Unauthorized", "text/plain");
                return f.tricklePerByte;
            }
            break;
        default:
            return f.tricklePerByte;
        }
        if (r.script == SimScript::Accept) {
            accept(r);
            res.set_content("OK", "text/html");
        } else if (r.script == SimScript::Initiate) {
            initiate(r);
            res.set_content("OK", "text/html");
        } else if (const auto at = sayPhrase(r)) {
            res.set_content(("OK " + SimService::timestamp(*at)).toStdString(), "text/html");
        } else {
            res.status = 400;
            res.set_content("Unknown chat", "text/plain");
        }
        return f.tricklePerByte;
    }

    // --- listening -------------------------------------------------------------------------
    bool listen(int onPort)
    {
        auto srv = std::make_unique<httplib::Server>();
        srv->set_keep_alive_max_count(1);
        srv->set_keep_alive_timeout(2);
        // The library's default, SO_REUSEPORT, would let a second service share a
        // busy port silently; SO_REUSEADDR only allows listening again at once.
        srv->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        srv->Post(".*", [this](const httplib::Request &req, httplib::Response &res,
                               const httplib::ContentReader &reader) {
            QByteArray body;
            reader([&](const char *data, std::size_t length) {
                body.append(data, static_cast<qsizetype>(length));
                return true;
            });
            handle(req, res, body);
        });
        const auto other = [this](const httplib::Request &req, httplib::Response &res) {
            handle(req, res, QByteArray::fromStdString(req.body));
        };
        srv->Get(".*", other);
        srv->Put(".*", other);
        srv->Delete(".*", other);

        int bound = -1;
        if (onPort == 0)
            bound = srv->bind_to_any_port("127.0.0.1");
        else if (srv->bind_to_port("127.0.0.1", onPort))
            bound = onPort;
        if (bound <= 0)
            return false;
        {
            std::lock_guard lock(mutex);
            port = bound;
            stopping = false;
        }
        server = std::move(srv);
        listenerDone = false;
        httplib::Server *raw = server.get();
        listener = std::thread([this, raw] {
            raw->listen_after_bind();
            listenerDone = true;
        });
        // stop() only takes effect once the loop runs: wait for it to start.
        while (!raw->is_running() && !listenerDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !listenerDone;
    }

    void stopListening()
    {
        {
            // A held reply keeps a server thread busy; the server joins its threads
            // on the way out, so let held replies go first.
            std::lock_guard lock(mutex);
            stopping = true;
            ++releaseGeneration;
            changed.notify_all();
        }
        if (server)
            server->stop();
        if (listener.joinable())
            listener.join();
        server.reset();
    }

    // --- automatic mode ----------------------------------------------------------------
    void addAutomaticVisitor(bool seeded)
    {
        const auto t = Steady::now();
        Entry e;
        SimVisitor &v = e.v;
        v.sessionId = randomId(32, "0123456789abcdef");
        v.ip = QString::fromLatin1(kIpPrefixes[randomInt(0, 2)]) + QString::number(randomInt(2, 254));
        v.country = QString::fromLatin1(kCountries[randomInt(0, int(std::size(kCountries)) - 1)]);
        v.visits = chance(0.7) ? 1 : randomInt(2, 6);
        int landing = 0;
        const double kind = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        if (kind < 0.4) {
            const Referrer &ref = searchReferrers()[randomInt(0, int(searchReferrers().size()) - 1)];
            v.sessionRefer = QString::fromLatin1(ref.url);
            landing = ref.landing;
        } else if (kind < 0.6) {
            const Referrer &ref = otherReferrers()[randomInt(0, int(otherReferrers().size()) - 1)];
            v.sessionRefer = QString::fromLatin1(ref.url);
            landing = ref.landing;
        }
        v.firstRefer = v.visits > 1 && chance(0.5) ? QString() : v.sessionRefer;
        const QDateTime at = now();
        // A seeded visitor arrived a little while ago and has seen a page or two.
        const int pastPages = seeded ? randomInt(1, 3) : 1;
        const int age = seeded ? randomInt(20, 300) : 0;
        v.startTime = at.addSecs(-age);
        e.plan.automatic = true;
        e.plan.page = landing;
        for (int i = 0; i < pastPages; ++i) {
            if (i > 0) {
                const auto &next = shopPages()[e.plan.page].next;
                e.plan.page = next[randomInt(0, int(next.size()) - 1)];
            }
            const qint64 offset = age - qint64(age) * i / pastPages;
            v.pages.push_back({QString::fromLatin1(kShop) + QString::fromLatin1(shopPages()[e.plan.page].path),
                               at.addSecs(-offset), {}});
        }
        e.plan.pagesLeft = randomInt(1, 6);
        e.plan.nextPageAt = t + std::chrono::seconds(randomInt(seeded ? 5 : 15, 75));
        if (chance(0.2))
            e.plan.requestAt = t + std::chrono::seconds(randomInt(20, 120));
        visitors.push_back(std::move(e));
    }

    void autoTick()
    {
        const auto t = Steady::now();
        for (auto it = visitors.begin(); it != visitors.end();) {
            Entry &e = *it;
            SimVisitor &v = e.v;
            AutoPlan &p = e.plan;
            if (!p.automatic) {
                ++it;
                continue;
            }
            if (v.requestId != 0 && p.requestGiveUpAt && t >= *p.requestGiveUpAt) {
                v.requestId = 0; // nobody answered: the visitor gives up
                p.requestGiveUpAt.reset();
            }
            if (p.acceptInviteAt && t >= *p.acceptInviteAt && !v.chatting) {
                openChat(e, std::nullopt);
                v.phrases.push_back({0, now(), QStringLiteral("Hi! Yes, I have a question about the lamps.")});
            }
            if (v.chatting && p.replyAt) {
                v.visitorTyping = t + std::chrono::seconds(3) >= *p.replyAt;
                if (t >= *p.replyAt) {
                    v.visitorTyping = false;
                    v.phrases.push_back({0, now(), QString::fromLatin1(kVisitorLines[randomInt(0, int(std::size(kVisitorLines)) - 1)])});
                    p.replyAt.reset();
                    p.lastChatActivity = t;
                }
            }
            if (p.requestAt && t >= *p.requestAt) {
                p.requestAt.reset();
                if (!v.chatting && v.requestId == 0) {
                    const Asker &a = kAskers[randomInt(0, int(std::size(kAskers)) - 1)];
                    v.requestId = nextRequestId++;
                    v.requestName = QString::fromLatin1(a.name);
                    v.requestEmail = QString::fromLatin1(a.email);
                    v.requestQuestion = QString::fromLatin1(a.question);
                    p.requestGiveUpAt = t + std::chrono::seconds(120);
                }
            }
            if (t >= p.nextPageAt && p.pagesLeft > 0) {
                const auto &next = shopPages()[p.page].next;
                p.page = next[randomInt(0, int(next.size()) - 1)];
                addPageTo(e, QString::fromLatin1(kShop) + QString::fromLatin1(shopPages()[p.page].path), {}, {});
                --p.pagesLeft;
                p.nextPageAt = t + std::chrono::seconds(randomInt(15, 75));
            }
            const bool busy = v.requestId != 0 || p.requestAt || p.acceptInviteAt || p.replyAt
                              || (v.chatting && t < p.lastChatActivity + std::chrono::seconds(90));
            if (p.pagesLeft == 0 && t >= p.nextPageAt && !busy)
                it = visitors.erase(it);
            else
                ++it;
        }
        const int count = static_cast<int>(visitors.size());
        if ((count < autoTarget && chance(0.25)) || (count < autoTarget + 2 && chance(0.01)))
            addAutomaticVisitor(false);
    }
};

SimService::SimService(SimServiceOptions options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    d->credential = QCryptographicHash::hash(toCodePage(d->options.password), QCryptographicHash::Md5).toHex();
    d->baseTime = wallClock(d->options.baseTime.isValid() ? d->options.baseTime : QDateTime::currentDateTime());
    d->manualClock = d->options.manualClock;
    d->manualTime = d->baseTime;
    d->rng.seed(d->options.seed != 0 ? d->options.seed : std::random_device{}());
}

SimService::~SimService()
{
    stop();
}

bool SimService::start(int port)
{
    stop();
    return d->listen(port);
}

void SimService::stop()
{
    stopAutomatic();
    d->stopListening();
}

int SimService::port() const
{
    std::lock_guard lock(d->mutex);
    return d->port;
}

QString SimService::scriptAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port()) + d->folderPath();
}

QString SimService::operatorId() const
{
    return d->options.operatorId;
}

QString SimService::password() const
{
    return d->options.password;
}

QString SimService::credentialText() const
{
    return QString::fromLatin1(d->credential);
}

void SimService::refuseConnections()
{
    d->stopListening();
}

bool SimService::acceptConnections()
{
    if (d->server)
        return true;
    return d->listen(d->port);
}

QDateTime SimService::serviceTime() const
{
    std::lock_guard lock(d->mutex);
    return d->now();
}

QString SimService::timestamp(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime t = time.time();
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d%.2d", date.year(), date.month(), date.day(), t.hour(),
                             t.minute(), t.second());
}

void SimService::setServiceTime(const QDateTime &time)
{
    std::lock_guard lock(d->mutex);
    d->manualClock = true;
    d->manualTime = wallClock(time);
}

void SimService::advanceServiceTime(std::chrono::seconds by)
{
    std::lock_guard lock(d->mutex);
    d->manualTime = d->now().addSecs(by.count());
    d->manualClock = true;
}

QString SimService::addVisitor(SimVisitor visitor)
{
    std::lock_guard lock(d->mutex);
    if (visitor.sessionId.isEmpty())
        visitor.sessionId = d->randomId(32, "0123456789abcdef");
    else if (d->find(visitor.sessionId))
        return {};
    const QDateTime at = d->now();
    visitor.startTime = visitor.startTime.isValid() ? wallClock(visitor.startTime) : at;
    for (SimPage &p : visitor.pages)
        p.time = p.time.isValid() ? wallClock(p.time) : at;
    for (SimPhrase &p : visitor.phrases)
        p.time = p.time.isValid() ? wallClock(p.time) : at;
    const QString id = visitor.sessionId;
    d->visitors.push_back({std::move(visitor), {}});
    return id;
}

bool SimService::addPage(const QString &sessionId, const QString &url, const QDateTime &time, const QString &timeOn)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (e)
        d->addPageTo(*e, url, time, timeOn);
    return e != nullptr;
}

bool SimService::removeVisitor(const QString &sessionId)
{
    std::lock_guard lock(d->mutex);
    const auto it = std::find_if(d->visitors.begin(), d->visitors.end(),
                                 [&](const Entry &e) { return e.v.sessionId == sessionId; });
    if (it == d->visitors.end())
        return false;
    d->visitors.erase(it);
    return true;
}

int SimService::raiseChatRequest(const QString &sessionId, const QString &name, const QString &email,
                                 const QString &question)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (!e)
        return 0;
    e->v.requestId = d->nextRequestId++;
    e->v.requestName = name;
    e->v.requestEmail = email;
    e->v.requestQuestion = question;
    return e->v.requestId;
}

int SimService::startChat(const QString &sessionId, std::optional<int> chatId)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (!e)
        return 0;
    d->openChat(*e, chatId);
    return e->v.chatId;
}

bool SimService::endChat(const QString &sessionId)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (!e)
        return false;
    e->v.chatting = false;
    e->v.visitorTyping = false;
    e->v.phrases.clear();
    e->plan.replyAt.reset();
    return true;
}

bool SimService::addVisitorPhrase(const QString &sessionId, const QString &text, const QDateTime &time)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (!e || !e->v.chatting)
        return false;
    e->v.phrases.push_back({0, time.isValid() ? wallClock(time) : d->now(), text});
    return true;
}

bool SimService::addOperatorPhrase(const QString &sessionId, const QString &text, const QDateTime &time)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (!e || !e->v.chatting)
        return false;
    e->v.phrases.push_back({d->operatorAuthorId(), time.isValid() ? wallClock(time) : d->now(), text});
    return true;
}

bool SimService::setVisitorTyping(const QString &sessionId, bool typing)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (e)
        e->v.visitorTyping = typing;
    return e != nullptr;
}

bool SimService::setVisitorCharset(const QString &sessionId, const QString &charset)
{
    std::lock_guard lock(d->mutex);
    Entry *e = d->find(sessionId);
    if (e)
        e->v.charset = charset;
    return e != nullptr;
}

std::vector<SimVisitor> SimService::visitors() const
{
    std::lock_guard lock(d->mutex);
    std::vector<SimVisitor> out;
    for (const Entry &e : d->visitors)
        out.push_back(e.v);
    return out;
}

std::optional<SimVisitor> SimService::visitor(const QString &sessionId) const
{
    std::lock_guard lock(d->mutex);
    for (const Entry &e : d->visitors)
        if (e.v.sessionId == sessionId)
            return e.v;
    return std::nullopt;
}

void SimService::startAutomatic(int count)
{
    stopAutomatic();
    std::unique_lock lock(d->mutex);
    d->autoTarget = std::max(0, count);
    for (int i = 0; i < d->autoTarget; ++i)
        d->addAutomaticVisitor(true);
    d->autoRunning = true;
    d->autoThread = std::thread([this] {
        std::unique_lock lock(d->mutex);
        while (d->autoRunning) {
            d->autoWake.wait_for(lock, std::chrono::milliseconds(500), [this] { return !d->autoRunning; });
            if (d->autoRunning)
                d->autoTick();
        }
    });
}

void SimService::stopAutomatic()
{
    {
        std::lock_guard lock(d->mutex);
        d->autoRunning = false;
        d->autoWake.notify_all();
    }
    if (d->autoThread.joinable())
        d->autoThread.join();
}

int SimService::operatorStatus() const
{
    std::lock_guard lock(d->mutex);
    return d->operatorStatus;
}

void SimService::setOperatorStatus(int status)
{
    std::lock_guard lock(d->mutex);
    d->operatorStatus = status;
}

std::vector<SimPush> SimService::pushes() const
{
    std::lock_guard lock(d->mutex);
    return d->pushes;
}

QList<int> SimService::typingChatIds() const
{
    std::lock_guard lock(d->mutex);
    return d->typingChatIds;
}

QByteArray SimService::lastClientTimestamp() const
{
    std::lock_guard lock(d->mutex);
    return d->lastClientTimestamp;
}

QStringList SimService::serviceSessions() const
{
    std::lock_guard lock(d->mutex);
    return d->serviceSessions;
}

void SimService::expireServiceSessions()
{
    std::lock_guard lock(d->mutex);
    d->serviceSessions.clear();
}

std::vector<SimRequest> SimService::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->records;
}

void SimService::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->records.clear();
}

bool SimService::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return d->records.size() >= n; });
}

void SimService::injectFault(SimFault fault, FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->mutex);
    FaultEntry f;
    f.fault = fault;
    f.mode = mode;
    f.script = script;
    f.text = QStringLiteral("Service unavailable");
    d->faults.push_back(f);
}

void SimService::injectErrorReply(const QString &text, FaultMode mode)
{
    std::lock_guard lock(d->mutex);
    FaultEntry f;
    f.fault = SimFault::ErrorReply;
    f.mode = mode;
    f.text = text;
    d->faults.push_back(f);
}

void SimService::holdReplies(std::chrono::milliseconds holdFor, FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->mutex);
    FaultEntry f;
    f.mode = mode;
    f.script = script;
    f.hold = true;
    f.holdFor = holdFor;
    d->faults.push_back(f);
}

void SimService::holdRepliesUntilReleased(FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->mutex);
    FaultEntry f;
    f.mode = mode;
    f.script = script;
    f.hold = true;
    f.holdUntilReleased = true;
    d->faults.push_back(f);
}

void SimService::trickleReplies(std::chrono::milliseconds perByte, FaultMode mode, SimScript script)
{
    std::lock_guard lock(d->mutex);
    FaultEntry f;
    f.mode = mode;
    f.script = script;
    f.tricklePerByte = std::max(perByte, std::chrono::milliseconds(1));
    d->faults.push_back(f);
}

int SimService::heldReplies() const
{
    std::lock_guard lock(d->mutex);
    return d->held;
}

bool SimService::waitForHeldReply(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return d->held > 0; });
}

void SimService::releaseHeldReplies()
{
    std::lock_guard lock(d->mutex);
    ++d->releaseGeneration;
    d->changed.notify_all();
}

void SimService::setReplyCookies(SimScript script, const QList<QByteArray> &setCookieValues)
{
    std::lock_guard lock(d->mutex);
    std::erase_if(d->replyCookies, [script](const auto &entry) { return entry.first == script; });
    if (!setCookieValues.isEmpty())
        d->replyCookies.emplace_back(script, setCookieValues);
}

void SimService::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
    ++d->releaseGeneration;
    d->changed.notify_all();
}

} // namespace simservice
