#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>

// Overwrites memory in a way the compiler may not drop, for key material and
// cipher state that is about to be released.
void wipeBytes(void *data, std::size_t size);

// The RC6 block cipher as its designers published it: RC6-32/20/b, that is
// 32-bit words, 20 rounds, a 16-byte block and a key of 0 to 255 bytes. Used
// for the stored account password, whose key is 20 bytes long.
class Rc6
{
public:
    static constexpr int BlockSize = 16;
    static constexpr int Rounds = 20;
    static constexpr int MaxKeyLength = 255;

    // Without a key (or after wipe()) the round keys are all zero: blocks can
    // still be processed, but protect nothing.
    Rc6() = default;
    ~Rc6();
    Rc6(const Rc6 &) = delete;
    Rc6 &operator=(const Rc6 &) = delete;

    // Expands the key into the round keys. False (and no key) when the key is
    // longer than MaxKeyLength bytes.
    bool setKey(QByteArrayView key);
    bool hasKey() const { return m_hasKey; }
    // Forgets the round keys.
    void wipe();

    // One 16-byte block; input and output may be the same buffer.
    void encryptBlock(const quint8 *input, quint8 *output) const;
    void decryptBlock(const quint8 *input, quint8 *output) const;

private:
    static constexpr int RoundKeyCount = 2 * Rounds + 4;
    quint32 m_roundKeys[RoundKeyCount] = {};
    bool m_hasKey = false;
};
