/*
 * Tests how filter and push-URL lists are saved to and read from an INI config file, and how
 * filters are counted against visitor sessions. A fixture gives each test a temporary config.ini
 * and empty in-memory filter, push-URL and session lists. The tests fill those lists, write them
 * with writeFilterList/writePushUrlList, compare the file bytes with fixture files, and read them
 * back with readFilterList/readPushUrlList. recountFilters is checked for its box text, the
 * MatchCount it stores on each filter, and which item it selects again. UrlMaskCache is checked
 * for reporting each mask error only once, and pushMenuItems for the index each menu item carries.
 */
#include "common/test_files.h"

#include "core/session_model.h"
#include "core/url_lists.h"
#include "core/url_mask.h"

#include "platform/ini_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets a fresh temporary directory and empty lists. m_masks persists across calls within
// a test, so mask errors can be observed over repeated recounts.
class UrlListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here stops the test body from running, so no test writes outside a valid
        // temporary directory.
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("config.ini"));
    }

    // The :: qualifier is required because this member's name hides the free writeFile helper.
    void writeFile(const QByteArray &bytes) { ::writeFile(m_path, bytes); }
    void copyFixture(const char *name)
    {
        // BQ_TEST_FIXTURES is a string literal, so the directory and "/" join at compile time
        // before the file name is appended.
        writeFile(readFile(QStringLiteral(BQ_TEST_FIXTURES "/") + QLatin1String(name)));
    }

    void addFilter(const QString &name, const QString &mask)
    {
        // Each list takes ownership of its entries through moved unique_ptrs.
        auto filter = std::make_unique<Filter>();
        filter->Name = name;
        filter->FilterString = mask;
        m_filters.Add(std::move(filter));
    }
    void addPushUrl(const QString &title, const QString &url)
    {
        auto pushUrl = std::make_unique<PushUrl>();
        pushUrl->Title = title;
        pushUrl->Url = url;
        m_pushUrls.Add(std::move(pushUrl));
    }
    void addSession(const QStringList &urls)
    {
        // Sessions are named by their 1-based position, so the first is "1" and the second is "2".
        // An empty url list gives a session without pages.
        auto session = std::make_unique<Session>(QString::number(m_sessions.count() + 1));
        for (const QString &url : urls) {
            auto page = std::make_unique<Page>();
            page->Url = url;
            session->Pages->Add(std::move(page));
        }
        m_sessions.Add(std::move(session));
    }

    QTemporaryDir m_dir;
    QString m_path;
    FilterList m_filters;
    PushUrlList m_pushUrls;
    SessionList m_sessions;
    UrlMaskCache m_masks;
};

// Both list types share the same assertion text, which is checked verbatim. Adding a null item
// throws ListAssertion and leaves the list unchanged.
TEST_F(UrlListsTest, ListsRefuseAMissingItem)
{
    for (const char *text : {m_filters.assertionText(), m_pushUrls.assertionText()})
        EXPECT_STREQ(text, "Added item must be an object of TWebSite class!");
    EXPECT_THROW(m_filters.Add(nullptr), ListAssertion);
    EXPECT_THROW(m_pushUrls.Add(nullptr), ListAssertion);
    EXPECT_TRUE(m_filters.isEmpty());
}

