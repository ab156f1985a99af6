#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QUtf8StringView>
#include <QVarLengthArray>

#include <cstddef>
#include <cstring>

// A QString over the view's characters without copying them, for looking a
// view up in a QHash keyed by QString. Use it only for the lookup itself:
// it is valid only while the view's characters are.
inline QString lookupKey(QStringView text)
{
    return QString::fromRawData(text.data(), text.size());
}

namespace textdigest {

__extension__ typedef unsigned __int128 Wide;

// The 128-bit product, its halves folded together.
inline quint64 fold(quint64 a, quint64 b)
{
    const Wide product = Wide(a) * b;
    return quint64(product) ^ quint64(product >> 64);
}

inline quint64 read8(const unsigned char *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline quint64 read4(const unsigned char *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline constexpr quint64 K0 = 0xa0761d6478bd642full;
inline constexpr quint64 K1 = 0xe7037ed1a0b428dbull;
inline constexpr quint64 K2 = 0x8ebc6af09c88c6e3ull;
inline constexpr quint64 K3 = 0x589965cc75374cc3ull;

} // namespace textdigest

// A fast 64-bit digest of bytes, chained through `seed`: one 64 x 64-bit
// multiplication, folded, per 16 bytes. It tells changed reply elements from
// unchanged ones and is the hash of the lookups a poll makes by text. Not
// meant to resist a crafted collision on its own; the lookups seed it per run
// (textDigest), so that a service cannot aim at their buckets.
inline quint64 digestBytes(const void *data, std::size_t size, quint64 seed)
{
    using namespace textdigest;
    const auto *p = static_cast<const unsigned char *>(data);
    seed ^= fold(seed ^ K0, K1);
    quint64 a = 0;
    quint64 b = 0;
    if (size <= 16) {
        if (size >= 4) {
            const std::size_t step = (size >> 3) << 2;
            a = (read4(p) << 32) | read4(p + step);
            b = (read4(p + size - 4) << 32) | read4(p + size - 4 - step);
        } else if (size > 0) {
            a = (quint64(p[0]) << 16) | (quint64(p[size >> 1]) << 8) | p[size - 1];
        }
    } else {
        std::size_t left = size;
        if (left > 48) {
            quint64 second = seed;
            quint64 third = seed;
            do {
                seed = fold(read8(p) ^ K1, read8(p + 8) ^ seed);
                second = fold(read8(p + 16) ^ K2, read8(p + 24) ^ second);
                third = fold(read8(p + 32) ^ K3, read8(p + 40) ^ third);
                p += 48;
                left -= 48;
            } while (left > 48);
            seed ^= second ^ third;
        }
        while (left > 16) {
            seed = fold(read8(p) ^ K1, read8(p + 8) ^ seed);
            p += 16;
            left -= 16;
        }
        a = read8(p + left - 16);
        b = read8(p + left - 8);
    }
    a ^= K1;
    b ^= seed;
    const Wide product = Wide(a) * b;
    a = quint64(product);
    b = quint64(product >> 64);
    return fold(a ^ K0 ^ size, b ^ K1);
}

// The digest of a text's UTF-8 bytes, seeded once per run: the reply
// document gives it for every element's text (ReplyDocument::textHash), so
// that the poll looks its texts up without hashing them again.
quint64 textDigest(QUtf8StringView text);
// The same for a text in UTF-16: the digest of its UTF-8.
quint64 textDigest(QStringView text);

// A text with its digest, as a hash key that costs nothing more to hash:
// a QString, or the UTF-8 of a reply's text as a QByteArray. Build lookup
// keys with hashedLookupKey.
template<typename Text>
struct Hashed
{
    Text text;
    quint64 digest = 0;

    friend bool operator==(const Hashed &a, const Hashed &b) { return a.digest == b.digest && a.text == b.text; }
    friend size_t qHash(const Hashed &key, size_t seed = 0) noexcept { return size_t(key.digest) ^ seed; }
};
using HashedText = Hashed<QString>;
using HashedUtf8 = Hashed<QByteArray>;

// A key over the view's characters without copying them (see lookupKey).
inline HashedText hashedLookupKey(QStringView text, quint64 digest)
{
    return {lookupKey(text), digest};
}
inline HashedText hashedLookupKey(QStringView text)
{
    return {lookupKey(text), textDigest(text)};
}

// The UTF-16 of a UTF-8 text, made on the stack for a short one: for
// looking a text of the reply up where the keys are QStrings.
class Utf16Text
{
public:
    explicit Utf16Text(QUtf8StringView utf8);
    QStringView view() const { return QStringView(m_units.constData(), m_units.size()); }

private:
    QVarLengthArray<char16_t, 256> m_units;
};

// Whether a text and a text of the reply are the same characters.
inline bool sameText(QStringView text, QUtf8StringView utf8)
{
    if (text.isEmpty() || utf8.isEmpty())
        return text.isEmpty() && utf8.isEmpty();
    if (text.size() == utf8.size()) {
        // The same length: equal as plain ASCII, or else only if both hold
        // the same characters beyond it.
        const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
        qsizetype i = 0;
        while (i < text.size() && text[i].unicode() == bytes[i] && bytes[i] < 0x80)
            ++i;
        if (i == text.size())
            return true;
        if (bytes[i] < 0x80 && text[i].unicode() < 0x80)
            return false;
    }
    return QtPrivate::equalStrings(text, utf8);
}

// A key over a text of the reply without copying it (valid while it is).
inline HashedUtf8 hashedLookupKey(QUtf8StringView text, quint64 digest)
{
    return {QByteArray::fromRawData(text.data(), text.size()), digest};
}
