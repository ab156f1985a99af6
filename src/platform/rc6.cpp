/*
 * Implements the RC6 cipher declared in the header. setKey expands a key of up to MaxKeyLength
 * bytes into the round-key table, and encryptBlock and decryptBlock run the rounds over one
 * 16-byte block read as four little-endian words. decryptBlock undoes encryptBlock's steps in
 * reverse order, so both need the same table. wipe, which the destructor also runs, zeroes the
 * table through wipeBytes.
 */
#include "rc6.h"

#include <algorithm>

namespace {

constexpr quint32 P32 = 0xB7E15163;
constexpr quint32 Q32 = 0x9E3779B9;
constexpr int LgW = 5; // log2 of the word size

constexpr quint32 rotl(quint32 x, quint32 n)
{
    // Only the low five bits of n count. n == 0 is handled apart because shifting a 32-bit value
    // by 32 is undefined in C++.
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

constexpr quint32 rotr(quint32 x, quint32 n)
{
    n &= 31;
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

quint32 loadWord(const quint8 *bytes)
{
    // Byte 0 is the lowest: the bytes 01 02 03 04 give 0x04030201, and storeWord writes them back
    // in the same order.
    return quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16)
           | (quint32(bytes[3]) << 24);
}

void storeWord(quint8 *bytes, quint32 word)
{
    bytes[0] = quint8(word);
    bytes[1] = quint8(word >> 8);
    bytes[2] = quint8(word >> 16);
    bytes[3] = quint8(word >> 24);
}

} // namespace

void wipeBytes(void *data, std::size_t size)
{
    // The stores go through a volatile pointer, so the compiler may not drop them as dead writes
    // when the memory is released right after.
    volatile quint8 *bytes = static_cast<volatile quint8 *>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

Rc6::~Rc6()
{
    wipe();
}

void Rc6::wipe()
{
    wipeBytes(m_roundKeys, sizeof m_roundKeys);
    m_hasKey = false;
}

bool Rc6::setKey(QByteArrayView key)
{
    // Wiping first means a rejected key leaves no key at all: the round keys are zero and hasKey
    // is false.
    wipe();
    if (key.size() > MaxKeyLength)
        return false;

    // The key as little-endian words, zero-padded; at least one word.
    constexpr int MaxKeyWords = (MaxKeyLength + 3) / 4;
    quint32 keyWords[MaxKeyWords] = {};
    const int b = int(key.size());
    // c is the number of key words and is at least 1, so an empty key still mixes one zero word
    // and j % c never divides by zero. For example, 20 bytes give 5 words and 5 bytes give 2.
    const int c = std::max(1, (b + 3) / 4);
    for (int i = 0; i < b; ++i)
        keyWords[i / 4] |= quint32(quint8(key[i])) << (8 * (i % 4));

    m_roundKeys[0] = P32;
    for (int i = 1; i < RoundKeyCount; ++i)
        m_roundKeys[i] = m_roundKeys[i - 1] + Q32;

    quint32 a = 0, bw = 0;
    int i = 0, j = 0;
    // The mixing makes three passes over the longer of the two arrays. With 44 round keys and a
    // 20-byte key, that is 3 * 44 = 132 steps.
    const int mixes = 3 * std::max(c, RoundKeyCount);
    for (int s = 0; s < mixes; ++s) {
        a = m_roundKeys[i] = rotl(m_roundKeys[i] + a + bw, 3);
        bw = keyWords[j] = rotl(keyWords[j] + a + bw, a + bw);
        i = (i + 1) % RoundKeyCount;
        j = (j + 1) % c;
    }

    // keyWords ends up holding mixed key material, so it is wiped before the function returns.
    wipeBytes(keyWords, sizeof keyWords);
    m_hasKey = true;
    return true;
}

void Rc6::encryptBlock(const quint8 *input, quint8 *output) const
{
    quint32 a = loadWord(input);
    quint32 b = loadWord(input + 4);
    quint32 c = loadWord(input + 8);
    quint32 d = loadWord(input + 12);

    b += m_roundKeys[0];
    d += m_roundKeys[1];
    for (int i = 1; i <= Rounds; ++i) {
        // t and u come from b and d only, and a round never changes b or d. This is what lets
        // decryptBlock recompute them after it undoes the word rotation.
        const quint32 t = rotl(b * (2 * b + 1), LgW);
        const quint32 u = rotl(d * (2 * d + 1), LgW);
        a = rotl(a ^ t, u) + m_roundKeys[2 * i];
        c = rotl(c ^ u, t) + m_roundKeys[2 * i + 1];
        // The words rotate one place, (a, b, c, d) becoming (b, c, d, a).
        const quint32 first = a;
        a = b;
        b = c;
        c = d;
        d = first;
    }
    a += m_roundKeys[2 * Rounds + 2];
    c += m_roundKeys[2 * Rounds + 3];

    storeWord(output, a);
    storeWord(output + 4, b);
    storeWord(output + 8, c);
    storeWord(output + 12, d);
}

void Rc6::decryptBlock(const quint8 *input, quint8 *output) const
{
    quint32 a = loadWord(input);
    quint32 b = loadWord(input + 4);
    quint32 c = loadWord(input + 8);
    quint32 d = loadWord(input + 12);

    // The final whitening is undone first, in the reverse order of encryptBlock's last two
    // additions. Input and output may share a buffer because all four words are loaded before any
    // is stored.
    c -= m_roundKeys[2 * Rounds + 3];
    a -= m_roundKeys[2 * Rounds + 2];
    for (int i = Rounds; i >= 1; --i) {
        const quint32 last = d;
        d = c;
        c = b;
        b = a;
        a = last;
        const quint32 u = rotl(d * (2 * d + 1), LgW);
        const quint32 t = rotl(b * (2 * b + 1), LgW);
        c = rotr(c - m_roundKeys[2 * i + 1], t) ^ u;
        a = rotr(a - m_roundKeys[2 * i], u) ^ t;
    }
    d -= m_roundKeys[1];
    b -= m_roundKeys[0];

    storeWord(output, a);
    storeWord(output + 4, b);
    storeWord(output + 8, c);
    storeWord(output + 12, d);
}