TEST_F(UrlListsTest, SavedListsReplaceTheOldSectionsAndReadBackInOrder)
{
    // The fixture already holds list sections. Writing must replace them, and the expected bytes
    // are in lists_config_saved.ini.
    copyFixture("lists_config.ini");
    IniFile ini(m_path);
    // The texts contain commas, semicolons, equals signs, a percent sign and leading blanks, so
    // the round trip shows these are stored unchanged.
    addFilter(QStringLiteral("Shop, cart; pay=now"), QStringLiteral("  *shop=1;a,b*"));
    addFilter(QStringLiteral("  Blanks first"), QStringLiteral("[!a-c]*"));
    addPushUrl(QStringLiteral("Offers; 50% off, today=only"),
               QStringLiteral("http://example.com/offers?a=1&b=2"));
    addPushUrl(QStringLiteral(" Help"), QStringLiteral("  http://example.com/help"));
    ASSERT_TRUE(writeFilterList(ini, m_filters));
    ASSERT_TRUE(writePushUrlList(ini, m_pushUrls));
    // This is a byte-for-byte comparison. Any change to key order, line endings or section
    // placement needs the saved fixture updated too.
    EXPECT_EQ(readFile(m_path),
              readFile(QStringLiteral(BQ_TEST_FIXTURES "/lists_config_saved.ini")));

    // Read back from the file as the next start would: every text as it was
    // written, leading blanks too.
    const IniFile reread(m_path);
    FilterList filters;
    // m_sessions is empty here, so reading still works but every match count is zero.
    readFilterList(filters, reread, m_sessions, m_masks);
    ASSERT_EQ(filters.count(), 2);
    EXPECT_EQ(filters.at(0)->Name, QStringLiteral("Shop, cart; pay=now"));
    EXPECT_EQ(filters.at(0)->FilterString, QStringLiteral("  *shop=1;a,b*"));
    EXPECT_EQ(filters.at(1)->Name, QStringLiteral("  Blanks first"));
    EXPECT_EQ(filters.at(1)->FilterString, QStringLiteral("[!a-c]*"));

    PushUrlList pushUrls;
    readPushUrlList(pushUrls, reread);
    ASSERT_EQ(pushUrls.count(), 2);
    EXPECT_EQ(pushUrls.at(0)->Title, QStringLiteral("Offers; 50% off, today=only"));
    EXPECT_EQ(pushUrls.at(0)->Url, QStringLiteral("http://example.com/offers?a=1&b=2"));
    EXPECT_EQ(pushUrls.at(1)->Title, QStringLiteral(" Help"));
    EXPECT_EQ(pushUrls.at(1)->Url, QStringLiteral("  http://example.com/help"));
}

TEST_F(UrlListsTest, ReadingReplacesEveryEntry)
{
    copyFixture("lists_config.ini");
    const IniFile ini(m_path);
    // These stale entries must disappear, because reading clears each list before filling it from
    // the file's three filters and one push URL.
    addFilter(QStringLiteral("Stale"), QStringLiteral("*"));
    addPushUrl(QStringLiteral("Stale"), QStringLiteral("http://stale/"));
    readFilterList(m_filters, ini, m_sessions, m_masks);
    readPushUrlList(m_pushUrls, ini);
    ASSERT_EQ(m_filters.count(), 3);
    EXPECT_EQ(m_filters.at(0)->Name, QStringLiteral("Old"));
    EXPECT_EQ(m_filters.at(2)->FilterString, QStringLiteral("*y*"));
    ASSERT_EQ(m_pushUrls.count(), 1);
    EXPECT_EQ(m_pushUrls.at(0)->Title, QStringLiteral("Old page"));
}

TEST_F(UrlListsTest, MissingSectionsGiveEmptyLists)
{
    // This file has no FilterList or PushUrlList section at all.
    writeFile("[MainSettings]\r\nRefreshInterval=15\r\n");
    const IniFile ini(m_path);
    addFilter(QStringLiteral("Stale"), QStringLiteral("*"));
    addPushUrl(QStringLiteral("Stale"), QStringLiteral("http://stale/"));
    readFilterList(m_filters, ini, m_sessions, m_masks);
    readPushUrlList(m_pushUrls, ini);
    EXPECT_TRUE(m_filters.isEmpty());
    EXPECT_TRUE(m_pushUrls.isEmpty());
    EXPECT_TRUE(pushMenuItems(m_pushUrls).isEmpty());

    addSession({QStringLiteral("http://x/")});
    // With no filters, the box holds only the total item. A selection of -1 becomes 0.
    const FilterBoxContents box = recountFilters(m_filters, m_sessions, m_masks, -1);
    EXPECT_EQ(box.items, QStringList{QStringLiteral("All visitors (1)")});
    EXPECT_EQ(box.currentIndex, 0);
}

