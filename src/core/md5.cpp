/*
 * MD5 in the three-call form: MD5Init sets the chaining words and zeroes the counts, and MD5Update
 * adds bytes to the bit count. MD5Update collects bytes in the context's 64-byte buffer and runs
 * MD5Transform on each full block. MD5Final pads the message, appends the bit count, writes the
 * four chaining words out as the digest and wipes the context. MD5OfBuffer and MD5OfString wrap
 * the three calls, and credentialText hex-encodes the digest of a password's Codec::toLocal8
 * bytes.
 */
#include "md5.h"

#include "platform/codec.h"

#include <algorithm>

namespace {

// Byte copy and byte fill of the reference code.
void MD5Copy(quint8 *output, const quint8 *input, quint32 length)
{
    std::copy(input, input + length, output);
}

void MD5Fill(void *output, quint8 value, std::size_t length)
{
    // Through a volatile pointer, so that wiping a context about to go out of
    // scope is not optimised away.
    volatile quint8 *bytes = static_cast<volatile quint8 *>(output);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = value;
}

// Words to little-endian bytes; length is a multiple of 4.
void MD5Encode(quint8 *output, const quint32 *input, quint32 length)
{
    // i counts words and j counts bytes, so a length of 8 writes words 0 and 1 to bytes 0..7, low
    // byte first.
    for (quint32 i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = quint8(input[i] & 0xff);
        output[j + 1] = quint8((input[i] >> 8) & 0xff);
        output[j + 2] = quint8((input[i] >> 16) & 0xff);
        output[j + 3] = quint8((input[i] >> 24) & 0xff);
    }
}

// Little-endian bytes to words; length is a multiple of 4.
void MD5Decode(quint32 *output, const quint8 *input, quint32 length)
{
    for (quint32 i = 0, j = 0; j < length; ++i, j += 4) {
        output[i] = quint32(input[j]) | (quint32(input[j + 1]) << 8)
                    | (quint32(input[j + 2]) << 16) | (quint32(input[j + 3]) << 24);
    }
}

constexpr quint32 MD5F(quint32 x, quint32 y, quint32 z) { return (x & y) | (~x & z); }
constexpr quint32 MD5G(quint32 x, quint32 y, quint32 z) { return (x & z) | (y & ~z); }
constexpr quint32 MD5H(quint32 x, quint32 y, quint32 z) { return x ^ y ^ z; }
constexpr quint32 MD5I(quint32 x, quint32 y, quint32 z) { return y ^ (x | ~z); }

// Every shift passed here is between 4 and 23, so neither shift reaches the full 32 bits.
constexpr quint32 RotateLeft32(quint32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// a := b + ((a + f(b, c, d) + word + constant) <<< shift)
template<quint32 (*F)(quint32, quint32, quint32)>
inline void MD5Step(quint32 &a, quint32 b, quint32 c, quint32 d, quint32 word, unsigned shift,
                    quint32 constant)
{
    a += F(b, c, d) + word + constant;
    // Rotating before adding b is what the step requires; swapping the two changes every digest.
    a = RotateLeft32(a, shift) + b;
}

void MD5Transform(quint32 state[4], const quint8 block[64])
{
    quint32 a = state[0], b = state[1], c = state[2], d = state[3];
    quint32 x[16];
    MD5Decode(x, block, 64);

    // Each alias is the step instantiated with one of the four mixing functions, so the rounds
    // differ only in function, word order, shift and constant.
    constexpr auto FF = MD5Step<MD5F>;
    constexpr auto GG = MD5Step<MD5G>;
    constexpr auto HH = MD5Step<MD5H>;
    constexpr auto II = MD5Step<MD5I>;

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    // The arguments rotate by one place each step, so the four words take turns being updated
    // without being moved.
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    // Rounds 2 to 4 read the sixteen message words in their own orders, each word exactly once per
    // round.
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the incoming chaining words, not substituted for them.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    // Wipes the decoded message words from the stack.
    MD5Fill(x, 0, sizeof x);
}

} // namespace

void MD5Init(MD5Context &context)
{
    // Zeroing the count and buffer as well makes a reused context start from an empty message.
    MD5Fill(&context, 0, sizeof context);
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void MD5Update(MD5Context &context, const void *bytes, quint32 length)
{
    const quint8 *input = static_cast<const quint8 *>(bytes);
    // Bytes already waiting in the buffer: for example, after 100 bytes count[0] is 800, and 800
    // >> 3 = 100, & 63 = 36.
    const quint32 index = (context.count[0] >> 3) & 0x3f;

    // Bit count modulo 2^64: the carry of the low word and the bits of
    // length * 8 that do not fit in 32 bits go to the high word.
    const quint32 lowBits = length << 3;
    context.count[0] += lowBits;
    if (context.count[0] < lowBits)
        ++context.count[1];
    // For length = 2^30, lowBits wraps to 0, and length >> 29 adds 2 to the high word, which is
    // 2^33 bits in all.
    context.count[1] += length >> 29;

    const quint32 partLength = 64 - index;
    quint32 i = 0;
    // With 36 bytes buffered and length 100, this copies 28 bytes and transforms the buffer, then
    // transforms input bytes 28..91 directly. The last 8 bytes stay in the buffer.
    if (length >= partLength) {
        MD5Copy(&context.buffer[index], input, partLength);
        MD5Transform(context.state, context.buffer);
        for (i = partLength; i + 63 < length; i += 64)
            MD5Transform(context.state, &input[i]);
        MD5Copy(context.buffer, &input[i], length - i);
    } else if (length > 0) {
        MD5Copy(&context.buffer[index], input, length);
    }
}

void MD5Final(MD5Digest &digest, MD5Context &context)
{
    // Only the first byte is 0x80; the remaining 63 are zero.
    static const quint8 padding[64] = {0x80};

    quint8 bits[8];
    // The count is encoded before padding because the padding updates themselves advance the
    // count.
    MD5Encode(bits, context.count, 8);

    const quint32 index = (context.count[0] >> 3) & 0x3f;
    // This brings the length to 56 mod 64: index 36 pads 20 bytes, while index 60 pads 60 bytes
    // into the next block, leaving 8 bytes of room for the count.
    const quint32 padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, padding, padLength);
    MD5Update(context, bits, 8);

    // The four state words become 16 bytes, each word low byte first.
    MD5Encode(digest.data(), context.state, 16);
    MD5Fill(&context, 0, sizeof context);
}

void MD5OfBuffer(const void *bytes, quint32 length, MD5Digest &digest)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes, length);
    MD5Final(digest, context);
}

