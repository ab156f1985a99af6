/*
 * Writes the poll reply as XML, zlib-compresses it and puts it into the HTTP response, working in
 * the requested faults along the way. pollDocument walks the roster and lets writeSession emit one
 * "sn" element per visitor, plus made-up visitors when a fault needs a session to damage.
 * setPollBody then either sends a prepared bomb, or packs the document with packReply and may drop
 * the connection halfway. Every text a visitor or operator typed goes out in the code page and
 * URL-encoded.
 */
#include "reply_builder.h"

#include "simservice/fault_injector.h"
#include "simservice/service_text.h"
#include "simservice/sim_state.h"

#include <httplib.h>
#include <zlib.h>

#include <QXmlStreamWriter>

#include <algorithm>
#include <memory>

namespace simservice {

namespace {

QString encodedText(const QString &text)
{
    // Converts to the code page, then URL-encodes; the result is pure ASCII, so reading it as
    // Latin-1 loses nothing.
    return QString::fromLatin1(phpUrlEncode(toCodePage(text)));
}

QString minutesSeconds(qint64 seconds)
{
    // Negative spans, such as a page time after the reply time, are shown as "0:00"; 125 seconds
    // gives "2:05".
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QByteArray compressStream(const QByteArray &data)
{
    // compressBound gives the largest size the stream can take; the buffer is cut to the real size
    // after compression, and an empty array is returned if zlib fails.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(static_cast<qsizetype>(size));
    return out;
}

QByteArray packReply(const QByteArray &xml, const ReplyFaults &faults)
{
    QByteArray z = compressStream(xml);
    // Flips bits in the four bytes around the middle: for a 20-byte stream, mid is 10 and bytes 8
    // to 11 change. Streams of 8 bytes or fewer are left alone so the index range stays inside the
    // data.
    if (faults.damaged && z.size() > 8) {
        const qsizetype mid = z.size() / 2;
        for (qsizetype i = mid - 2; i < mid + 2; ++i)
            z[i] = static_cast<char>(z[i] ^ 0x5A);
    }
    // Truncation comes after damage, so both faults can apply to one reply, and it keeps the first
    // half.
    if (faults.truncated)
        z.truncate(z.size() / 2);
    return z;
}

} // namespace

ReplyBuilder::ReplyBuilder(SimState &state) : m_state(state)
{
}

void ReplyBuilder::writeSession(QXmlStreamWriter &w, const SimVisitor &v, const QDateTime &at, bool withSid,
                                bool withIp, bool badVisits) const
{
    w.writeStartElement(QStringLiteral("sn"));
    // The session id is the element's own text, written before its child elements.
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
    w.writeTextElement(QStringLiteral("visits"), badVisits ? QStringLiteral("many") : QString::number(v.visits));
    w.writeStartElement(QStringLiteral("pages"));
    for (std::size_t i = 0; i < v.pages.size(); ++i) {
        const SimPage &p = v.pages[i];
        QString timeOn = p.timeOn;
        if (timeOn.isEmpty()) {
            // A page without a stored time-on counts up to the next page's time, or to the reply
            // time for the last page: a page at 10:00:00 followed by one at 10:02:05 shows "2:05".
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
    // A request id of 0 means the visitor has raised no chat request, so the element is left out.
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
        // Author id 0 is always the visitor; an empty chat name shows as "Visitor" among the
        // authors, while the chat's own "name" element below stays empty.
        author(QStringLiteral("0"), v.chatName.isEmpty() ? QStringLiteral("Visitor") : v.chatName);
        author(QString::number(m_state.roster.operatorAuthorId()), m_state.options.operatorName);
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

// A session element that no visitor stands behind, for the faults that damage one.
SimVisitor ReplyBuilder::madeUpVisitor()
{
    // The id comes from the roster's own maker, so it looks like a real session, but the visitor
    // is never added to the roster and lives only in this one reply.
    SimVisitor v;
    v.sessionId = m_state.roster.makeSessionId();
    v.ip = QStringLiteral("198.51.100.%1").arg(m_state.random.between(1, 254));
    v.startTime = m_state.clock.now();
    return v;
}

QByteArray ReplyBuilder::pollDocument(const ReplyFaults &f)
{
    const QDateTime at = m_state.clock.now();
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(false);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("bql"));
    w.writeTextElement(QStringLiteral("ts"), SimService::timestamp(at));
    // With the status fault, a word goes out where the program gets a number everywhere else.
    w.writeTextElement(QStringLiteral("setstatus"), f.badStatus ? QStringLiteral("online")
                                                                : QString::number(m_state.reports.operatorStatus));
    w.writeStartElement(QStringLiteral("ss"));
    bool first = true;
    const auto write = [&](const SimVisitor &v, bool withIp) {
        // Only the first session written gets the missing-sid and bad-visits faults; every later
        // one is complete.
        writeSession(w, v, at, !(first && f.withoutSid), withIp, first && f.badVisits);
        first = false;
    };
    const std::vector<VisitorEntry> &entries = m_state.roster.entries();
    // With an empty roster there is nothing to damage, so a made-up visitor carries those faults
    // instead.
    if (entries.empty() && (f.withoutSid || f.badVisits))
        write(madeUpVisitor(), true);
    for (const VisitorEntry &e : entries)
        write(e.visitor, true);
    // The session without an address is always added after the real ones.
    if (f.withoutIp)
        write(madeUpVisitor(), false);
    w.writeEndElement(); // ss
    w.writeEndElement(); // bql
    w.writeEndDocument();
    // Renaming the last closing tag leaves the document no longer well-formed while keeping
    // everything before it intact.
    if (f.malformed) {
        const qsizetype end = xml.lastIndexOf("</bql>");
        if (end >= 0)
            xml.replace(end, 6, "</lqb>");
    }
    return xml;
}

// Gives only the uncompressed document; the caller hands it to setPollBody like any other reply.
QByteArray ReplyBuilder::errorDocument(const QString &text)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeStartDocument();
    w.writeTextElement(QStringLiteral("error"), text);
    w.writeEndDocument();
    return xml;
}

void ReplyBuilder::setPollBody(httplib::Response &res, const QByteArray &xml, const ReplyFaults &faults)
{
    res.status = 200;
    // The bomb takes the place of the whole body, so no other content fault applies with it.
    if (faults.bomb) {
        const QByteArray &bomb = decompressionBomb();
        res.set_content(bomb.constData(), static_cast<std::size_t>(bomb.size()), "application/octet-stream");
        return;
    }
    const QByteArray body = packReply(xml, faults);
    if (faults.dropped) {
        // Promise the whole body, send half of it, then give up the connection.
        auto shared = std::make_shared<QByteArray>(body);
        res.set_content_provider(static_cast<std::size_t>(body.size()), "application/octet-stream",
                                 [shared](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     // The first call writes everything from the offset up to half
                                     // the body; the next call returns false, which ends the
                                     // transfer well short of the promised length.
                                     const std::size_t half = static_cast<std::size_t>(shared->size()) / 2;
                                     if (offset < half)
                                         sink.write(shared->constData() + offset, half - offset);
                                     return offset < half;
                                 });
        return;
    }
    res.set_content(body.constData(), static_cast<std::size_t>(body.size()), "application/octet-stream");
}

} // namespace simservice