TEST_F(UrlListsTest, SavingEmptyListsLeavesOnlyCountZero)
{
    copyFixture("lists_config.ini");
    IniFile ini(m_path);
    ASSERT_TRUE(writeFilterList(ini, m_filters));
    ASSERT_TRUE(writePushUrlList(ini, m_pushUrls));
    // Other sections keep their content, and each list section is reduced to Count=0 and placed
    // after them.
    EXPECT_EQ(readFile(m_path), QByteArray("[MainSettings]\r\nRefreshInterval=15\r\n\r\n"
                                            "[MainWindow]\r\nLeft=10\r\n"
                                            "[FilterList]\r\nCount=0\r\n"
                                            "[PushUrlList]\r\nCount=0\r\n"));
    const IniFile reread(m_path);
    // A stale filter added before reading shows that Count=0 empties the list.
    addFilter(QStringLiteral("Stale"), QStringLiteral("*"));
    readFilterList(m_filters, reread, m_sessions, m_masks);
    readPushUrlList(m_pushUrls, reread);
    EXPECT_TRUE(m_filters.isEmpty());
    EXPECT_TRUE(m_pushUrls.isEmpty());
}

TEST_F(UrlListsTest, CountBeyondTheEntriesGivesEmptyEntries)
{
    // Count decides how many entries are made. Missing keys leave empty fields: filter 2 has no
    // keys, filter 3 lacks a Name, and push URL 1 has no keys.
    writeFile("[FilterList]\r\nCount=3\r\nName1=One\r\nFilterString1=*one*\r\nFilterString3=*three*\r\n"
              "[PushUrlList]\r\nCount=2\r\nTitle2=Two\r\n");
    const IniFile ini(m_path);
    readFilterList(m_filters, ini, m_sessions, m_masks);
    ASSERT_EQ(m_filters.count(), 3);
    EXPECT_EQ(m_filters.at(0)->Name, QStringLiteral("One"));
    EXPECT_TRUE(m_filters.at(1)->Name.isEmpty());
    EXPECT_TRUE(m_filters.at(1)->FilterString.isEmpty());
    EXPECT_TRUE(m_filters.at(2)->Name.isEmpty());
    EXPECT_EQ(m_filters.at(2)->FilterString, QStringLiteral("*three*"));

    readPushUrlList(m_pushUrls, ini);
    ASSERT_EQ(m_pushUrls.count(), 2);
    EXPECT_TRUE(m_pushUrls.at(0)->Title.isEmpty());
    EXPECT_TRUE(m_pushUrls.at(0)->Url.isEmpty());
    EXPECT_EQ(m_pushUrls.at(1)->Title, QStringLiteral("Two"));
}

TEST_F(UrlListsTest, BadCountsGiveEmptyLists)
{
    // A negative, non-numeric or empty Count gives an empty list, even though a Name1/Title1 entry
    // is present. Streaming count labels which case failed.
    for (const char *count : {"-4", "many", ""}) {
        writeFile(QByteArray("[FilterList]\r\nCount=") + count + "\r\nName1=One\r\n"
                  + "[PushUrlList]\r\nCount=" + count + "\r\nTitle1=One\r\n");
        const IniFile ini(m_path);
        readFilterList(m_filters, ini, m_sessions, m_masks);
        readPushUrlList(m_pushUrls, ini);
        EXPECT_TRUE(m_filters.isEmpty()) << count;
        EXPECT_TRUE(m_pushUrls.isEmpty()) << count;
    }
}

TEST_F(UrlListsTest, FilterBoxShowsEachFiltersMatches)
{
    // Session 1 matches Shop only through its second page. No page ends in .HTML, so Pages counts
    // 0.
    addSession({QStringLiteral("http://x.com/"), QStringLiteral("http://x.com/shop/cart")});
    addSession({QStringLiteral("http://x.com/news")});
    addFilter(QStringLiteral("Shop"), QStringLiteral("*/shop/*"));
    addFilter(QStringLiteral("Pages"), QStringLiteral("*.HTML"));

    FilterBoxContents box = recountFilters(m_filters, m_sessions, m_masks, 0);
    EXPECT_EQ(box.items, QStringList({QStringLiteral("All visitors (2)"),
                                      QStringLiteral("Shop (1)"), QStringLiteral("Pages (0)")}));
    // recountFilters also stores each count on its filter, not only in the box text.
    EXPECT_EQ(m_filters.at(0)->MatchCount, 1);
    EXPECT_EQ(m_filters.at(1)->MatchCount, 0);

    // A session without pages passes every filter.
    addSession({});
    box = recountFilters(m_filters, m_sessions, m_masks, 0);
    EXPECT_EQ(box.items, QStringList({QStringLiteral("All visitors (3)"),
                                      QStringLiteral("Shop (2)"), QStringLiteral("Pages (1)")}));
    EXPECT_EQ(m_filters.at(0)->MatchCount, 2);
}