void MD5OfString(QByteArrayView text, MD5Digest &digest)
{
    // One update takes at most 4 GiB; longer text is fed in pieces, which
    // gives the same digest.
    constexpr qsizetype MaxPiece = 0x40000000;
    MD5Context context;
    MD5Init(context);
    // Empty text skips the loop and yields the digest of zero bytes.
    for (qsizetype offset = 0; offset < text.size();) {
        const qsizetype piece = std::min(text.size() - offset, MaxPiece);
        MD5Update(context, text.data() + offset, quint32(piece));
        offset += piece;
    }
    MD5Final(digest, context);
}

QString MD5DigestToHex(const MD5Digest &digest)
{
    static const char hexDigits[] = "0123456789abcdef";
    QString text;
    text.reserve(32);
    // High nibble first, so byte 0x3c becomes "3c".
    for (quint8 byte : digest) {
        text += QLatin1Char(hexDigits[byte >> 4]);
        text += QLatin1Char(hexDigits[byte & 0x0f]);
    }
    return text;
}

QString credentialText(const QString &password)
{
    MD5Digest digest;
    // The password is hashed as the 8-bit bytes Codec::toLocal8 gives, so the digest depends on
    // that conversion.
    MD5OfString(Codec::toLocal8(password), digest);
    return MD5DigestToHex(digest);
}
