/*
 * Checks the owning list, and the session model built on it, against exact counts and plain scans.
 * The list owns its items. It frees them on remove, clear and its own destruction, hands them back
 * on takeAt, and refuses null items or bad indexes without changing. The typed lists and
 * SessionList add indexed lookups (by id, by the hash of the element last read, and "already
 * held?" for pages and phrases), and these must follow every add, removal and clear. Seeded random
 * runs compare those lookups with linear scans step by step. Shared texts, UTF-8 and UTF-16 text
 * keys, session defaults and the release of what a session owns are checked alongside.
 */
#include "core/chat_model.h"
#include "core/owning_list.h"
#include "core/session_model.h"
#include "core/shared_texts.h"

#include "common/fake_chat_window.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <random>
#include <vector>

namespace {

// Counts live instances, to show which operations free items.
struct Counted
{
    // One counter shared by every instance in the process, so the tests set it to zero before they
    // rely on exact counts.
    static inline int alive = 0;
    // Each construction adds one and each destruction takes one away, so the counter always equals
    // the number of live items.
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

} // namespace

TEST(OwningList, RemoveTakeClearAndDestructionFreeExactlyTheirItems)
{
    // The counter is process-wide; resetting it keeps the exact counts below independent of
    // anything earlier tests left alive.
    Counted::alive = 0;
    {
        OwningList<Counted> list;
        // Raw addresses of the items, kept only to compare identity with what the list answers;
        // the list alone owns the items.
        std::vector<Counted *> items;
        for (int i = 0; i < 5; ++i) {
            auto item = std::make_unique<Counted>();
            items.push_back(item.get());
            EXPECT_EQ(list.Add(std::move(item)), i);
        }
        EXPECT_EQ(Counted::alive, 5);

        // Removing frees the item at once (5 live become 4) and shifts later items down, so old
        // index 2 is now index 1.
        list.remove(1);
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_EQ(list.count(), 4);
        EXPECT_EQ(list.at(1), items[2]);

        // takeAt moves ownership out to the caller: the item leaves the list but lives until the
        // returned pointer lets it go.
        std::unique_ptr<Counted> taken = list.takeAt(0);
        EXPECT_EQ(taken.get(), items[0]);
        EXPECT_EQ(Counted::alive, 4); // handed back, not freed
        taken.reset();
        EXPECT_EQ(Counted::alive, 3);

        // Iterating yields the held pointers in order. Of items 0 to 4, index 1 was removed and
        // then the new index 0 taken, leaving 2, 3 and 4.
        std::vector<Counted *> iterated(list.begin(), list.end());
        EXPECT_EQ(iterated, (std::vector<Counted *>{items[2], items[3], items[4]}));
        EXPECT_EQ(list.indexOf(items[4]), 2);
        EXPECT_EQ(list.indexOf(items[0]), -1);

        list.clear();
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_TRUE(list.isEmpty());

        // Two fresh items stay in the list, so that only the list's destruction at the end of the
        // block can free them.
        list.Add(std::make_unique<Counted>());
        list.Add(std::make_unique<Counted>());
    }
    EXPECT_EQ(Counted::alive, 0); // the list's destruction freed the last two
}

TEST(OwningList, BadIndexesRaiseAndChangeNothing)
{
    OwningList<Counted> list;
    list.Add(std::make_unique<Counted>());
    // With one item, 1 is the first index past the end; a negative index is refused the same way.
    EXPECT_THROW(list.at(1), std::out_of_range);
    EXPECT_THROW(list.at(-1), std::out_of_range);
    EXPECT_THROW(list.remove(1), std::out_of_range);
    EXPECT_THROW(list.takeAt(-1), std::out_of_range);
    EXPECT_EQ(list.count(), 1);
}

TEST(OwningList, ValueIsNullOutsideTheList)
{
    // value is the lookup that does not throw: any index outside 0 to count-1 gives null, even on
    // an empty list.
    OwningList<Counted> list;
    EXPECT_EQ(list.value(0), nullptr);
    list.Add(std::make_unique<Counted>());
    list.Add(std::make_unique<Counted>());
    EXPECT_EQ(list.value(0), list.at(0));
    EXPECT_EQ(list.value(1), list.at(1));
    for (const int index : {-1, 2, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
        EXPECT_EQ(list.value(index), nullptr) << index;
    EXPECT_EQ(list.count(), 2);
}

// A list built with a text of its own puts that text in the ListAssertion it throws for a null
// item.
TEST(OwningList, OwnMessageTextForListsOfOtherKinds)
{
    static constexpr char text[] = "Added item must be an object of TCharSet class!";
    OwningList<Counted> list(text);
    try {
        list.Add(nullptr);
        FAIL() << "a null item was accepted";
    } catch (const ListAssertion &e) {
        EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(list.count(), 0);
}

// A list that gains one item at a time and reserves room for it each time
// (as a session gains a page a poll) moves its items only now and then.
TEST(OwningList, ReservingOneMoreAtATimeSeldomMovesTheItems)
{
    // at(0) gives the address of the first stored int, so a changed address means the whole
    // storage moved.
    OwningList<int, AdjacentItems> list;
    int moves = 0;
    const int *first = nullptr;
    for (int i = 0; i < 1000; ++i) {
        // Asking for exactly one more slot each time is the pattern under test. Storage grown only
        // to the asked size would move on every add, about 1000 times here.
        list.reserve(list.count() + 1);
        list.Add(int(i));
        if (list.at(0) != first) {
            ++moves;
            first = list.at(0);
        }
    }
    // Twelve leaves room for storage that at least doubles when it moves: capacities 1, 2, 4 and
    // so on up to 1024 take eleven moves to hold 1000 items.
    EXPECT_LE(moves, 12);
}

// Every typed list of the model: indexes from Add, and the refusal of a
// missing item with the list's message, leaving the list unchanged.
template<typename List>
class TypedOwningList : public testing::Test
{
};

template<typename List>
struct ItemOf;
template<> struct ItemOf<SessionList> { using type = Session; };
template<> struct ItemOf<PageList> { using type = Page; };
template<> struct ItemOf<SendUrlList> { using type = SendUrl; };
template<> struct ItemOf<PhraseList> { using type = Phrase; };

using TypedLists = testing::Types<SessionList, PageList, SendUrlList, PhraseList>;
TYPED_TEST_SUITE(TypedOwningList, TypedLists);

TYPED_TEST(TypedOwningList, AddReturnsIndexesAndRefusesAMissingItem)
{
    using Item = typename ItemOf<TypeParam>::type;
    TypeParam list;
    EXPECT_EQ(list.Add(std::make_unique<Item>()), 0);
    EXPECT_EQ(list.Add(std::make_unique<Item>()), 1);
    EXPECT_EQ(list.Add(std::make_unique<Item>()), 2);

    try {
        list.Add(nullptr);
        FAIL() << "a null item was accepted";
    } catch (const ListAssertion &e) {
        EXPECT_STREQ(e.what(), "Added item must be an object of TWebSite class!");
    }
    EXPECT_EQ(list.count(), 3);
    // The refused null took no slot: the next Add still answers 3.
    EXPECT_EQ(list.Add(std::make_unique<Item>()), 3);
}

namespace {

std::unique_ptr<Session> session(const QString &id)
{
    return std::make_unique<Session>(id);
}

} // namespace

// Ids match only exactly, so letter case and trailing blanks count; among duplicates the lowest
// index is found.
TEST(SessionList, GetSessionExactCaseSensitiveLowestIndexWins)
{
    SessionList list;
    EXPECT_EQ(list.findSession(u"a"), nullptr); // empty list
    EXPECT_EQ(list.findSession(u""), nullptr);

    list.Add(session(QStringLiteral("a")));
    list.Add(session(QStringLiteral("b")));
    list.Add(session(QStringLiteral("a")));
    list.Add(session(QStringLiteral("A")));

    EXPECT_EQ(list.findSession(u"a"), list.at(0));
    EXPECT_EQ(list.findSession(u"A"), list.at(3));
    EXPECT_EQ(list.findSession(u"b"), list.at(1));
    EXPECT_EQ(list.findSession(u"B"), nullptr);
    EXPECT_EQ(list.findSession(u"a "), nullptr);
    // No session has an empty id, so the empty key still finds nothing after the adds.
    EXPECT_EQ(list.findSession(u""), nullptr);
}

TEST(SessionList, LookupsStayRightAfterRemovals)
{
    SessionList list;
    list.Add(session(QStringLiteral("a")));
    list.Add(session(QStringLiteral("b")));
    list.Add(session(QStringLiteral("a")));
    list.Add(session(QStringLiteral("c")));
    Session *secondA = list.at(2);
    Session *c = list.at(3);

    list.remove(0); // the indexed "a": the duplicate takes over
    EXPECT_EQ(list.findSession(u"a"), secondA);
    // After the removal the list is b, a, c. Every later index moved down by one (2 to 1, 3 to 2),
    // and indexOf must follow.
    EXPECT_EQ(list.indexOf(secondA), 1);
    EXPECT_EQ(list.indexOf(c), 2);

    list.remove(1);
    EXPECT_EQ(list.findSession(u"a"), nullptr);
    EXPECT_EQ(list.findSession(u"c"), c);
    EXPECT_EQ(list.indexOf(c), 1);

    // A session taken out is still alive, but it must vanish from both the id lookup and indexOf.
    std::unique_ptr<Session> taken = list.takeAt(1);
    EXPECT_EQ(taken.get(), c);
    EXPECT_EQ(list.findSession(u"c"), nullptr);
    EXPECT_EQ(list.indexOf(c), -1);

    list.clear();
    EXPECT_EQ(list.findSession(u"b"), nullptr);
    list.Add(session(QStringLiteral("b")));
    EXPECT_EQ(list.findSession(u"b"), list.at(0));
    EXPECT_EQ(list.indexOf(list.at(0)), 0);
}

// The hashed lookups against a plain scan, over a long run of adds and
// removals at any position with many duplicate ids.
TEST(SessionList, HashedLookupsMatchAScanThroughRandomChanges)
{
    // A fixed seed makes every run take the same steps, so a failure names a step that can be
    // replayed.
    std::mt19937 random(20240611);
    const QStringList ids{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b"),
                          QStringLiteral("c"), QStringLiteral("d"), QString()};
    SessionList list;
    std::vector<std::unique_ptr<Session>> taken;

    for (int step = 0; step < 2000; ++step) {
        // Of ten outcomes, five add, three remove, one takes out, and the last clears one time in
        // twenty. The list mostly grows and holds many duplicates.
        const unsigned action = random() % 10;
        // On an empty list every action becomes an add, since the remove and take branches divide
        // by the count.
        if (action < 5 || list.isEmpty()) {
            list.Add(session(ids[random() % ids.size()]));
        } else if (action < 8) {
            list.remove(int(random() % list.count()));
        } else if (action < 9) {
            // Taken sessions stay alive in this vector, so their addresses cannot go to new
            // sessions and the -1 checks below stay meaningful.
            taken.push_back(list.takeAt(int(random() % list.count())));
        } else if (random() % 20 == 0) {
            list.clear();
        }

        for (const QString &id : ids) {
            // The reference answer is the first session in list order with that id, which is what
            // findSession must give.
            Session *expected = nullptr;
            for (Session *s : list) {
                if (s->SessionId == id) {
                    expected = s;
                    break;
                }
            }
            ASSERT_EQ(list.findSession(id), expected) << "step " << step;
        }
        // Every seventh step, each held session's indexOf must equal its position and each taken
        // one must be absent.
        if (step % 7 == 0) {
            for (int i = 0; i < list.count(); ++i)
                ASSERT_EQ(list.indexOf(list.at(i)), i) << "step " << step;
            for (const auto &gone : taken)
                ASSERT_EQ(list.indexOf(gone.get()), -1);
        }
    }
}

// Sessions found by the hash of the element last read into them: the hash
// follows every change, and a session that leaves the list is not found.
TEST(SessionList, SessionsFoundByTheirUnchangedElement)
{
    SessionList list;
    list.Add(session(QStringLiteral("a")));
    list.Add(session(QStringLiteral("b")));
    list.Add(session(QStringLiteral("c")));
    Session &a = *list.at(0);
    Session &b = *list.at(1);
    // With no hash set yet, 0 finds nothing; 0 is also the value that means "read whatever comes".
    EXPECT_EQ(list.sessionWithUnchangedElement(0), nullptr);

    // Hashes are set through the list so that its lookup follows them; the session keeps the same
    // value, as checked below.
    list.setUnchangedElementHash(a, 11);
    list.setUnchangedElementHash(b, 22);
    EXPECT_EQ(list.sessionWithUnchangedElement(11), &a);
    EXPECT_EQ(list.sessionWithUnchangedElement(22), &b);
    EXPECT_EQ(a.unchangedElementHash(), 11u);

    list.setUnchangedElementHash(a, 12); // read from another element
    EXPECT_EQ(list.sessionWithUnchangedElement(11), nullptr);
    EXPECT_EQ(list.sessionWithUnchangedElement(12), &a);
    // A hash of 0 is not indexed: setting it drops b's old key 22, and 0 itself finds nothing.
    list.setUnchangedElementHash(b, 0); // to be read whatever comes
    EXPECT_EQ(list.sessionWithUnchangedElement(22), nullptr);
    EXPECT_EQ(list.sessionWithUnchangedElement(0), nullptr);

    // After a is removed its 12 finds nothing. The list is then b, c: c at index 1 loses 33 when
    // taken out, and b loses 44 when the list is cleared.
    list.remove(0); // a leaves
    EXPECT_EQ(list.sessionWithUnchangedElement(12), nullptr);
    list.setUnchangedElementHash(*list.at(1), 33);
    const std::unique_ptr<Session> c = list.takeAt(1);
    EXPECT_EQ(list.sessionWithUnchangedElement(33), nullptr);
    list.setUnchangedElementHash(*list.at(0), 44);
    list.clear();
    EXPECT_EQ(list.sessionWithUnchangedElement(44), nullptr);
}

// Texts many visitors share are made once and handed out shared; the store
// stays bounded in count and in the length of what it keeps.
TEST(SharedTexts, MakesEachTextOnceWithinItsBounds)
{
    SharedTexts texts;
    int made = 0;
    // Counts calls of the maker, so a text served from the store shows as no new call.
    const auto upper = [&made](QUtf8StringView text) {
        ++made;
        return text.toString().toUpper();
    };
    const auto get = [&texts](const QByteArray &key, const auto &make) {
        return texts.get(QUtf8StringView(key), textDigest(QUtf8StringView(key)), make);
    };
    const QString first = get("abc", upper);
    const QString again = get("abc", upper);
    EXPECT_EQ(first, QStringLiteral("ABC"));
    // One constData for both answers means one shared string buffer, not two equal copies.
    EXPECT_EQ(again.constData(), first.constData()) << "one string, shared";
    EXPECT_EQ(made, 1);
    const auto shared = [&texts](const QByteArray &key) {
        // Without a maker the store also hands out one shared string per key.
        return texts.get(QUtf8StringView(key), textDigest(QUtf8StringView(key)));
    };
    EXPECT_EQ(shared("US").constData(), shared("US").constData());

    const QByteArray longKey(SharedTexts::MaxLength + 1, 'x');
    get(longKey, upper);
    get(longKey, upper);
    EXPECT_EQ(made, 3) << "a long text is made every time, never kept";

    // MaxTexts new keys on top of the two already held ("abc" and "US") take the store past its
    // bound on the count.
    for (int i = 0; i < SharedTexts::MaxTexts; ++i)
        get(QByteArray::number(i), upper);
    made = 0;
    // "abc" is no longer held, so the maker runs again; made was reset just before so that it
    // counts only this call.
    EXPECT_EQ(get("abc", upper), QStringLiteral("ABC"));
    EXPECT_EQ(made, 1) << "full, it started afresh";
    // Strings already handed out hold their own reference to their data, so emptying the store
    // does not touch them.
    EXPECT_EQ(first, QStringLiteral("ABC")) << "texts handed out stay valid";
}

// The reply's texts are looked up by their digest and compared as UTF-8 with
// the QStrings the model keeps: both sides agree, whatever the characters.
TEST(TextKeys, DigestsAndComparisonsAgreeAcrossUtf8AndUtf16)
{
    // Covers the null text, ASCII, a long URL, letters of two UTF-8 bytes, and an emoji that is a
    // surrogate pair in UTF-16 and four bytes in UTF-8.
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("sess0abcdef0123456789"),
        QStringLiteral("http://shop.example.com/catalog/item0.html?ref=home and then some more than sixteen"),
        QStringLiteral(u"Иван"),
        QStringLiteral(u"café"),
        QStringLiteral(u"😀!"),
        QString(300, u'x'), // longer than the buffer on the stack
        QString(300, u'Ж'),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        const QByteArray utf8 = text.toUtf8();
        // The UTF-16 text and its UTF-8 form must hash to the same digest, so either side can be
        // found by the other's digest.
        EXPECT_EQ(textDigest(QStringView(text)), textDigest(QUtf8StringView(utf8)));
        EXPECT_EQ(Utf16Text(QUtf8StringView(utf8)).view(), QStringView(text));
        // Every pair is compared: sameText is true only where the two texts are equal, including
        // the null text against itself.
        for (const QString &other : texts)
            EXPECT_EQ(sameText(other, QUtf8StringView(utf8)), other == text) << other.left(20).toStdString();
    }
    EXPECT_NE(textDigest(QStringView(u"ab")), textDigest(QStringView(u"ba")));
}

TEST(Session, NewSessionDefaults)
{
    // A fresh session starts expanded, uninvited, with no visits and a null start time. It owns an
    // empty page list and has no request or chat.
    const Session s(QStringLiteral("id1"));
    EXPECT_EQ(s.SessionId, QStringLiteral("id1"));
    EXPECT_TRUE(s.Expanded);
    EXPECT_FALSE(s.PagesExpanded);
    EXPECT_FALSE(s.Invited);
    EXPECT_EQ(s.CharSetIndex, 0);
    EXPECT_EQ(s.Visits, 0);
    EXPECT_TRUE(s.StartTime.isNull());
    EXPECT_TRUE(s.Ip.isEmpty());
    EXPECT_TRUE(s.OnSiteTime.isEmpty());
    ASSERT_NE(s.Pages, nullptr);
    EXPECT_TRUE(s.Pages->isEmpty());
    EXPECT_EQ(s.Request, nullptr);
    EXPECT_EQ(s.Chat, nullptr);
}

namespace {


// A session holding everything it can own, for the leak checker to watch.
std::unique_ptr<Session> fullSession(const QString &id, ChatView *window = nullptr)
{
    // Three pages, a request, and a chat with one author and one phrase: every kind of thing a
    // session owns.
    auto s = session(id);
    for (int i = 0; i < 3; ++i) {
        auto page = std::make_unique<Page>();
        page->Url = QStringLiteral("http://example.org/%1").arg(i);
        s->Pages->Add(std::move(page));
    }
    s->Request = std::make_unique<ChatRequest>();
    s->Request->Id = 7;
    s->Chat = std::make_unique<Chat>();
    s->Chat->Authors << QStringLiteral("0=Anna");
    s->Chat->Phrases.Add(std::make_unique<Phrase>());
    s->Chat->Window = window;
    return s;
}

} // namespace

// Under the sanitizer build the leak checker fails this test if removing or
// clearing sessions leaves their pages, request, chat or phrases behind.
TEST(Session, RemovingAndClearingFreeEverythingASessionOwns)
{
    SessionList list;
    list.Add(fullSession(QStringLiteral("a")));
    list.Add(fullSession(QStringLiteral("b")));
    list.Add(fullSession(QStringLiteral("c")));
    list.remove(1);
    list.at(0)->releaseOwned(); // the leave pass releases, then removes
    // A session that has been through releaseOwned must still leave nothing behind when it is
    // removed.
    list.remove(0);
    list.clear();
    EXPECT_TRUE(list.isEmpty());
}

TEST(Session, ReleaseOwnedDetachesTheWindowWithoutFreeingIt)
{
    bool windowDestroyed = false;
    FakeChatWindow window;
    // The fake window sets this flag when it is destroyed, which shows whether releasing the chat
    // reached it.
    window.destroyed = &windowDestroyed;
    auto s = fullSession(QStringLiteral("a"), &window);
    Chat *chat = s->Chat.get();
    ASSERT_EQ(chat->Window, &window);

    // releaseOwned leaves the chat, pages and request pointers all null.
    s->releaseOwned();
    EXPECT_EQ(s->Chat, nullptr);
    EXPECT_EQ(s->Pages, nullptr);
    EXPECT_EQ(s->Request, nullptr);
    s->releaseOwned(); // twice is harmless
    s.reset();
    EXPECT_FALSE(windowDestroyed); // the chat layer owns the window's lifetime
}

namespace {

struct PageCase
{
    const char *name;
    Page a;
    Page b;
    bool same;
};

Page page(const char *url, const char *timeOn, qint64 msecs)
{
    Page p;
    p.Url = QString::fromUtf8(url);
    p.TimeOn = QString::fromUtf8(timeOn);
    p.Timestamp = DateTime::fromMSecs(msecs);
    return p;
}

class SamePage : public testing::TestWithParam<PageCase>
{
};

} // namespace

TEST_P(SamePage, UrlAndTimestampDecideTimeOnDoesNot)
{
    const PageCase &c = GetParam();
    EXPECT_EQ(samePage(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(samePage(c.b, c.a), c.same) << c.name;
    // The list's index answers as the comparison does.
    PageList pages;
    // The index of a list holding a must answer for b as samePage(a, b) does.
    pages.Add(std::make_unique<Page>(c.a));
    EXPECT_TRUE(pages.hasPage(c.a));
    EXPECT_EQ(pages.hasPage(c.b), c.same) << c.name;
}

// The same URL and timestamp make the same page whatever the time on, even when neither has a
// timestamp. One millisecond, a letter's case or a trailing blank in the URL makes another page.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamePage,
    testing::Values(
        PageCase{"identical", page("http://x.org/a", "0:10", 5000), page("http://x.org/a", "0:10", 5000), true},
        PageCase{"other time on", page("http://x.org/a", "0:10", 5000), page("http://x.org/a", "2:30", 5000), true},
        PageCase{"both without a time", page("http://x.org/a", "", 0), page("http://x.org/a", "1", 0), true},
        PageCase{"a millisecond apart", page("http://x.org/a", "0:10", 5000), page("http://x.org/a", "0:10", 5001), false},
        PageCase{"url letter case", page("http://x.org/a", "0:10", 5000), page("http://x.org/A", "0:10", 5000), false},
        PageCase{"url trailing blank", page("http://x.org/a", "0:10", 5000), page("http://x.org/a ", "0:10", 5000), false}),
    [](const testing::TestParamInfo<PageCase> &info) {
        // Test names may hold only letters, digits and underscores, so "other time on" becomes
        // other_time_on.
        std::string name = info.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------
// The indexed "already held?" of pages and chat lines

namespace {

// For each list type this gives how to make an item from a number, how two items compare, and how
// the list's index is asked.
template<typename List>
struct HeldItems;

template<>
struct HeldItems<PageList>
{
    using Item = Page;
    // Few distinct values, so that equal items recur often.
    static Item make(unsigned n)
    {
        // n % 3 picks the URL (a, b or empty) and n / 3 % 3 the timestamp (0, 1000 or 2000 ms).
        // That gives nine distinct pages, and make(n) repeats every nine.
        return page(n % 3 == 0 ? "http://x.org/a" : n % 3 == 1 ? "http://x.org/b" : "", "0:01",
                    qint64(n / 3 % 3) * 1000);
    }
    static bool same(const Item &a, const Item &b) { return samePage(a, b); }
    static bool held(const PageList &list, const Item &item) { return list.hasPage(item); }
};

template<>
struct HeldItems<PhraseList>
{
    using Item = Phrase;
    static Item make(unsigned n)
    {
        // The author comes from n % 2, a present or empty timestamp from n / 2 % 2, and "Hi" or
        // "hi" from n / 4 % 2. That gives eight combinations, and the pairs that differ only in
        // the text's letter case test whether case counts.
        Phrase phrase;
        phrase.Author = int(n % 2);
        phrase.Timestamp = n / 2 % 2 ? QStringLiteral("20240611123000") : QString();
        phrase.Text = n / 4 % 2 ? QStringLiteral("Hi") : QStringLiteral("hi");
        return phrase;
    }
    static bool same(const Item &a, const Item &b) { return samePhrase(a, b); }
    static bool held(const PhraseList &list, const Item &item) { return list.hasPhrase(item); }
};

template<typename List>
class HeldItemIndex : public testing::Test
{
};

using IndexedLists = testing::Types<PageList, PhraseList>;
TYPED_TEST_SUITE(HeldItemIndex, IndexedLists);

} // namespace

TYPED_TEST(HeldItemIndex, MatchesAScanThroughAddsRemovalsAndClears)
{
    using Traits = HeldItems<TypeParam>;
    using Item = typename Traits::Item;
    std::mt19937 random(20240612);
    TypeParam list;
    std::vector<std::unique_ptr<Item>> taken;

    for (int step = 0; step < 3000; ++step) {
        // Five in ten add, two remove, two take out, and the last clears one time in ten.
        const unsigned action = random() % 10;
        if (action < 5 || list.isEmpty()) {
            list.Add(std::make_unique<Item>(Traits::make(random())));
        } else if (action < 7) {
            list.remove(int(random() % list.count()));
        } else if (action < 9) {
            taken.push_back(list.takeAt(int(random() % list.count())));
        } else if (random() % 10 == 0) {
            list.clear();
        }

        // Probes 0 to 11 cover every distinct page and phrase, and some of them are made twice.
        for (unsigned n = 0; n < 12; ++n) {
            const Item probe = Traits::make(n);
            bool expected = false;
            for (const Item *held : list)
                expected = expected || Traits::same(*held, probe);
            ASSERT_EQ(Traits::held(list, probe), expected) << "step " << step << ", item " << n;
        }
    }
    // A null item is refused before the index sees it.
    EXPECT_THROW(list.Add(nullptr), ListAssertion);
}

TEST(Chat, HasPhraseAsksTheIndex)
{
    Chat chat;
    Phrase line;
    line.Author = 2;
    line.Timestamp = QStringLiteral("20240611123000");
    line.Text = QStringLiteral("Hello");
    EXPECT_FALSE(chat.hasPhrase(line));
    chat.Phrases.Add(std::make_unique<Phrase>(line));
    EXPECT_TRUE(chat.hasPhrase(line));
    chat.Phrases.clear();
    EXPECT_FALSE(chat.hasPhrase(line));
}
