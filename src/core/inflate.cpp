#include "inflate.h"

#include "fresh_memory.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

InflateResult InflateReply(QByteArrayView source, qsizetype maxBytes)
{
    InflateResult result;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        result.errorText = QStringLiteral("Could not start inflating the reply");
        return result;
    }
    // zlib counts in 32-bit units; feed larger inputs in slices.
    const auto *next = reinterpret_cast<const Bytef *>(source.data());
    qsizetype remaining = source.size();
    constexpr qsizetype slice = std::numeric_limits<uInt>::max() / 2;
    // Inflated straight into the result, which grows as it fills (a large
    // block grows in place). zlib fills it up to `end`, at most one byte past
    // the cap, to tell a reply of exactly the cap from a larger one; past
    // `end` the block keeps ReplyParsePadding bytes that the parse needs.
    QByteArray &out = result.data;
    qsizetype used = 0;
    qsizetype end = 0;
    const auto fail = [&](QString text) {
        result.errorText = std::move(text);
        out.truncate(std::min(used, maxBytes));
        inflateEnd(&stream);
        return result;
    };
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0 && remaining > 0) {
            const qsizetype take = std::min(remaining, slice);
            stream.next_in = const_cast<Bytef *>(next);
            stream.avail_in = uInt(take);
            next += take;
            remaining -= take;
        }
        if (used == end) {
            end = std::max<qsizetype>(64 * 1024, std::min(end * 2, maxBytes + 1));
            out.resize(end + ReplyParsePadding);
        }
        // A megabyte at a time, each given its pages before zlib fills it.
        const qsizetype room = std::min<qsizetype>(end - used, 1024 * 1024);
        prefaultForWriting(out.data() + used, std::size_t(room));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = uInt(room);
        rc = inflate(&stream, Z_NO_FLUSH);
        used += room - qsizetype(stream.avail_out);
        if (used > maxBytes) {
            result.tooLarge = true;
            return fail(QStringLiteral("The reply is too large: it inflates to more than %1 bytes").arg(maxBytes));
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0)
            return fail(source.isEmpty() ? QStringLiteral("The reply is empty")
                                         : QStringLiteral("The reply stream is truncated"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(QStringLiteral("The reply stream is damaged (%1)")
                            .arg(QString::fromLatin1(stream.msg ? stream.msg : zError(rc))));
    }
    inflateEnd(&stream);
    out.truncate(used);
    result.ok = true;
    return result;
}

QByteArray DeflateReply(QByteArrayView plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(plain.data()),
                  uLong(plain.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}
