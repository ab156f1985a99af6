/*
 * Tests the Rc6 block cipher. Known-answer vectors for 16-, 24- and 32-byte keys must encrypt and
 * decrypt, including in place. Random keys of many lengths must round-trip. setKey must refuse
 * keys longer than MaxKeyLength. wipe must return the cipher to its unkeyed output. The helpers
 * decode hex text and wrap each block call so it returns a fresh BlockSize array.
 */
#include "platform/rc6.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *text)
{
    // Vectors are written as hex text, and decoding halves the length: 32 hex digits give one
    // 16-byte block.
    return QByteArray::fromHex(QByteArray(text));
}

const quint8 *bytes(const QByteArray &data)
{
    // Reinterprets the array's own storage without copying, so the pointer stays valid only while
    // the array is alive and unmodified.
    return reinterpret_cast<const quint8 *>(data.constData());
}

QByteArray encrypt(const Rc6 &cipher, const QByteArray &block)
{
    // Only a raw pointer reaches the cipher, so the input array must already hold at least
    // BlockSize bytes.
    QByteArray out(Rc6::BlockSize, '\0');
    cipher.encryptBlock(bytes(block), reinterpret_cast<quint8 *>(out.data()));
    return out;
}

QByteArray decrypt(const Rc6 &cipher, const QByteArray &block)
{
    QByteArray out(Rc6::BlockSize, '\0');
    cipher.decryptBlock(bytes(block), reinterpret_cast<quint8 *>(out.data()));
    return out;
}

struct Rc6Vector
{
    const char *key;
    const char *plaintext;
    const char *ciphertext;
};

// The test vectors published with the RC6 cipher (RC6-32/20/b).
class Rc6PublishedVectors : public ::testing::TestWithParam<Rc6Vector>
{
};

