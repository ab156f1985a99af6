#include "core/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QRandomGenerator>

namespace {

QByteArray deflateBytes(const QByteArray &plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(plain.constData()), uLong(plain.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

} // namespace

TEST(InflateReply, RoundTripsSmallAndLargeReplies)
{
    const QByteArray small = "<bql><ts>20240305070809</ts></bql>";
    InflateResult r = InflateReply(deflateBytes(small));
    ASSERT_TRUE(r.ok) << r.errorText.toStdString();
    EXPECT_EQ(r.data, small);

    QByteArray large(3 * 1024 * 1024, '\0');
    for (char &c : large)
        c = char('a' + QRandomGenerator::global()->bounded(26));
    r = InflateReply(deflateBytes(large));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, large);
}

TEST(InflateReply, DamagedTruncatedEmptyAndOversizedStreamsFail)
{
    const QByteArray plain = QByteArray("<bql><ss>").repeated(500) + "</bql>";
    const QByteArray packed = deflateBytes(plain);

    QByteArray damaged = packed;
    for (qsizetype i = 4; i < 12; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    EXPECT_FALSE(InflateReply(damaged).ok);

    const InflateResult truncated = InflateReply(packed.left(packed.size() / 2));
    EXPECT_FALSE(truncated.ok);
    EXPECT_TRUE(truncated.errorText.contains(QStringLiteral("truncated")));

    EXPECT_FALSE(InflateReply(QByteArray()).ok);
    EXPECT_FALSE(InflateReply(QByteArray("not zlib at all")).ok);

    const InflateResult capped = InflateReply(packed, plain.size() - 1);
    EXPECT_FALSE(capped.ok);
    EXPECT_TRUE(capped.errorText.contains(QStringLiteral("more than")));
    EXPECT_TRUE(InflateReply(packed, plain.size()).ok);
}
