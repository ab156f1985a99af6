#include "core/cookie_store.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

SetCookie cookie(const char *name, QByteArray value, std::optional<qint64> lifetimeSecs = std::nullopt)
{
    return SetCookie{name, std::move(value), lifetimeSecs};
}

} // namespace

// The cases the poll does not show by itself: a deletion of a cookie held,
// a refused cookie that leaves the one held under its name, a session cookie
// that outlives any time, and a lifetime too long to count in milliseconds.
TEST(CookieStore, KeepsCookiesAsABrowserDoes)
{
    CookieStore store;
    store.store({cookie("a", "1"), cookie("b", "2", 10), cookie("c", "3", std::numeric_limits<qint64>::max())}, 0);
    EXPECT_EQ(store.liveCookies(0), (Cookies{{"a", "1"}, {"b", "2"}, {"c", "3"}}));

    // Too large: refused, the value held stays. Exactly 4 KB is taken.
    store.store({cookie("a", QByteArray(CookieStore::MaxCookieBytes, 'x'))}, 1000);
    EXPECT_EQ(store.liveCookies(1000).value(0).second, "1");
    store.store({cookie("a", QByteArray(CookieStore::MaxCookieBytes - 1, 'x'))}, 1000);
    EXPECT_EQ(store.liveCookies(1000).value(0).second.size(), CookieStore::MaxCookieBytes - 1);

    // "b" lives 10 s; "a", without a time, and "c", capped at 400 days, live on.
    EXPECT_EQ(store.liveCookies(9999).size(), 3);
    EXPECT_EQ(store.liveCookies(10000), (Cookies{{"a", QByteArray(CookieStore::MaxCookieBytes - 1, 'x')}, {"c", "3"}}));
    const qint64 cap = CookieStore::MaxLifetimeSecs * 1000;
    EXPECT_EQ(store.liveCookies(cap - 1).size(), 2);
    EXPECT_EQ(store.liveCookies(cap).size(), 1);

    // Deleted by a reply, or given a past time: gone; deleting what is not
    // held changes nothing. A store drops what has expired.
    store.store({cookie("c", "deleted", 0), cookie("zz", "", -1)}, 20000);
    EXPECT_EQ(store.cookies().size(), 1);
    EXPECT_EQ(store.cookies().value(0).first, "a");
}
