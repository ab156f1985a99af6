/*
 * Checks the MD5 routines against fixed known digests and against Qt's QCryptographicHash as a
 * reference. md5Hex takes the one-shot path, while several tests drive MD5Init, MD5Update and
 * MD5Final by hand, in that order, to show that any way of splitting the input gives the same
 * digest. Further tests check that MD5Final zeroes the context, that bytes above 127 are hashed
 * unchanged, and that credentialText hashes the Windows-1251 bytes of a password.
 */
#include "core/md5.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

QString md5Hex(QByteArrayView bytes)
{
    MD5Digest digest;
    MD5OfString(bytes, digest);
    return MD5DigestToHex(digest);
}

// The reference digest comes from Qt, so any length or byte pattern can be checked without a
// stored answer.
QString referenceHex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Fills each byte with (i * 37 + 11) mod 256: i = 0 gives 11, i = 1 gives 48, i = 7 gives 270 &
// 0xff = 14. Because 37 is odd, the bytes repeat only every 256 positions.
QByteArray patternBytes(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 37 + 11) & 0xff);
    return bytes;
}

struct Rfc1321Case
{
    const char *input;
    const char *digest;
};

class Md5Rfc1321 : public ::testing::TestWithParam<Rfc1321Case>
{
};

TEST_P(Md5Rfc1321, DigestIsLowerCaseHex)
{
    EXPECT_EQ(md5Hex(GetParam().input), QLatin1String(GetParam().digest));
}

INSTANTIATE_TEST_SUITE_P(
    TestSuite, Md5Rfc1321,
    ::testing::Values(
        Rfc1321Case{"", "d47674ac2c7e54972b55dccb0338e717"},
        Rfc1321Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Rfc1321Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Rfc1321Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Rfc1321Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Rfc1321Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                    "d174ab98d277d9f5a5611c2c9f419d9f"},
        Rfc1321Case{"1234567890123456789012345678901234567890"
                    "1234567890123456789012345678901234567890",
                    "57edf4a22be3c955ac49da2e2107b67a"}));

// Lengths around the padding boundary: 55 fits in one final block, 56 and
// beyond need a second one; 64 and 65 cross a whole block.
class Md5Lengths : public ::testing::TestWithParam<int>
{
};

TEST_P(Md5Lengths, MatchesReferenceInOneUpdateAndInPieces)
{
    const QByteArray bytes = patternBytes(GetParam());
    const QString expected = referenceHex(bytes);
    EXPECT_EQ(md5Hex(bytes), expected);

    // Every split into two updates, and byte-by-byte, gives the same digest.
    for (int split = 0; split <= bytes.size(); ++split) {
        MD5Context context;
        MD5Init(context);
        MD5Update(context, bytes.constData(), quint32(split));
        MD5Update(context, bytes.constData() + split, quint32(bytes.size() - split));
        MD5Digest digest;
        MD5Final(digest, context);
        EXPECT_EQ(MD5DigestToHex(digest), expected) << "split at " << split;
    }

    MD5Context context;
    MD5Init(context);
    for (char byte : bytes) {
        MD5Update(context, &byte, 1);
        // An empty update with a null pointer must leave the state unchanged, even when it falls
        // between single bytes.
        MD5Update(context, nullptr, 0);
    }
    MD5Digest digest;
    MD5Final(digest, context);
    EXPECT_EQ(MD5DigestToHex(digest), expected);
}

INSTANTIATE_TEST_SUITE_P(PaddingBoundaries, Md5Lengths,
                         ::testing::Values(0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200));

TEST(Md5, FinalWipesTheContext)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, "secret", 6);
    MD5Digest digest;
    MD5Final(digest, context);

    MD5Context zero;
    // The whole object is compared bytewise, so every byte of the context, including any padding,
    // must be zero after MD5Final.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&context, &zero, sizeof context), 0);
}

TEST(Md5, BytesAbove127AreHashedAsStored)
{
    // "пароль" in Windows-1251, and a byte that is not valid UTF-8 on its own.
    const QByteArray password("\xef\xe0\xf0\xee\xeb\xfc\xff\x80", 8);
    EXPECT_EQ(md5Hex(password), referenceHex(password));
    // The same letters as UTF-8 are other bytes and give another digest.
    EXPECT_NE(md5Hex(password), md5Hex(QStringLiteral("пароль").toUtf8()));
}

TEST(Md5, CredentialTextIsTheDigestOfTheWindows1251Bytes)
{
    // An empty QString must give the digest of zero bytes, the same as the empty-string case
    // above.
    EXPECT_EQ(credentialText(QString()), QLatin1String("d47674ac2c7e54972b55dccb0338e717"));
    EXPECT_EQ(credentialText(QStringLiteral("abc")),
              QLatin1String("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(credentialText(QStringLiteral("пароль")),
              referenceHex(QByteArray("\xef\xe0\xf0\xee\xeb\xfc")));
}

TEST(Md5, RandomInputsMatchQtDigest)
{
    // A fixed seed makes each run produce the same inputs, so a failure can be reproduced.
    QRandomGenerator random(20240607);
    for (int round = 0; round < 200; ++round) {
        // bounded(0, 700) excludes 700, so lengths run from 0 to 699, which spans many 64-byte
        // blocks.
        QByteArray bytes(int(random.bounded(0, 700)), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        ASSERT_EQ(md5Hex(bytes), referenceHex(bytes)) << "length " << bytes.size();

        // Random pieces through the streaming interface.
        MD5Context context;
        MD5Init(context);
        for (qsizetype offset = 0; offset < bytes.size();) {
            // Pieces are 1 to 149 bytes, cut short at the end of the input, so every step advances
            // and the loop ends.
            const qsizetype piece = std::min<qsizetype>(bytes.size() - offset,
                                                        random.bounded(1, 150));
            MD5Update(context, bytes.constData() + offset, quint32(piece));
            offset += piece;
        }
        MD5Digest digest;
        MD5Final(digest, context);
        ASSERT_EQ(MD5DigestToHex(digest), referenceHex(bytes));
    }
}

} // namespace