TEST_P(Rc6PublishedVectors, EncryptsAndDecrypts)
{
    const QByteArray key = hex(GetParam().key);
    const QByteArray plain = hex(GetParam().plaintext);
    const QByteArray expected = hex(GetParam().ciphertext);

    Rc6 cipher;
    ASSERT_TRUE(cipher.setKey(key));
    // Both sides are compared as space-separated hex, so a failure prints readable bytes instead
    // of raw binary.
    EXPECT_EQ(encrypt(cipher, plain).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(decrypt(cipher, expected).toHex(' '), plain.toHex(' '));

    // In place, as callers chain blocks.
    QByteArray block = plain;
    auto *data = reinterpret_cast<quint8 *>(block.data());
    // Input and output are the same buffer, which requires the cipher to read the whole block
    // before writing any of it.
    cipher.encryptBlock(data, data);
    EXPECT_EQ(block, expected);
    cipher.decryptBlock(data, data);
    EXPECT_EQ(block, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Paper, Rc6PublishedVectors,
    ::testing::Values(
        Rc6Vector{"00000000000000000000000000000000", "00000000000000000000000000000000",
                  "8fc3a53656b1f778c129df4e9848a41e"},
        Rc6Vector{"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
                  "524e192f4715c6231f51f6367ea43f18"},
        Rc6Vector{"000000000000000000000000000000000000000000000000",
                  "00000000000000000000000000000000", "6cd61bcb190b30384e8a3f168690ae82"},
        Rc6Vector{"0123456789abcdef0112233445566778899aabbccddeeff0",
                  "02132435465768798a9bacbdcedfe0f1", "688329d019e505041e52e92af95291d4"},
        Rc6Vector{"0000000000000000000000000000000000000000000000000000000000000000",
                  "00000000000000000000000000000000", "8f5fbd0510d15fa893fa3fda6e857ec2"},
        Rc6Vector{"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe",
                  "02132435465768798a9bacbdcedfe0f1", "c8241816f0d7e48920ad16a1674e5d48"}));

// Any key length the key schedule allows round-trips; the 20-byte key is
// the one the stored password uses.
class Rc6KeyLengths : public ::testing::TestWithParam<int>
{
};

TEST_P(Rc6KeyLengths, RoundTrip)
{
    // The seed is derived from the key length, so each parameter gets its own random sequence that
    // repeats on every run.
    QRandomGenerator random(quint32(GetParam()) + 1);
    QByteArray key(GetParam(), Qt::Uninitialized);
    for (char &byte : key)
        byte = char(random.bounded(256));

    Rc6 cipher;
    ASSERT_TRUE(cipher.setKey(key));
    for (int round = 0; round < 20; ++round) {
        QByteArray plain(Rc6::BlockSize, Qt::Uninitialized);
        for (char &byte : plain)
            byte = char(random.bounded(256));
        const QByteArray encrypted = encrypt(cipher, plain);
        // A random block that encrypts to itself is vanishingly unlikely, so equality here points
        // to a cipher that leaves data unchanged.
        EXPECT_NE(encrypted, plain);
        EXPECT_EQ(decrypt(cipher, encrypted), plain);
    }
}

// The lengths include the empty key and lengths that are not multiples of four, which exercise
// padding the key out to whole words.
INSTANTIATE_TEST_SUITE_P(Lengths, Rc6KeyLengths,
                         ::testing::Values(0, 1, 3, 4, 5, 16, 20, 24, 32, 172, 176, 180, 255));

TEST(Rc6, KeyLengthsDiffer)
{
    // Zero-padding the key to whole words must not make keys of different
    // length alike beyond what the schedule itself does: 16 and 20 zero bytes
    // give different ciphers.
    Rc6 short16, long20;
    ASSERT_TRUE(short16.setKey(QByteArray(16, '\0')));
    ASSERT_TRUE(long20.setKey(QByteArray(20, '\0')));
    const QByteArray zero(Rc6::BlockSize, '\0');
    EXPECT_NE(encrypt(short16, zero), encrypt(long20, zero));
}

TEST(Rc6, RefusesOverlongKey)
{
    Rc6 cipher;
    ASSERT_TRUE(cipher.setKey(hex("00112233")));
    EXPECT_TRUE(cipher.hasKey());
    // A refused key does not leave the previous key in place: hasKey turns false afterwards.
    EXPECT_FALSE(cipher.setKey(QByteArray(Rc6::MaxKeyLength + 1, 'k')));
    EXPECT_FALSE(cipher.hasKey());
    // A key of exactly MaxKeyLength bytes is accepted, so the limit is inclusive.
    EXPECT_TRUE(cipher.setKey(QByteArray(Rc6::MaxKeyLength, 'k')));
}

TEST(Rc6, WipeForgetsTheKey)
{
    const QByteArray zero(Rc6::BlockSize, '\0');
    Rc6 unkeyed;
    // An unkeyed cipher still produces output, and that output is the reference a wiped cipher
    // must match.
    const QByteArray withoutKey = encrypt(unkeyed, zero);

    Rc6 cipher;
    ASSERT_TRUE(cipher.setKey(hex("0123456789abcdef0112233445566778")));
    const QByteArray withKey = encrypt(cipher, zero);
    cipher.wipe();
    EXPECT_FALSE(cipher.hasKey());
    EXPECT_NE(encrypt(cipher, zero), withKey);
    EXPECT_EQ(encrypt(cipher, zero), withoutKey);

    // Setting the key again restores the cipher.
    ASSERT_TRUE(cipher.setKey(hex("0123456789abcdef0112233445566778")));
    EXPECT_EQ(encrypt(cipher, zero), withKey);
}

TEST(Rc6, WipeBytesZeroes)
{
    QByteArray secret("top secret");
    // size() excludes the trailing null, so exactly the ten text bytes are cleared.
    wipeBytes(secret.data(), std::size_t(secret.size()));
    EXPECT_EQ(secret, QByteArray(10, '\0'));
}

} // namespace
