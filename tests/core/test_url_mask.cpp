#include "core/session_model.h"
#include "core/url_mask.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct MatchCase
{
    const char16_t *mask;
    const char16_t *text;
    bool expected;
};

void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << '"' << QString::fromUtf16(c.mask).toStdString() << "\" vs \""
        << QString::fromUtf16(c.text).toStdString() << '"';
}

class UrlMaskMatchTest : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(UrlMaskMatchTest, MatchesTheWholeText)
{
    const MatchCase &c = GetParam();
    const QString mask = QString::fromUtf16(c.mask);
    const QString text = QString::fromUtf16(c.text);
    const UrlMask compiled = UrlMask::compile(mask);
    ASSERT_TRUE(compiled.isValid()) << compiled.errorText().toStdString();
    EXPECT_TRUE(compiled.errorText().isEmpty());
    EXPECT_EQ(compiled.matches(text), c.expected);
    EXPECT_EQ(UrlMatchesMask(text, mask), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlMaskMatchTest,
    ::testing::Values(
        // Whole-text match of plain characters.
        MatchCase{u"abc", u"abc", true}, MatchCase{u"abc", u"abcd", false},
        MatchCase{u"abc", u"ab", false}, MatchCase{u"bc", u"abc", false},
        // The empty mask matches only the empty text.
        MatchCase{u"", u"", true}, MatchCase{u"", u"a", false},
        // Stars, alone and in a row.
        MatchCase{u"*", u"", true}, MatchCase{u"*", u"http://x.com/a?b=c", true},
        MatchCase{u"a*c", u"ac", true}, MatchCase{u"a*c", u"abbbc", true},
        MatchCase{u"a*c", u"acb", false}, MatchCase{u"**a***", u"xay", true},
        MatchCase{u"*/shop/*", u"http://example.com/shop/item?id=1", true},
        MatchCase{u"*/shop/*", u"http://example.com/shopping", false},
        MatchCase{u"*ab*ab", u"abab", true}, MatchCase{u"*ab*ab", u"abba", false},
        // "?" takes one character; after a star it adds nothing.
        MatchCase{u"?", u"", false}, MatchCase{u"?", u"x", true}, MatchCase{u"??", u"x", false},
        MatchCase{u"a?", u"a", false}, MatchCase{u"a?", u"ab", true}, MatchCase{u"a?", u"abc", false},
        MatchCase{u"*?", u"", true}, MatchCase{u"a*?", u"a", true}, MatchCase{u"*??x", u"x", true},
        MatchCase{u"*?*?", u"", true}, MatchCase{u"?*", u"", false}, MatchCase{u"?*", u"q", true},
        // Sets and ranges.
        MatchCase{u"[abc]x", u"bx", true}, MatchCase{u"[abc]x", u"dx", false},
        MatchCase{u"[a-c]", u"b", true}, MatchCase{u"[a-c]", u"d", false},
        MatchCase{u"[0-9][0-9]", u"42", true}, MatchCase{u"[0-9][0-9]", u"4x", false},
        MatchCase{u"[a-c-e]", u"d", true}, MatchCase{u"[a-c-e]", u"f", false},
        MatchCase{u"[a-]", u"-", true}, MatchCase{u"[a-]", u"b", false},
        MatchCase{u"[*?[]", u"[", true}, MatchCase{u"[*?[]", u"x", false},
        // A reversed range adds nothing beyond its first character.
        MatchCase{u"[c-a]", u"c", true}, MatchCase{u"[c-a]", u"b", false},
        MatchCase{u"[c-ax]", u"x", true}, MatchCase{u"[c-ax]", u"a", false},
        // Negated sets.
        MatchCase{u"[!a-c]*", u"dog", true}, MatchCase{u"[!a-c]*", u"apple", false},
        MatchCase{u"[!a-c]*", u"Banana", false}, MatchCase{u"[!a-c]*", u"", false},
        MatchCase{u"[!a-c]*", u"/c", true}, MatchCase{u"x[!/]", u"xy", true},
        // Letter case: ASCII letters only.
        MatchCase{u"*.HTML", u"x.html", true}, MatchCase{u"*.html", u"INDEX.HTML", true},
        MatchCase{u"*.html", u"x.htm", false}, MatchCase{u"[A-C]", u"b", true},
        MatchCase{u"[x-z]", u"Y", true}, MatchCase{u"[Z-a]", u"_", true},
        MatchCase{u"\u042f", u"\u044f", false}, MatchCase{u"\u042f", u"\u042f", true},
        MatchCase{u"[\u0410-\u042f]", u"\u0411", true}, MatchCase{u"[\u0410-\u042f]", u"\u0431", false},
        // Characters that are special only at the start of a set are plain elsewhere.
        MatchCase{u"a]b!c-d", u"A]B!C-D", true}));

struct InvalidCase
{
    QString mask;
    int position;
};

void PrintTo(const InvalidCase &c, std::ostream *os)
{
    *os << '"' << c.mask.toStdString() << "\" at " << c.position;
}

class UrlMaskInvalidTest : public ::testing::TestWithParam<InvalidCase>
{
};

TEST_P(UrlMaskInvalidTest, ReportsWhereItFailedAndMatchesNothing)
{
    const InvalidCase &c = GetParam();
    const UrlMask compiled = UrlMask::compile(c.mask);
    EXPECT_FALSE(compiled.isValid());
    EXPECT_EQ(compiled.errorPosition(), c.position);
    EXPECT_EQ(compiled.errorText(),
              QStringLiteral("'%1' is an invalid mask at (%2)").arg(c.mask).arg(c.position));
    for (const QString &text : {QString(), c.mask, QStringLiteral("anything")}) {
        EXPECT_FALSE(compiled.matches(text));
        EXPECT_FALSE(UrlMatchesMask(text, c.mask));
    }
}

QString repeated(const QString &part, int times)
{
    return part.repeated(times);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlMaskInvalidTest,
    ::testing::Values(
        // A set without its "]" fails past the end of the mask.
        InvalidCase{QStringLiteral("[abc"), 5}, InvalidCase{QStringLiteral("*.html["), 8},
        InvalidCase{QStringLiteral("x[a-"), 5}, InvalidCase{QStringLiteral("[!"), 3},
        // An empty set fails at its "]".
        InvalidCase{QStringLiteral("[]"), 2}, InvalidCase{QStringLiteral("ab[!]"), 5},
        // A "-" with no character before it fails at the "-".
        InvalidCase{QStringLiteral("[-a]"), 2}, InvalidCase{QStringLiteral("x[!-a]"), 4},
        // The 31st element that follows a star: a character, a set, or the end.
        InvalidCase{repeated(QStringLiteral("*a"), 31), 62},
        InvalidCase{repeated(QStringLiteral("*a"), 30) + QStringLiteral("*[xy]"), 65},
        InvalidCase{repeated(QStringLiteral("*a"), 30) + QStringLiteral("*"), 62},
        // The first fault wins.
        InvalidCase{QStringLiteral("[]*[abc"), 2}));

TEST(UrlMaskTest, ThirtyElementsAfterStarsAreAllowed)
{
    EXPECT_TRUE(UrlMask::compile(repeated(QStringLiteral("*a"), 30)).isValid());
    EXPECT_TRUE(UrlMask::compile(repeated(QStringLiteral("*a"), 29) + QStringLiteral("*")).isValid());
    // Only the element right after a star counts, and a dropped "?" is none.
    EXPECT_TRUE(UrlMask::compile(QStringLiteral("*") + QString(200, u'x')).isValid());
    EXPECT_TRUE(UrlMask::compile(repeated(QStringLiteral("*?"), 100)).isValid());
    EXPECT_TRUE(UrlMask::compile(repeated(QStringLiteral("*a"), 30)).matches(QString(30, u'a')));
}

TEST(UrlMaskTest, ErrorTextKeepsPercentSignsOfTheMask)
{
    EXPECT_EQ(UrlMask::compile(QStringLiteral("%1%2[")).errorText(),
              QStringLiteral("'%1%2[' is an invalid mask at (6)"));
}

TEST(UrlMaskTest, DefaultMaskIsTheEmptyMask)
{
    const UrlMask mask;
    EXPECT_TRUE(mask.isValid());
    EXPECT_TRUE(mask.matches(u""));
    EXPECT_FALSE(mask.matches(u"a"));
}

TEST(UrlMaskTest, ManyStarsAgainstALongTextFinishQuickly)
{
    // Backtracking over every star would take longer than the test run allows.
    const QString text = QString(200000, u'a');
    EXPECT_FALSE(UrlMatchesMask(text, repeated(QStringLiteral("*a"), 15) + QStringLiteral("*b")));
    EXPECT_TRUE(UrlMatchesMask(text + u'b', repeated(QStringLiteral("*a"), 15) + QStringLiteral("*b")));
    EXPECT_FALSE(UrlMatchesMask(text, repeated(QStringLiteral("*[a-c]?"), 10) + QStringLiteral("*x*")));
}

TEST(UrlMaskCacheTest, CompilesOnceAndReportsEachErrorOnce)
{
    UrlMaskCache cache;
    EXPECT_TRUE(cache.takeNewErrors().isEmpty());

    EXPECT_TRUE(cache.mask(QStringLiteral("*.html")).matches(u"a.HTML"));
    EXPECT_FALSE(cache.mask(QStringLiteral("[shop")).matches(u"[shop"));
    EXPECT_FALSE(cache.mask(QStringLiteral("[shop")).isValid());
    EXPECT_FALSE(cache.mask(QStringLiteral("[]")).isValid());
    EXPECT_TRUE(cache.mask(QStringLiteral("*")).isValid());

    EXPECT_EQ(cache.takeNewErrors(),
              QStringList({QStringLiteral("'[shop' is an invalid mask at (6)"),
                           QStringLiteral("'[]' is an invalid mask at (2)")}));
    // Used again on the next poll: nothing new to show.
    EXPECT_FALSE(cache.mask(QStringLiteral("[shop")).matches(u"x"));
    EXPECT_TRUE(cache.takeNewErrors().isEmpty());
}

TEST(UrlMaskCacheTest, ErrorsStayReportedWhenTheCacheIsRefilled)
{
    UrlMaskCache cache;
    cache.mask(QStringLiteral("[bad"));
    EXPECT_EQ(cache.takeNewErrors().size(), 1);
    for (int i = 0; i < 3000; ++i)
        EXPECT_TRUE(cache.mask(QStringLiteral("*/page%1").arg(i)).isValid());
    EXPECT_FALSE(cache.mask(QStringLiteral("[bad")).isValid());
    EXPECT_TRUE(cache.takeNewErrors().isEmpty());
}

std::unique_ptr<PageList> pagesWith(const QStringList &urls)
{
    auto pages = std::make_unique<PageList>();
    for (const QString &url : urls) {
        auto page = std::make_unique<Page>();
        page->Url = url;
        pages->Add(std::move(page));
    }
    return pages;
}

TEST(SessionFilteredTest, PassesWithoutPagesOrWithAnyMatchingPage)
{
    const UrlMask shop = UrlMask::compile(QStringLiteral("*/shop/*"));
    EXPECT_TRUE(sessionPassesMask(*pagesWith({}), shop));
    EXPECT_TRUE(sessionPassesMask(*pagesWith({QStringLiteral("http://x/"),
                                            QStringLiteral("http://x/shop/a")}),
                                shop));
    EXPECT_FALSE(sessionPassesMask(*pagesWith({QStringLiteral("http://x/"),
                                             QStringLiteral("http://x/news")}),
                                 shop));
    // The empty mask passes a page with an empty URL; an invalid mask, none.
    EXPECT_TRUE(sessionPassesMask(*pagesWith({QStringLiteral("a"), QString()}), UrlMask()));
    const UrlMask invalid = UrlMask::compile(QStringLiteral("[x"));
    EXPECT_FALSE(sessionPassesMask(*pagesWith({QStringLiteral("[x")}), invalid));
    EXPECT_TRUE(sessionPassesMask(*pagesWith({}), invalid));
}

// What a page list said of a mask is kept with it (the filter counts ask of
// every visitor after every poll): the answers follow pages added and
// removed, and stay right for more masks than a list keeps.
TEST(SessionFilteredTest, AnswersFollowThePagesAndEveryMask)
{
    const std::unique_ptr<PageList> pages = pagesWith({QStringLiteral("http://x/"), QStringLiteral("http://x/news")});
    const UrlMask shop = UrlMask::compile(QStringLiteral("*/shop/*"));
    const UrlMask news = UrlMask::compile(QStringLiteral("*/NEWS"));
    EXPECT_FALSE(sessionPassesMask(*pages, shop));
    EXPECT_TRUE(sessionPassesMask(*pages, news));

    auto page = std::make_unique<Page>();
    page->Url = QStringLiteral("http://x/shop/a");
    pages->Add(std::move(page));
    const UrlMask copy = shop;
    EXPECT_TRUE(sessionPassesMask(*pages, copy));
    EXPECT_TRUE(sessionPassesMask(*pages, UrlMask::compile(QStringLiteral("*/shop/*"))));
    EXPECT_TRUE(sessionPassesMask(*pages, news));

    pages->takeAt(2);
    EXPECT_FALSE(sessionPassesMask(*pages, shop));
    pages->remove(1);
    EXPECT_FALSE(sessionPassesMask(*pages, news));
    pages->clear();
    EXPECT_TRUE(sessionPassesMask(*pages, shop)) << "no pages pass every mask";

    // Masks asked in turn, more than a list keeps: every answer is its own.
    for (int i = 0; i < 5; ++i) {
        auto numbered = std::make_unique<Page>();
        numbered->Url = QStringLiteral("http://x/p%1").arg(i);
        pages->Add(std::move(numbered));
    }
    QList<UrlMask> masks;
    for (int i = 0; i < 2 * MaskVerdicts::MaxMasks + 3; ++i)
        masks.append(UrlMask::compile(QStringLiteral("*/p%1").arg(i)));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < masks.size(); ++i)
            EXPECT_EQ(sessionPassesMask(*pages, masks.at(i)), i < 5) << round << " " << i;
    }
}

} // namespace
