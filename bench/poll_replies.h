#pragma once

// Poll replies as the service sends them to a busy site's operator: N
// sessions, each with its IP address, referrers and ten pages (and, for a
// reply in which every visitor has moved on, further pages).

#include "core/inflate.h"

#include <QByteArray>

struct PollReplyShape
{
    // Part of every session id: replies with different salts bring different visitors.
    int salt = 0;
    // Pages after the first ten, one more each time a visitor moves on.
    int extraPages = 0;
    // The number of the first session: replies that move this on bring some
    // visitors again and replace the others.
    int first = 0;
};

inline QByteArray pollReplyXml(int sessions, PollReplyShape shape = {})
{
    QByteArray xml = "<bql><ts>20261212100000</ts><setstatus>1</setstatus><ss>";
    const QByteArray prefix = shape.salt == 0 ? QByteArray("sess") : "sess" + QByteArray::number(shape.salt) + '_';
    for (int s = shape.first; s < shape.first + sessions; ++s) {
        const QByteArray id = prefix + QByteArray::number(s) + "abcdef0123456789";
        xml += "<sn>" + id + "<sid>" + id + "</sid><country>US</country><state>1</state>"
               "<ts>20261212095" + QByteArray::number(s % 10) + "00</ts>"
               "<ip>198.51." + QByteArray::number(s / 256 % 256) + '.' + QByteArray::number(s % 256) + "</ip>"
               "<firstrefer>http%3A%2F%2Fwww.google.com%2Fsearch%3Fq%3Dred%2Bshoes</firstrefer>"
               "<sessionrefer>http%3A%2F%2Fwww.google.com%2F</sessionrefer><visits>2</visits><pages>";
        for (int p = 0; p < 10 + shape.extraPages; ++p) {
            // The first ten pages in the 58th minute, later ones a second apart in the 59th.
            const QByteArray minuteAndSecond = p < 10 ? "80" + QByteArray::number(p)
                                                      : "9" + QByteArray::number(p - 10).rightJustified(2, '0');
            xml += "<page><url>http%3A%2F%2Fshop.example.com%2Fcatalog%2Fitem" + QByteArray::number(p)
                   + ".html%3Fref%3Dhome</url><timeon>0:1" + QByteArray::number(p % 10) + "</timeon>"
                   "<ts>20261212095" + minuteAndSecond + "</ts></page>";
        }
        xml += "</pages></sn>";
    }
    xml += "</ss></bql>";
    return xml;
}

// The zlib stream the service sends: DeflateReply of core/inflate.h.
