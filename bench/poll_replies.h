#pragma once

// Poll replies as the service sends them to a busy site's operator: N
// sessions, each with its IP address, referrers and ten pages (and, for a
// reply in which every visitor has moved on, further pages). The visitors
// browse the same shop pages, or each pages of its own.

#include "core/inflate.h"

#include <QByteArray>

struct PollReplyShape
{
    // Part of every session id: replies with different salts bring different visitors.
    int salt = 0;
    // Pages after the first ones, one more each time a visitor moves on.
    int extraPages = 0;
    // The pages every visitor has viewed to begin with.
    int pages = 10;
    // Every visitor's pages have addresses of their own, shared with nobody.
    bool ownPages = false;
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
        const QByteArray catalog = shape.ownPages ? "%2Fvisitor" + QByteArray::number(s) : "%2Fcatalog";
        for (int p = 0; p < shape.pages + shape.extraPages; ++p) {
            // Ten first pages in the 58th minute (more a second apart from the
            // tenth minute on), later ones a second apart in the 59th.
            const auto twoDigits = [](int n) { return QByteArray::number(n).rightJustified(2, '0'); };
            const QByteArray minuteAndSecond = p >= shape.pages ? "59" + twoDigits(p - shape.pages)
                                               : shape.pages <= 10 ? "580" + QByteArray::number(p)
                                                                   : twoDigits(10 + p / 60) + twoDigits(p % 60);
            xml += "<page><url>http%3A%2F%2Fshop.example.com" + catalog + "%2Fitem" + QByteArray::number(p)
                   + ".html%3Fref%3Dhome</url><timeon>0:1" + QByteArray::number(p % 10) + "</timeon>"
                   "<ts>2026121209" + minuteAndSecond + "</ts></page>";
        }
        xml += "</pages></sn>";
    }
    xml += "</ss></bql>";
    return xml;
}

// The zlib stream the service sends: DeflateReply of core/inflate.h.
