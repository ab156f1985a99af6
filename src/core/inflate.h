#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Inflating the zlib streams (RFC 1950) in which the service sends its poll
// replies. The service is untrusted: a damaged or truncated stream is an
// error, and so is one that inflates to more than the cap.
struct InflateResult
{
    bool ok = false;
    QByteArray data;   // what was inflated (also the part before an error)
    QString errorText; // when !ok
    bool tooLarge = false; // failed for inflating to more than the cap
};

// The cap on an inflated reply. A busy site's reply (10,000 visitors with 50
// pages each) inflates to about 70 MB; a decompression bomb of a few hundred
// kilobytes that would inflate to gigabytes stops here.
inline constexpr qsizetype MaxInflatedReplyBytes = 128 * 1024 * 1024;

InflateResult InflateReply(QByteArrayView source, qsizetype maxBytes = MaxInflatedReplyBytes);

// The other way: the bytes as a zlib stream, as the service sends its replies
// (the program itself never needs it; tests, benchmarks and fuzzing build
// replies with it).
QByteArray DeflateReply(QByteArrayView plain);