TEST_F(UrlListsTest, ReadingFiltersCountsTheirMatches)
{
    writeFile("[FilterList]\r\nCount=2\r\nName1=Shop\r\nFilterString1=*/shop/*\r\n"
              "Name2=All\r\nFilterString2=*\r\n");
    addSession({QStringLiteral("http://x.com/shop/a")});
    addSession({QStringLiteral("http://x.com/")});
    readFilterList(m_filters, IniFile(m_path), m_sessions, m_masks);
    ASSERT_EQ(m_filters.count(), 2);
    EXPECT_EQ(m_filters.at(0)->MatchCount, 1);
    EXPECT_EQ(m_filters.at(1)->MatchCount, 2);
}

TEST_F(UrlListsTest, InvalidFilterMaskCountsOnlySessionsWithoutPagesAndIsReportedOnce)
{
    // The mask "*[shop" is invalid and matches no page, not even the URL containing "[shop". So
    // only the session without pages counts, giving 1.
    addSession({QStringLiteral("http://x.com/[shop")});
    addSession({});
    addFilter(QStringLiteral("Broken"), QStringLiteral("*[shop"));
    // The same cache is polled three times. The exact error appears on the first poll only, and
    // later polls return nothing new.
    for (int poll = 0; poll < 3; ++poll) {
        const FilterBoxContents box = recountFilters(m_filters, m_sessions, m_masks, 1);
        EXPECT_EQ(box.items.at(1), QStringLiteral("Broken (1)"));
        EXPECT_EQ(box.currentIndex, 1);
        const QStringList errors = m_masks.takeNewErrors();
        if (poll == 0)
            EXPECT_EQ(errors, QStringList{QStringLiteral("'*[shop' is an invalid mask at (7)")});
        else
            EXPECT_TRUE(errors.isEmpty());
    }
}

// selected is the index passed to recountFilters, and expected is the currentIndex it should
// return.
struct ReselectCase
{
    int selected;
    int expected;
};

// This lets gtest print each case as "selected -> expected" in test output.
void PrintTo(const ReselectCase &c, std::ostream *os)
{
    *os << c.selected << " -> " << c.expected;
}

class FilterBoxReselectTest : public ::testing::TestWithParam<ReselectCase>
{
};

// Two filters: the refilled box holds items 0 to 2.
TEST_P(FilterBoxReselectTest, SelectsTheNotedItemAgain)
{
    FilterList filters;
    for (const char *name : {"A", "B"}) {
        auto filter = std::make_unique<Filter>();
        filter->Name = QLatin1String(name);
        filter->FilterString = QStringLiteral("*");
        filters.Add(std::move(filter));
    }
    SessionList sessions;
    UrlMaskCache masks;
    // With no sessions every count is 0. The box holds the total item plus one item per filter,
    // three in all.
    const FilterBoxContents box = recountFilters(filters, sessions, masks, GetParam().selected);
    EXPECT_EQ(box.items.size(), 3);
    EXPECT_EQ(box.currentIndex, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FilterBoxReselectTest,
                         ::testing::Values(ReselectCase{-1, 0}, // none selected counts as 0
                                           ReselectCase{0, 0}, ReselectCase{2, 2},
                                           ReselectCase{3, -1}, // past the end: none
                                           ReselectCase{50, -1}));

TEST_F(UrlListsTest, PushMenuItemsCarryTheirFullPosition)
{
    // 300 entries goes past 256, so it checks that indices above 255 are carried in full.
    for (int i = 0; i < 300; ++i)
        addPushUrl(QStringLiteral("Page %1").arg(i), QStringLiteral("http://x/%1").arg(i));
    const QList<PushMenuItem> items = pushMenuItems(m_pushUrls);
    ASSERT_EQ(items.size(), 300);
    EXPECT_EQ(items.at(0).title, QStringLiteral("Page 0"));
    EXPECT_EQ(items.at(0).index, 0);
    EXPECT_EQ(items.at(299).title, QStringLiteral("Page 299"));
    EXPECT_EQ(items.at(299).index, 299); // no 256-entry wrap
    // The caption for entering a custom URL is checked verbatim.
    EXPECT_STREQ(PushCustomUrlCaption, "Push custom Url");
}

} // namespace
