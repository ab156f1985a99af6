#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>

// MD5 message digest (RFC 1321), organised like the RFC's reference code:
// init, any number of updates, final, over one context. The service never
// sees the operator's password, only the lower-case hex digest of it.

struct MD5Context
{
    quint32 state[4];  // chaining words A, B, C, D
    quint32 count[2];  // number of bits hashed, modulo 2^64, low word first
    quint8 buffer[64]; // input bytes not yet transformed
};

using MD5Digest = std::array<quint8, 16>;

// Zeroes the context, then sets the four initial chaining words.
void MD5Init(MD5Context &context);
// Hashes `length` more bytes; any length, 0 included, in any number of calls.
void MD5Update(MD5Context &context, const void *bytes, quint32 length);
// Pads, writes the digest and zeroes the context.
void MD5Final(MD5Digest &digest, MD5Context &context);

// Init, update, final over one buffer.
void MD5OfBuffer(const void *bytes, quint32 length, MD5Digest &digest);
// The digest of 8-bit text as stored (no terminating zero, no conversion).
// Callers turn QString text into bytes with Codec::toLocal8 first.
void MD5OfString(QByteArrayView text, MD5Digest &digest);
// 32 lower-case hexadecimal digits, first byte first.
QString MD5DigestToHex(const MD5Digest &digest);

// The password as the service expects it: the "pass" field of a login and
// the HTTP Basic password of chat requests. Lower-case hex MD5 of the
// password's Windows-1251 bytes.
QString credentialText(const QString &password);
