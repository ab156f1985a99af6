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

// Room the parse of a reply needs past the reply's bytes, which it reads in
// place: its closing NUL, and reads of a word or sixteen bytes at a time
// that may run past the last byte. An inflated reply keeps that much spare
// capacity, so that the parse never copies it to make room.
inline constexpr qsizetype ReplyParsePadding = 32;

InflateResult InflateReply(QByteArrayView source, qsizetype maxBytes = MaxInflatedReplyBytes);

// The other way: the bytes as a zlib stream, as the service sends its replies
// (the program itself never needs it; tests, benchmarks and fuzzing build
// replies with it).
QByteArray DeflateReply(QByteArrayView plain);
