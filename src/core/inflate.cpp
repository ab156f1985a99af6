#include "inflate.h"

#include <zlib.h>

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
    char buffer[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0 && remaining > 0) {
            const qsizetype take = std::min(remaining, slice);
            stream.next_in = const_cast<Bytef *>(next);
            stream.avail_in = uInt(take);
            next += take;
            remaining -= take;
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof buffer) - stream.avail_out;
        if (result.data.size() + produced > maxBytes) {
            result.errorText = QStringLiteral("The reply inflates to more than %1 bytes").arg(maxBytes);
            inflateEnd(&stream);
            return result;
        }
        result.data.append(buffer, produced);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
            result.errorText = source.isEmpty() ? QStringLiteral("The reply is empty")
                                                : QStringLiteral("The reply stream is truncated");
            inflateEnd(&stream);
            return result;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result.errorText = QStringLiteral("The reply stream is damaged (%1)")
                                   .arg(QString::fromLatin1(stream.msg ? stream.msg : zError(rc)));
            inflateEnd(&stream);
            return result;
        }
    }
    inflateEnd(&stream);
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
