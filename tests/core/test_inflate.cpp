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

    EXPECT_FALSE(InflateReply(damaged).tooLarge) << "damaged, not too large";
    EXPECT_FALSE(truncated.tooLarge);

    const InflateResult capped = InflateReply(packed, plain.size() - 1);
    EXPECT_FALSE(capped.ok);
    EXPECT_TRUE(capped.tooLarge);
    EXPECT_TRUE(capped.errorText.contains(QStringLiteral("too large"))) << capped.errorText.toStdString();
    EXPECT_TRUE(capped.errorText.contains(QStringLiteral("more than")));
    const InflateResult atCap = InflateReply(packed, plain.size());
    EXPECT_TRUE(atCap.ok);
    EXPECT_EQ(atCap.data, plain);
}

// The cap leaves room above the reply of a busy site: 10,000 visitors with
// 50 pages each inflate to about 70 MB.
TEST(InflateReply, TheCapHasRoomAboveABusySitesReply)
{
    static_assert(MaxInflatedReplyBytes >= 128 * 1024 * 1024);
    // What one visitor with 50 pages takes in such a reply.
    QByteArray visitor = "<sn>sess0abcdef0123456789<sid>sess0abcdef0123456789</sid><country>US</country><state>1</state>"
                         "<ts>20261212095000</ts><ip>198.51.0.0</ip><firstrefer>http%3A%2F%2Fwww.google.com%2Fsearch"
                         "%3Fq%3Dred%2Bshoes</firstrefer><sessionrefer>http%3A%2F%2Fwww.google.com%2F</sessionrefer>"
                         "<visits>2</visits><pages>";
    for (int p = 0; p < 50; ++p)
        visitor += "<page><url>http%3A%2F%2Fshop.example.com%2Fcatalog%2Fitem" + QByteArray::number(p)
                   + ".html%3Fref%3Dhome</url><timeon>0:10</timeon><ts>20261212095800</ts></page>";
    visitor += "</pages></sn>";
    EXPECT_LT(qint64(visitor.size()) * 10000 * 3 / 2, qint64(MaxInflatedReplyBytes));
}

// The parse reads an inflated reply in place and needs room past its bytes:
// the reply leaves that room spare whatever its size, so that it is never
// copied to make it. The caps here lie just below where the buffer's block
// ends, where a reply at the cap would otherwise fill it.
TEST(InflateReply, LeavesRoomForTheParsePastTheReply)
{
    for (qsizetype cap = 128 * 1024 - 96; cap <= 128 * 1024; ++cap) {
        QByteArray plain(cap, 'x');
        for (qsizetype i = 0; i < cap; i += 7)
            plain[i] = char('a' + i % 26);
        for (const qsizetype size : {cap, cap - 1}) {
            const InflateResult r = InflateReply(DeflateReply(plain.left(size)), cap);
            ASSERT_TRUE(r.ok) << cap;
            EXPECT_EQ(r.data.size(), size);
            EXPECT_GE(r.data.capacity() - r.data.size(), ReplyParsePadding) << "cap " << cap << ", size " << size;
        }
    }
}
