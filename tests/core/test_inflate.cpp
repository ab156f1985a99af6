#include "core/inflate.h"


#include <gtest/gtest.h>

#include <QRandomGenerator>

TEST(InflateReply, RoundTripsSmallAndLargeReplies)
{
    const QByteArray small = "<bql><ts>20240305070809</ts></bql>";
    InflateResult r = InflateReply(DeflateReply(small));
    ASSERT_TRUE(r.ok) << r.errorText.toStdString();
    EXPECT_EQ(r.data, small);

    QByteArray large(3 * 1024 * 1024, '\0');
    for (char &c : large)
        c = char('a' + QRandomGenerator::global()->bounded(26));
    r = InflateReply(DeflateReply(large));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, large);
}

TEST(InflateReply, DamagedTruncatedEmptyAndOversizedStreamsFail)
{
    const QByteArray plain = QByteArray("<bql><ss>").repeated(500) + "</bql>";
    const QByteArray packed = DeflateReply(plain);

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
