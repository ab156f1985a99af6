#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QXmlStreamWriter;

namespace httplib {
struct Response;
}

namespace simservice {

struct ReplyFaults;
struct SimState;
struct SimVisitor;

// Builds the poll's reply: the XML document of the visitors and the
// operator's status (or an "error" document), compressed as a zlib stream,
// with the content faults of the reply worked in. Called with the state lock
// held.
class ReplyBuilder {
public:
    explicit ReplyBuilder(SimState &state);

    QByteArray pollDocument(const ReplyFaults &faults);
    static QByteArray errorDocument(const QString &text);
    // Sets the compressed document as the response's body.
    static void setPollBody(httplib::Response &response, const QByteArray &xml, const ReplyFaults &faults);

private:
    void writeSession(QXmlStreamWriter &writer, const SimVisitor &visitor, const QDateTime &at,
                      bool withSid, bool withIp, bool badVisits) const;
    SimVisitor madeUpVisitor();

    SimState &m_state;
};

} // namespace simservice
