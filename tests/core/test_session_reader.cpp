// Reading poll replies into the session model: a session's fields and their
// conversions, the referrer host and search phrase, pages, chat requests, the
// history row, notifications and their switches, the URL filter, lost service
// sessions, malformed elements and replies, departures, the next interval,
// the one sound of a reply, the selection and the tray. Replies are fed to
// the core directly; nothing here goes over the network.
#include "fake_console_view.h"
#include "common/fake_chat_window.h"

#include "common/core_fixture.h"

#include "core/console_core.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>

namespace {

// ---- building replies

QByteArray xmlEscaped(QByteArray text)
{
    // '&' goes first; if it were replaced later, the '&' of each "&lt;" and "&gt;" made here would
    // become "&amp;" too.
    text.replace('&', "&amp;");
    text.replace('<', "&lt;");
    text.replace('>', "&gt;");
    return text;
}

// The text is escaped but the name is not. A reply that needs raw entities in a text, such as
// "&amp;lt;", has them escaped once more here, and the XML reader undoes that one layer.
QByteArray el(const char *name, const QByteArray &text)
{
    return '<' + QByteArray(name) + '>' + xmlEscaped(text) + "</" + QByteArray(name) + '>';
}

// One "sn" element with its "sid"; `children` is raw XML.
QByteArray sn(const QByteArray &id, const QByteArray &children = {})
{
    // The id is the element's own leading text, and "sid" repeats it; tests that need the two to
    // differ build the element by hand.
    return "<sn>" + id + el("sid", id) + children + "</sn>";
}

// One "sn" element with its "sid" and an IP address.
QByteArray visitor(const QByteArray &id, const QByteArray &ip, const QByteArray &children = {})
{
    return sn(id, el("ip", ip) + children);
}

QByteArray page(const QByteArray &url, const QByteArray &ts, const QByteArray &timeOn = "0:10")
{
    // Children come in the order url, timeon, ts, and the time on defaults to "0:10".
    return "<page>" + el("url", url) + el("timeon", timeOn) + el("ts", ts) + "</page>";
}

QByteArray pages(const QByteArray &pageElements)
{
    return "<pages>" + pageElements + "</pages>";
}

// An ordinary reply: level-1 elements in `head`, then the sessions.
QByteArray bql(const QByteArray &sessions, const QByteArray &head = {})
{
    // Elements in `head` stand at level 1, before "ss", where the core reads the service time and
    // the status.
    return "<bql>" + head + "<ss>" + sessions + "</ss></bql>";
}

DateTime at(int hour, int minute, int second = 0)
{
    // Times on the one day the replies' ts texts use, so at(8, 59) is what a ts ending in 085900
    // reads as.
    return DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(hour, minute, second));
}

QStringList headers(const QList<PopupRequest> &popups)
{
    // The headers in popup order, so that order as well as count can be compared.
    QStringList result;
    for (const PopupRequest &popup : popups)
        result.append(popup.header);
    return result;
}

int countHeader(const QList<PopupRequest> &popups, const QString &header)
{
    return int(headers(popups).count(header));
}

using RecordingChatWindow = FakeChatWindow;

// ---- the fixture

class SessionReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Everything the core writes goes into this temporary directory.
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        // The local clock stands at 11:00. Replies mostly carry service times around 9:00, and the
        // core reads that difference as an hour offset.
        m_clock.set(at(11, 0));
    }

    // The core goes first, while the directory, view and players it was given still exist.
    void TearDown() override { m_core.reset(); }

    // Creates the core as start-up does; `config` goes into config.ini first.
    void createCore(const QByteArray &config = {})
    {
        // Tests that prepare files, such as a damaged history, do so before this call; settings
        // changed after it act on the running core.
        createFormedCore(m_core, m_dir.path(), config, *m_account, m_clock, m_view, m_sounds);
    }

    ConsoleCore &core() { return *m_core; }
    Settings &settings() { return m_core->settings(); }

    void allPopupsOn()
    {
        Settings &s = settings();
        // A popup needs ShowPopups and the switch of its own kind, so all five are set.
        s.ShowPopups = s.NewUserPopup = s.NewPagePopup = s.ChatRequestPopup = s.UserLeftPopup = true;
    }

    // Hands the reply text to the core as a poll reply would arrive, with no network in between.
    bool apply(const QByteArray &xml) { return m_core->processReply(xml); }

    Session *session(const char *id) const { return m_core->findSession(QString::fromLatin1(id)); }

    QueryResult historyRows(const QString &sessionId)
    {
        // Rows of the history table for one session id, read with a bound parameter.
        return m_core->database().query(QStringLiteral("SELECT * FROM sessionsTable WHERE Session=?"),
                                        {sessionId});
    }

    // A real wave file (its contents do not matter: the player is a fake).
    QString existingFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // A few bytes are written so that the file exists, since the new-user sound plays only
        // when its file does.
        writeFile(path, "RIFF");
        return path;
    }
    // A path in the same directory that is never written, so the file does not exist.
    QString missingFile(const QString &name) { return m_dir.filePath(QStringLiteral("absent-") + name); }

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
};

// One filter entry whose pattern matches any URL containing shop.example, written with CRLF line
// ends.
const QByteArray ShopFilterConfig = "[FilterList]\r\n"
                                    "Count=1\r\n"
                                    "Name1=Shop\r\n"
                                    "FilterString1=*shop.example*\r\n";

} // namespace

// ------------------------------------------------------- a new session

TEST_F(SessionReaderTest, NewSessionTakesEveryFieldWithItsConversion)
{
    createCore();
    allPopupsOn();
    // These settings show up in the new session as Expanded true and PagesExpanded false.
    settings().ExpandNewSession = true;
    settings().ExpandNewPages = false;
    // Colon, slashes, "?" and "=" encoded three times over; the "+" is a blank
    // after the first pass.
    const QByteArray firstRefer =
        "http%25253A%25252F%25252Fwww.google.com%25252Fsearch%25253Fq%25253Dred+shoes";
    const QByteArray sessionRefer =
        "http%25253A%25252F%25252Fshop.example%25252Fcart%25253Fa%25253D1%252526b%25253D2";
    // Two "visits" children, two "pages" elements and an unknown child cover the repeated child,
    // the added pages and the ignored child.
    ASSERT_TRUE(apply(bql(sn("s1", el("country", "DE") + el("state", "browsing")
                                       + el("ts", "20261212085900") + el("ip", "203.0.113.5")
                                       + el("firstrefer", firstRefer) + el("sessionrefer", sessionRefer)
                                       + el("visits", "1") + el("visits", "3")
                                       // a "+" encoded once: "+" after one pass, a blank after two
                                       + pages(page("http%3A%2F%2Fshop.example%2Fa%2Bb.html", "20261212085910"))
                                       + pages(page("http://shop.example/two.html", "20261212085920", "0:30"))
                                       + el("unknown", "ignored")))));

    ASSERT_EQ(core().sessions().count(), 1);
    const Session *s = session("s1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Country, QStringLiteral("DE"));
    EXPECT_EQ(s->State, QStringLiteral("browsing"));
    EXPECT_EQ(s->StartTime, at(8, 59));
    EXPECT_EQ(s->Ip, QStringLiteral("203.0.113.5"));
    // Three decodings of "%25253A" give "%253A", then "%3A", then ":". The "+" in "red+shoes"
    // became a blank at the first pass.
    EXPECT_EQ(s->FirstRefer, QStringLiteral("http://www.google.com/search?q=red shoes"));
    // "%252526" decodes to "%2526", then "%26", then "&", which joins the two parameters.
    EXPECT_EQ(s->SessionRefer, QStringLiteral("http://shop.example/cart?a=1&b=2"));
    EXPECT_EQ(s->Visits, 3) << "a repeated child: the last one wins";
    // Host and phrase come from the decoded first referrer: its host and the value of its "q"
    // parameter.
    EXPECT_EQ(s->ReferrerHost, QStringLiteral("www.google.com"));
    EXPECT_EQ(s->SearchPhrase, QStringLiteral("red shoes"));
    EXPECT_TRUE(s->Expanded);
    EXPECT_FALSE(s->PagesExpanded);
    // A session has a request object even when its element has no request; id 0 means none is
    // pending.
    ASSERT_NE(s->Request, nullptr);
    EXPECT_EQ(s->Request->Id, 0);
    ASSERT_EQ(s->Pages->count(), 2) << "every pages element is read";
    // "%2B" gives "+" after one decoding and a blank after the second.
    EXPECT_EQ(s->Pages->at(0)->Url, QStringLiteral("http://shop.example/a b.html"));
    EXPECT_EQ(s->Pages->at(0)->TimeOn, QStringLiteral("0:10"));
    EXPECT_EQ(s->Pages->at(0)->Timestamp, at(8, 59, 10));
    EXPECT_EQ(s->Pages->at(1)->TimeOn, QStringLiteral("0:30"));

    // New page popups for each page first, then New user.
    const QList<PopupRequest> expected = {
        {PopupRequest::NewPage, QStringLiteral("203.0.113.5"), QStringLiteral("New page"),
         QStringLiteral("http://shop.example/a b.html"), QStringLiteral("Page number: 1"), 0, QStringLiteral("s1")},
        {PopupRequest::NewPage, QStringLiteral("203.0.113.5"), QStringLiteral("New page"),
         QStringLiteral("http://shop.example/two.html"), QStringLiteral("Page number: 2"), 0, QStringLiteral("s1")},
        {PopupRequest::NewUser, QStringLiteral("203.0.113.5"), QStringLiteral("New user"), QStringLiteral("Germany"),
         QStringLiteral("www.google.com"), 3, QStringLiteral("s1")},
    };
    EXPECT_EQ(m_view.popups, expected);

    // The row is written at the first reading of the session.
    const QueryResult rows = historyRows(QStringLiteral("s1"));
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.text(0, u"IP"), QStringLiteral("203.0.113.5"));
    EXPECT_EQ(rows.text(0, u"s_refer"), QStringLiteral("www.google.com"));
    EXPECT_EQ(rows.integer(0, u"visits"), 3);
    EXPECT_EQ(rows.integer(0, u"chatid"), 0);
    // secsonline starts at 0, and s_timestamp keeps the ts text as received.
    EXPECT_EQ(rows.integer(0, u"secsonline"), 0);
    EXPECT_EQ(rows.text(0, u"s_timestamp"), QStringLiteral("20261212085900"));
    EXPECT_EQ(rows.text(0, u"chatname"), QString());
    // The one applied reply gives one rebuild of the tree, which counts the one session.
    EXPECT_EQ(m_view.rebuilds, 1);
    EXPECT_EQ(m_view.lastTree.totalCount, 1);
}

TEST_F(SessionReaderTest, CountryWithoutANameGivesAnEmptySecondLine)
{
    createCore();
    allPopupsOn();
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", el("country", "XX"))
                          + visitor("b", "10.0.0.2", el("country", "Unknown")))));
    ASSERT_EQ(m_view.popups.size(), 2);
    EXPECT_EQ(m_view.popups[0].line2, QString());
    EXPECT_EQ(m_view.popups[1].line2, QStringLiteral("Unknown"));
    // The session keeps the raw code whatever the popup shows.
    EXPECT_EQ(session("a")->Country, QStringLiteral("XX"));
}

// ------------------------------------------------------- the referrer

namespace {

struct ReferrerCase
{
    const char *name;
    const char *firstRefer; // the element's text; null: no "firstrefer" child
    const char *host;
    const char *phrase;
};

class ReferrerTest : public SessionReaderTest, public ::testing::WithParamInterface<ReferrerCase>
{
};

} // namespace

TEST_P(ReferrerTest, HostPhraseHistoryRowAndPopup)
{
    const ReferrerCase &c = GetParam();
    createCore();
    allPopupsOn();
    // A null text leaves the child out, which is not the same input as an empty text.
    const QByteArray refer = c.firstRefer ? el("firstrefer", c.firstRefer) : QByteArray();
    ASSERT_TRUE(apply(bql(visitor("v", "192.0.2.1", refer))));
    const Session *s = session("v");
    ASSERT_NE(s, nullptr);
    const QString host = QString::fromUtf8(c.host);
    EXPECT_EQ(s->ReferrerHost, host);
    EXPECT_EQ(s->SearchPhrase, QString::fromUtf8(c.phrase));
    const QueryResult rows = historyRows(QStringLiteral("v"));
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.text(0, u"s_refer"), host);
    ASSERT_EQ(m_view.popups.size(), 1);
    // With no referrer the host is itself the text "Direct request". When the referrer has no
    // usable host, the host is empty and the popup puts that same text in its place.
    EXPECT_EQ(m_view.popups[0].line3, host.isEmpty() ? QStringLiteral("Direct request") : host);
}

// The phrase comes from the parameter named exactly q, p or searchfor: aq and oq do not count, and
// the first q wins. The host needs a scheme and a dot, and comes from the leftmost URL. A capital
// letter in the host means no phrase is read, while an upper-case scheme and ftp are accepted.
INSTANTIATE_TEST_SUITE_P(
    Referrers, ReferrerTest,
    ::testing::Values(
        ReferrerCase{"NoReferrer", nullptr, "Direct request", ""},
        ReferrerCase{"EmptyReferrer", "", "Direct request", ""},
        ReferrerCase{"GoogleQ", "http://www.google.com/search?hl=en&q=red+shoes", "www.google.com", "red shoes"},
        ReferrerCase{"QThenOq", "http://www.google.com/search?q=red+shoes&oq=red+sh", "www.google.com", "red shoes"},
        ReferrerCase{"OnlyNamesEndingInQ", "http://www.google.com/search?aq=f&oq=shoes", "www.google.com", ""},
        ReferrerCase{"EmptyQ", "http://www.google.com/search?q=&hl=en", "www.google.com", ""},
        ReferrerCase{"Https", "https://www.google.de/search?q=blue", "www.google.de", "blue"},
        ReferrerCase{"CapitalGoogle", "http://www.Google.com/search?q=red", "www.Google.com", ""},
        ReferrerCase{"UpperCaseScheme", "HTTP://news.example.org/a", "news.example.org", ""},
        ReferrerCase{"YahooP", "http://search.yahoo.com/search?p=cheap+flights&ei=UTF-8", "search.yahoo.com",
                     "cheap flights"},
        ReferrerCase{"MyWebSearch", "http://search.mywebsearch.com/GGmain.jhtml?st=hp&searchfor=blue+car&tpr=1",
                     "search.mywebsearch.com", "blue car"},
        ReferrerCase{"Ftp", "ftp://files.example.org/pub/", "files.example.org", ""},
        ReferrerCase{"SingleLabelHost", "http://localhost/page", "", ""},
        ReferrerCase{"NoScheme", "www.example.com/page", "", ""},
        ReferrerCase{"LeftmostUrlWins", "http://out.example.net/go?to=http://www.google.com/?q=x", "out.example.net",
                     ""}),
    [](const ::testing::TestParamInfo<ReferrerCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------- a known session

TEST_F(SessionReaderTest, KnownSessionIsOverwrittenButNotAnnouncedOrRecordedAgain)
{
    createCore();
    allPopupsOn();
    // The first reading announces the session and writes its row.
    ASSERT_TRUE(apply(bql(sn("k", el("country", "DE") + el("state", "a") + el("ts", "20261212085900")
                                      + el("ip", "203.0.113.5") + el("visits", "3")
                                      + el("firstrefer", "http://www.google.com/search?q=shoes")
                                      + el("sessionrefer", "http://one.example/")
                                      + pages(page("http://shop.example/1.html", "20261212085900"))))));
    ASSERT_EQ(countHeader(m_view.popups, QStringLiteral("New user")), 1);

    // Every field present in the element is overwritten, the first referrer included.
    ASSERT_TRUE(apply(bql(sn("k", el("country", "UA") + el("state", "b") + el("ts", "20261212090000")
                                      + el("ip", "198.51.100.7") + el("visits", "4")
                                      + el("firstrefer", "http://search.yahoo.com/search?p=hats")
                                      + el("sessionrefer", "http://two.example/")))));
    const Session *s = session("k");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Country, QStringLiteral("UA"));
    EXPECT_EQ(s->State, QStringLiteral("b"));
    EXPECT_EQ(s->StartTime, at(9, 0));
    EXPECT_EQ(s->Ip, QStringLiteral("198.51.100.7"));
    EXPECT_EQ(s->Visits, 4);
    EXPECT_EQ(s->FirstRefer, QStringLiteral("http://search.yahoo.com/search?p=hats"));
    EXPECT_EQ(s->SessionRefer, QStringLiteral("http://two.example/"));
    EXPECT_EQ(s->ReferrerHost, QStringLiteral("www.google.com")) << "derived once, at the first reading";
    EXPECT_EQ(s->SearchPhrase, QStringLiteral("shoes"));
    EXPECT_EQ(s->Pages->count(), 1) << "an absent pages element keeps the pages";
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("New user")), 1);
    EXPECT_EQ(historyRows(QStringLiteral("k")).rowCount(), 1);

    // Absent children keep their values; an empty "ip" of a known session is
    // just an empty address, not a lost service session.
    ASSERT_TRUE(apply(bql(sn("k", el("ip", "")), el("ts", "20261212090500"))));
    s = session("k");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Ip, QString());
    EXPECT_EQ(s->Visits, 4);
    EXPECT_EQ(s->Country, QStringLiteral("UA"));
    // No popup was closed, so the lost-service handling did not run.
    EXPECT_EQ(m_view.popupClosures, 0);
    // The level-1 ts sets the service time although the session element had none.
    EXPECT_EQ(core().lastServiceTime(), at(9, 5));
    EXPECT_EQ(core().sessions().count(), 1);
}

// A history file on which the indexes cannot be made is reported at start as
// a database error, once; the program starts and records all the same.
TEST_F(SessionReaderTest, HistoryWithoutItsIndexesIsReportedAtStart)
{
    {
        // Opens the history file the core will use, before the core exists.
        HistoryDatabase db;
        db.open(AppPaths(m_dir.path(), m_dir.path()).databaseFile());
        db.execute(QStringLiteral("DROP INDEX sessionsTable_session_start"));
        // A table under the index's name keeps the index from being made again.
        db.execute(QStringLiteral("CREATE TABLE sessionsTable_session_start (x)"));
    }
    createCore();
    ASSERT_EQ(m_view.errors.size(), 1);
    EXPECT_TRUE(m_view.errors[0].contains(QStringLiteral("sessionsTable_session_start")))
        << m_view.errors[0].toStdString();
    // The same error text also stands as the connection text.
    EXPECT_EQ(m_view.connectionText, m_view.errors[0]);
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1"))));
    // Rows are still written without the index.
    EXPECT_EQ(historyRows(QStringLiteral("a")).rowCount(), 1);
    EXPECT_EQ(m_view.errors.size(), 1);
}

// ------------------------------------------------------- unchanged elements

namespace {

// Everything the model holds of a session, as text.
QString described(const Session &s)
{
    // Every field the model holds is joined by '|', so a change in any one of them makes the
    // strings differ.
    QStringList parts{s.SessionId, QString::number(s.CharSetIndex), QString::number(s.Expanded),
                      QString::number(s.Invited), QString::number(s.PagesExpanded), s.OnSiteTime, s.State,
                      QString::number(s.StartTime.msecs()), s.Ip, s.FirstRefer, QString::number(s.Visits),
                      s.SessionRefer, s.Country, s.ReferrerHost, s.SearchPhrase,
                      QString::number(s.HistoryRecorded)};
    for (const Page *p : *s.Pages)
        parts << p->Url << p->TimeOn << QString::number(p->Timestamp.msecs());
    // The request's fields appear only when a request exists; of the chat, only whether there is
    // one.
    if (s.Request)
        parts << QString::number(s.Request->Id) << s.Request->Name << s.Request->Email << s.Request->Question;
    parts << QString::number(s.Chat != nullptr);
    return parts.join(u'|');
}

QStringList describedSessions(const SessionList &sessions)
{
    QStringList all;
    for (const Session *s : sessions)
        all << described(*s);
    return all;
}

} // namespace

// Every reply lists every visitor again. A session element that is the same
// as the one read last time is not read again: the model stays exactly as
// it was, while what moves with every reply still moves.
TEST_F(SessionReaderTest, UnchangedSessionElementLeavesTheModelAsItWas)
{
    createCore();
    allPopupsOn();
    // b's "visits" of "x" cannot be read, so this also shows that an element with a faulty child
    // is skipped when it is unchanged.
    const QByteArray sessions =
        visitor("a", "10.0.0.1", el("country", "DE") + el("ts", "20261212085900") + el("visits", "2")
                                     + el("firstrefer", "http%3A%2F%2Fwww.google.com%2Fsearch%3Fq%3Dhats")
                                     + pages(page("http%3A%2F%2Fshop.example%2Fa.html", "20261212085910")
                                             + page("http://shop.example/b.html", "20261212085930", "0:40")))
        + visitor("b", "10.0.0.2", el("visits", "x") + pages(page("http://shop.example/c.html", "20261212085950")));
    ASSERT_TRUE(apply(bql(sessions, el("ts", "20261212090000"))));
    const QStringList first = describedSessions(core().sessions());
    ASSERT_EQ(first.size(), 2);
    // Counts taken after the first reply, for comparison after the repeat.
    const qsizetype popups = m_view.popups.size();
    const int rebuilds = m_view.rebuilds;

    // Fifteen seconds later on the local clock, as between two polls.
    m_clock.advanceMSecs(15000);
    ASSERT_TRUE(apply(bql(sessions, el("ts", "20261212090015"))));
    EXPECT_EQ(describedSessions(core().sessions()), first);
    EXPECT_EQ(m_view.popups.size(), popups) << "nothing announced again";
    EXPECT_EQ(historyRows(QStringLiteral("a")).rowCount(), 1);
    // The reply itself still applies: the service's time, the tree.
    EXPECT_EQ(core().lastServiceTime(), at(9, 0, 15));
    // Both the last service time and the service clock take the new level-1 ts.
    EXPECT_EQ(core().serviceClock(), at(9, 0, 15));
    EXPECT_EQ(m_view.rebuilds, rebuilds + 1);
    EXPECT_EQ(m_view.lastTree.totalCount, 2);

    // One changed field: that session is read again, and only its field changes.
    const QByteArray changed = QByteArray(sessions).replace("<country>DE</country>", "<country>AT</country>");
    ASSERT_TRUE(apply(bql(changed, el("ts", "20261212090030"))));
    QStringList expected = first;
    // In the description the country stands between separators, so only that field changes.
    expected[0].replace(QStringLiteral("|DE|"), QStringLiteral("|AT|"));
    EXPECT_EQ(describedSessions(core().sessions()), expected);

    // A visitor who left and comes back with the very element read before is
    // a new visitor again.
    ASSERT_TRUE(apply(bql(visitor("b", "10.0.0.2", el("visits", "x")
                                                      + pages(page("http://shop.example/c.html", "20261212085950"))))));
    ASSERT_EQ(session("a"), nullptr);
    // The changed element that was read before comes again after a has left.
    ASSERT_TRUE(apply(bql(changed)));
    ASSERT_NE(session("a"), nullptr);
    // Three New user popups: a and b at first, then a again on its return.
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("New user")), 3);
    EXPECT_EQ(described(*session("a")), expected[0]);
}

// Elements that act on every reading are read every time however alike:
// a chat (its lines and history link), a request whose id is 0 (announced
// on every reply), and two elements for one session (the last one wins).
TEST_F(SessionReaderTest, ElementsThatActOnEveryReadingAreAlwaysRead)
{
    createCore();
    allPopupsOn();
    // r's request has id 0, c has a chat with id 42, and d comes twice with different visits.
    const QByteArray reply = bql(visitor("r", "10.0.0.1", "<request>0" + el("name", "Ann") + "</request>")
                                 + visitor("c", "10.0.0.2", "<chat>" + el("id", "42") + "</chat>")
                                 + visitor("d", "10.0.0.3", el("visits", "1"))
                                 + visitor("d", "10.0.0.3", el("visits", "2")));
    for (int poll = 1; poll <= 3; ++poll) {
        SCOPED_TRACE(poll);
        ASSERT_TRUE(apply(reply));
        // One more Chat request popup on every poll.
        EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), poll);
        EXPECT_EQ(m_view.historyChanges, poll) << "the chat's history link is written on every reply";
        // On each poll the second d element is read last, so visits is 2.
        EXPECT_EQ(session("d")->Visits, 2);
    }
}

TEST_F(SessionReaderTest, ReturningSessionWithAStoredRowGetsNoSecondRowButIsAnnounced)
{
    createCore();
    allPopupsOn();
    settings().SoundsOn = settings().NewUserPlay = true;
    settings().NewUserSound = existingFile(QStringLiteral("user.wav"));
    // This reply is kept to be sent twice, with the same start time both times.
    const QByteArray arrival = bql(visitor("r", "10.1.1.1", el("ts", "20261212080000")));
    ASSERT_TRUE(apply(arrival));
    // An empty reply removes r, as if it had left.
    ASSERT_TRUE(apply(bql({})));
    ASSERT_EQ(session("r"), nullptr);
    m_sounds.played.clear();

    // r comes back with the same start time. The stored row is found, so no second row is written,
    // yet r is announced and its sound plays again.
    ASSERT_TRUE(apply(arrival)); // as after a restart of the program
    EXPECT_NE(session("r"), nullptr);
    EXPECT_EQ(historyRows(QStringLiteral("r")).rowCount(), 1);
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("New user")), 2);
    EXPECT_EQ(m_sounds.played.size(), 1);

    // Another start time is another visit: a row of its own.
    ASSERT_TRUE(apply(bql({})));
    // A new start time makes another visit.
    ASSERT_TRUE(apply(bql(visitor("r", "10.1.1.1", el("ts", "20261212100000")))));
    EXPECT_EQ(historyRows(QStringLiteral("r")).rowCount(), 2);
}

// Another connection holding a lock on the history file during one reply:
// with a write lock the session rows cannot be written, with an exclusive
// one not even looked up, with a read lock the reply's transaction cannot
// commit. In every case the rows are written with the next reply, once, and
// the visitors are announced once.
namespace {

class HistoryLockTest : public SessionReaderTest, public ::testing::WithParamInterface<const char *>
{
};

} // namespace

TEST_P(HistoryLockTest, RowsLostToALockAreWrittenWithTheNextReply)
{
    createCore();
    allPopupsOn();
    const QByteArray reply = bql(visitor("a", "10.0.0.1", el("ts", "20261212085900"))
                                     + visitor("b", "10.0.0.2", el("ts", "20261212085930")),
                                 el("ts", "20261212090000"));

    // A second, raw connection to the same history file, outside the core.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(core().database().path()).constData(), &other), SQLITE_OK);
    // Closes that connection however the test ends, early assertion returns included.
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    // The statement under test takes its lock and keeps it, because its transaction stays open.
    ASSERT_EQ(sqlite3_exec(other, GetParam(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);

    ASSERT_TRUE(apply(reply));
    EXPECT_NE(session("a"), nullptr) << "the visitors are shown all the same";
    EXPECT_NE(session("b"), nullptr);
    // One error for the failed write.
    EXPECT_EQ(m_view.errors.size(), 1) << "the failure is reported";
    // The core's own transaction is not left open after the failure.
    EXPECT_EQ(core().database().transactionDepth(), 0);

    // Ending the other transaction frees the file, but the core still has no row from the failed
    // reply.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    EXPECT_EQ(historyRows(QStringLiteral("a")).rowCount(), 0);

    // The same reply again: the rows lost to the lock are written now, with the values the reply
    // carries.
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(historyRows(QStringLiteral("a")).rowCount(), 1);
    EXPECT_EQ(historyRows(QStringLiteral("b")).rowCount(), 1);
    const QueryResult rows = historyRows(QStringLiteral("b"));
    EXPECT_EQ(rows.text(0, u"IP"), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(rows.text(0, u"s_timestamp"), QStringLiteral("20261212085930"));

    // A third time writes nothing more, announces nothing more and reports no new error.
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(historyRows(QStringLiteral("a")).rowCount(), 1) << "recorded once";
    EXPECT_EQ(historyRows(QStringLiteral("b")).rowCount(), 1);
    // This popup count covers all three replies.
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("New user")), 2) << "each announced once";
    EXPECT_EQ(m_view.errors.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Locks, HistoryLockTest,
                         ::testing::Values("BEGIN IMMEDIATE;", "BEGIN EXCLUSIVE;",
                                           "BEGIN; SELECT count(*) FROM sessionsTable;"));

// ------------------------------------------------------- pages

TEST_F(SessionReaderTest, PageIsNewOnlyForANewTimestampOrUrl)
{
    createCore();
    allPopupsOn();
    // The first reading of this page announces it.
    const QByteArray first = page("http://shop.example/a.html", "20261212090000", "0:05");
    ASSERT_TRUE(apply(bql(visitor("p", "10.0.0.1", pages(first)))));
    ASSERT_EQ(countHeader(m_view.popups, QStringLiteral("New page")), 1);

    // The same page with another time on it is not new and keeps its first time.
    const QByteArray sameAgain = page("http://shop.example/a.html", "20261212090000", "0:45");
    ASSERT_TRUE(apply(bql(visitor("p", "10.0.0.1", pages(sameAgain)))));
    const Session *s = session("p");
    ASSERT_EQ(s->Pages->count(), 1);
    // The stored time on is still the one from the first reading, "0:05".
    EXPECT_EQ(s->Pages->at(0)->TimeOn, QStringLiteral("0:05"));
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("New page")), 1);

    // Same URL at another time, and the same time with a URL differing in case: both new.
    ASSERT_TRUE(apply(bql(visitor("p", "10.0.0.1",
                                  pages(first + page("http://shop.example/a.html", "20261212090100")
                                        + page("http://shop.example/A.html", "20261212090000"))))));
    // Three pages: the first, the one with the later timestamp, and the one whose URL has a
    // capital A.
    ASSERT_EQ(s->Pages->count(), 3);
    const QList<PopupRequest> &popups = m_view.popups;
    ASSERT_EQ(countHeader(popups, QStringLiteral("New page")), 3);
    EXPECT_EQ(popups.last().line2, QStringLiteral("http://shop.example/A.html"));
    // The last page is page 3 and the one before it is page 2.
    EXPECT_EQ(popups.last().line3, QStringLiteral("Page number: 3"));
    EXPECT_EQ(popups[popups.size() - 2].line3, QStringLiteral("Page number: 2"));

    // Children of "pages" other than "page" are skipped; a page without
    // children is a page with an empty URL and the zero time.
    ASSERT_TRUE(apply(bql(visitor("p", "10.0.0.1", pages("<visit/><page/>")))));
    // "visit" is skipped and the empty "page" becomes the fourth page.
    ASSERT_EQ(s->Pages->count(), 4);
    EXPECT_EQ(s->Pages->at(3)->Url, QString());
    EXPECT_TRUE(s->Pages->at(3)->Timestamp.isNull());
}

// A visitor with very many pages: the whole list comes in every reply, and
// each page is checked against those already held. With a filter chosen the
// popup switches are tested before the filter (off here, so no page is
// checked against the filter at all). Checked by scanning the list, this
// case took minutes in the test build; bench_poll's BM_ApplyManyPages
// measures it.
TEST_F(SessionReaderTest, TwentyThousandPagesAreReadOnceAndKnownAfterwards)
{
    createCore(ShopFilterConfig);
    core().chooseFilterEntry(1);
    constexpr int PageCount = 20000;
    const DateTime first = at(4, 0);
    QByteArray all;
    // About 90 bytes per page element, reserved before the loop.
    all.reserve(PageCount * 90);
    for (int i = 0; i < PageCount; ++i) {
        // Timestamps one second apart from 4:00 make every page distinct.
        all += page("http://other.example/item" + QByteArray::number(i) + ".html",
                    DateTimeToTimestamp(first.addSecs(i), 0).toLatin1());
    }
    const QByteArray reply = bql(visitor("many", "10.0.0.1", pages(all)));

    // The first reply adds all 20,000 pages.
    ASSERT_TRUE(apply(reply));
    const Session *s = session("many");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Pages->count(), PageCount);
    EXPECT_EQ(s->Pages->at(PageCount - 1)->Url, QStringLiteral("http://other.example/item19999.html"));
    EXPECT_EQ(s->Pages->at(PageCount - 1)->Timestamp, first.addSecs(PageCount - 1));

    // The very same reply again: the session stays the same object and gains no page.
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(session("many"), s);
    EXPECT_EQ(s->Pages->count(), PageCount) << "every page of the second reply is known";
    EXPECT_TRUE(m_view.popups.isEmpty());
    EXPECT_EQ(historyRows(QStringLiteral("many")).rowCount(), 1);
    // No page URL contains shop.example.
    EXPECT_TRUE(m_view.lastTree.sessionIndexes.isEmpty()) << "no page passes the filter";
}

// ------------------------------------------------------- chat requests

TEST_F(SessionReaderTest, RequestIsReadOncePerAppearanceWithItsConversions)
{
    createCore();
    allPopupsOn();
    // name: decoded once ("%2541" stays "%41"), then HTML to text;
    // email: decoded three times; question: decoded, HTML, decoded, HTML.
    const QByteArray request = "<request>7" + el("name", "%CF%E5%F2%FF+%26amp%3B+Bob%2541")
                               + el("email", "ann%252540example.com")
                               + el("question", "Is+%2526amp%253B+&amp;lt;ok&amp;gt;%3F") + "</request>";
    // Read from the XML, the question is "Is+%2526amp%253B+&amp;lt;ok&amp;gt;%3F". Decoding gives
    // "Is %26amp%3B &amp;lt;ok&amp;gt;?", and as HTML it becomes "Is %26amp%3B &lt;ok&gt;?". The
    // second decoding gives "Is &amp; &lt;ok&gt;?", and the last step "Is & <ok>?".
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", el("visits", "5") + request))));
    const Session *s = session("q");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Request->Id, 7);
    // In the name, "%26amp%3B" decodes to "&amp;", which HTML makes "&"; "%2541" is decoded once
    // to "%41" and stays that way.
    EXPECT_EQ(s->Request->Name, QStringLiteral("\u041f\u0435\u0442\u044f & Bob%41"));
    // "%252540" decodes to "%2540", then "%40", then "@".
    EXPECT_EQ(s->Request->Email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(s->Request->Question, QStringLiteral("Is & <ok>?"));
    // The Chat request popup shows the name, then the email and the question, with the visits.
    const PopupRequest expected{PopupRequest::ChatRequest,
                                QStringLiteral("\u041f\u0435\u0442\u044f & Bob%41"),
                                QStringLiteral("Chat request"),
                                QStringLiteral("ann@example.com"),
                                QStringLiteral("Is & <ok>?"),
                                5,
                                QStringLiteral("q")};
    ASSERT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), 1);
    EXPECT_EQ(m_view.popups[0], expected) << "the request is announced before its new user";

    // Still pending: not read again.
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", "<request>8" + el("name", "Other") + "</request>"))));
    // The pending id 7 keeps the second request out.
    EXPECT_EQ(s->Request->Id, 7);
    EXPECT_EQ(s->Request->Name, QStringLiteral("\u041f\u0435\u0442\u044f & Bob%41"));
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), 1);

    // A reply without it ends it; the next one is read and announced again,
    // and an "id" child overrides the element's own text.
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7"))));
    // The reply without the element set the id back to 0.
    EXPECT_EQ(s->Request->Id, 0);
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", "<request>0" + el("id", "12") + el("name", "Bob") + "</request>"))));
    // The "id" child's 12 wins over the element's own text 0.
    EXPECT_EQ(s->Request->Id, 12);
    EXPECT_EQ(s->Request->Name, QStringLiteral("Bob"));
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), 2);

    // A request whose id is 0 leaves the id at 0: read and announced on every reply.
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7"))));
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", "<request>0</request>"))));
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", "<request>0</request>"))));
    EXPECT_EQ(s->Request->Id, 0);
    // Four in all: ids 7 and 12, then the two requests with 0.
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), 4);
}

TEST_F(SessionReaderTest, RequestArrivingWhileOneIsPendingSetsNoFlag)
{
    createCore();
    allPopupsOn();
    settings().SoundsOn = settings().ChatRequestPlay = true;
    settings().ChatRequestSound = QStringLiteral("request.wav");
    // The first reading gives the session a request with id 0.
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7"))));
    // Set by hand to stand for a pending request.
    session("q")->Request->Id = 9;
    ASSERT_TRUE(apply(bql(visitor("q", "10.0.0.7", "<request>7" + el("name", "Ann") + "</request>"))));
    // The pending id stays, and nothing is announced or played.
    EXPECT_EQ(session("q")->Request->Id, 9);
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("Chat request")), 0);
    EXPECT_TRUE(m_sounds.played.isEmpty());
}

// ------------------------------------------------------- popup switches

namespace {

struct PopupSwitchCase
{
    const char *name;
    bool showPopups;
    bool newUser, newPage, chatRequest, userLeft;
    QStringList expected;
};

class PopupSwitchTest : public SessionReaderTest, public ::testing::WithParamInterface<PopupSwitchCase>
{
};

} // namespace

TEST_P(PopupSwitchTest, EachKindNeedsShowPopupsAndItsOwnSwitch)
{
    const PopupSwitchCase &c = GetParam();
    createCore();
    Settings &s = settings();
    s.ShowPopups = c.showPopups;
    s.NewUserPopup = c.newUser;
    s.NewPagePopup = c.newPage;
    s.ChatRequestPopup = c.chatRequest;
    s.UserLeftPopup = c.userLeft;
    // The first reply brings a page and the new user, the second a request, and the third no one,
    // so each kind of popup has a cause.
    ASSERT_TRUE(apply(bql(visitor("x", "10.0.0.1", pages(page("http://shop.example/", "20261212090000"))))));
    ASSERT_TRUE(apply(bql(visitor("x", "10.0.0.1", "<request>3</request>"))));
    ASSERT_TRUE(apply(bql({})));
    // The headers in the order they came.
    EXPECT_EQ(headers(m_view.popups), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, PopupSwitchTest,
    ::testing::Values(
        PopupSwitchCase{"AllOn", true, true, true, true, true,
                        {"New page", "New user", "Chat request", "User has left"}},
        PopupSwitchCase{"ShowPopupsOff", false, true, true, true, true, {}},
        PopupSwitchCase{"NewUserOnly", true, true, false, false, false, {"New user"}},
        PopupSwitchCase{"NewPageOnly", true, false, true, false, false, {"New page"}},
        PopupSwitchCase{"ChatRequestOnly", true, false, false, true, false, {"Chat request"}},
        PopupSwitchCase{"UserLeftOnly", true, false, false, false, true, {"User has left"}}),
    [](const ::testing::TestParamInfo<PopupSwitchCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------- the URL filter

TEST_F(SessionReaderTest, FilterDecidesAnnouncementsButNotWhoIsKept)
{
    createCore(ShopFilterConfig);
    allPopupsOn();
    core().chooseFilterEntry(1);
    // Entry 1 of the chooser gives the configured pattern.
    ASSERT_EQ(core().currentFilter(), QStringLiteral("*shop.example*"));
    Settings &s = settings();
    s.SoundsOn = s.NewUserPlay = s.ChatRequestPlay = true;
    s.NewUserSound = existingFile(QStringLiteral("user.wav"));
    // The chat request file is never created: its sound plays without any check for the file.
    s.ChatRequestSound = QStringLiteral("request.wav");

    const QByteArray out = visitor("out", "10.0.0.1", pages(page("http://other.example/", "20261212090000")));
    ASSERT_TRUE(apply(bql(out)));
    EXPECT_NE(session("out"), nullptr) << "added";
    // The visitor outside the filter is kept and recorded all the same.
    EXPECT_EQ(historyRows(QStringLiteral("out")).rowCount(), 1) << "and recorded";
    EXPECT_TRUE(m_view.popups.isEmpty());
    EXPECT_TRUE(m_sounds.played.isEmpty()) << "no new-user sound for a filtered-out visitor";
    EXPECT_TRUE(m_view.lastTree.sessionIndexes.isEmpty());

    // A visitor on the shop, and one without pages (passes every filter).
    ASSERT_TRUE(apply(bql(out + visitor("in", "10.0.0.2", pages(page("http://shop.example/", "20261212090000")))
                          + visitor("bare", "10.0.0.3"))));
    // New page for in, then New user for in and for bare; nothing for out.
    EXPECT_EQ(headers(m_view.popups), (QStringList{"New page", "New user", "New user"}));
    EXPECT_EQ(m_view.popups[1].sessionId, QStringLiteral("in"));
    EXPECT_EQ(m_view.popups[2].sessionId, QStringLiteral("bare"));
    // Two new users, but one sound.
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(m_sounds.played[0].first, SoundPlayer::OnNewSession);

    // A chat request is announced whatever the filter says.
    m_view.popups.clear();
    m_sounds.played.clear();
    // out's request is announced although out is filtered out.
    ASSERT_TRUE(apply(bql(visitor("out", "10.0.0.1", "<request>4" + el("name", "Ann") + "</request>")
                          + visitor("in", "10.0.0.2") + visitor("bare", "10.0.0.3"))));
    EXPECT_EQ(headers(m_view.popups), (QStringList{"Chat request"}));
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(m_sounds.played[0].first, SoundPlayer::OnChatRequest);

    // Departures: only those that pass the filter are announced.
    m_view.popups.clear();
    ASSERT_TRUE(apply(bql({})));
    // All three leave, but out is not announced.
    EXPECT_EQ(headers(m_view.popups), (QStringList{"User has left", "User has left"}));
    EXPECT_EQ(core().sessions().count(), 0);
}

// ------------------------------------------------------- lost service session

TEST_F(SessionReaderTest, NewSessionWithoutAnAddressRevealsALostServiceSession)
{
    createCore();
    allPopupsOn();
    Settings &s = settings();
    s.SoundsOn = s.NewUserPlay = s.ChatRequestPlay = true;
    s.NewUserSound = existingFile(QStringLiteral("user.wav"));
    s.ChatRequestSound = QStringLiteral("request.wav");
    // Children that would otherwise bring popups, sounds and a row, to show that none of these
    // applies to the lost elements.
    const QByteArray lostChildren = el("visits", "2") + pages(page("http://shop.example/", "20261212090000"))
                                    + "<request>5" + el("name", "Ann") + "</request>";
    // "lost" has no ip child and "empty" has an empty one; "after" has its ip after other
    // children.
    ASSERT_TRUE(apply(bql(visitor("before", "10.0.0.1", pages(page("http://shop.example/b", "20261212090000")))
                              + sn("lost", lostChildren) + sn("empty", el("ip", "") + lostChildren)
                              // the address may come after other children
                              + sn("after", pages(page("http://shop.example/c", "20261212090000"))
                                                + el("ip", "10.0.0.3")),
                          el("ts", "20261212090000"))));

    EXPECT_EQ(session("lost"), nullptr);
    EXPECT_EQ(session("empty"), nullptr);
    EXPECT_EQ(historyRows(QStringLiteral("lost")).rowCount(), 0);
    EXPECT_EQ(historyRows(QStringLiteral("empty")).rowCount(), 0);
    // At least one popup closing is asked of the view.
    EXPECT_GE(m_view.popupClosures, 1);
    EXPECT_TRUE(core().lastServiceTime().isNull()) << "the service time is dropped";
    EXPECT_TRUE(core().serviceSessionId().isEmpty());
    EXPECT_TRUE(core().cookies().isEmpty());
    // The rest of the reply is applied: before and after the lost elements.
    EXPECT_NE(session("before"), nullptr);
    EXPECT_NE(session("after"), nullptr);
    // Only before and after are in the tree.
    EXPECT_EQ(m_view.lastTree.totalCount, 2);
    for (const PopupRequest &popup : m_view.popups) {
        EXPECT_NE(popup.sessionId, QStringLiteral("lost"));
        EXPECT_NE(popup.sessionId, QStringLiteral("empty"));
    }
    // The lost elements' request set no flag: only the new-user sound plays.
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(m_sounds.played[0].first, SoundPlayer::OnNewSession);
}

// ------------------------------------------------------- malformed elements

TEST_F(SessionReaderTest, SessionElementWithoutSidIsSkippedAndCountsAsGone)
{
    createCore();
    allPopupsOn();
    // a is read with two visits, which its departure popup shows later.
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", el("visits", "2")) + visitor("b", "10.0.0.2"),
                          el("ts", "20261212090000"))));
    m_view.popups.clear();

    // "a" lost its sid: skipped and removed; "c" has neither sid nor address,
    // which is a malformed element, not a lost service session.
    ASSERT_TRUE(apply(bql("<sn>a" + el("ip", "10.9.9.9") + el("visits", "9") + "</sn>" + visitor("b", "10.0.0.2")
                          + "<sn>c" + el("visits", "1") + "</sn>")));
    EXPECT_EQ(session("a"), nullptr);
    EXPECT_EQ(session("c"), nullptr);
    EXPECT_NE(session("b"), nullptr);
    ASSERT_EQ(m_view.popups.size(), 1);
    EXPECT_EQ(m_view.popups[0].header, QStringLiteral("User has left"));
    EXPECT_EQ(m_view.popups[0].name, QStringLiteral("10.0.0.1")) << "nothing of the element was applied";
    // The visits are those of the first reply, 2, not the 9 of the faulty element.
    EXPECT_EQ(m_view.popups[0].line3, QStringLiteral("Number of visit: 2; Pages viewed: 0"));
    EXPECT_EQ(m_view.popupClosures, 0);
    // The second reply has no level-1 ts, so the first reply's time stays.
    EXPECT_EQ(core().lastServiceTime(), at(9, 0));
    // c was never added, so it has no row.
    EXPECT_EQ(historyRows(QStringLiteral("c")).rowCount(), 0);
}

// A "sid" naming another session makes the element malformed: nothing of it
// is applied, and a known session of the element's id counts as gone. (Added,
// it would be counted absent by its "sid" and removed on every poll.)
TEST_F(SessionReaderTest, SessionElementWhoseSidNamesAnotherIsSkipped)
{
    createCore();
    allPopupsOn();
    settings().SoundsOn = settings().NewUserPlay = true;
    settings().NewUserSound = existingFile(QStringLiteral("user.wav"));
    ASSERT_TRUE(apply(bql(visitor("known", "10.0.0.1", el("visits", "2")))));
    m_view.popups.clear();
    m_sounds.played.clear();

    const auto misnamed = [](const QByteArray &id, const QByteArray &sid, const QByteArray &children) {
        // Builds an sn element whose own text and sid differ.
        return "<sn>" + id + el("sid", sid) + children + "</sn>";
    };
    // known's element names "other"; a new id names "elsewhere" and carries a page and a request.
    ASSERT_TRUE(apply(bql(misnamed("known", "other", el("ip", "10.9.9.9") + el("visits", "9"))
                          + misnamed("fresh", "elsewhere",
                                     el("ip", "10.0.0.2") + pages(page("http://shop.example/", "20261212090000"))
                                         + "<request>4" + el("name", "Ann") + "</request>"))));
    EXPECT_EQ(session("known"), nullptr) << "counted absent: removed";
    EXPECT_EQ(session("fresh"), nullptr);
    EXPECT_EQ(session("other"), nullptr);
    EXPECT_EQ(session("elsewhere"), nullptr);
    EXPECT_EQ(core().sessions().count(), 0);
    ASSERT_EQ(m_view.popups.size(), 1);
    EXPECT_EQ(m_view.popups[0].header, QStringLiteral("User has left"));
    EXPECT_EQ(m_view.popups[0].line3, QStringLiteral("Number of visit: 2; Pages viewed: 0"))
        << "nothing of the element was applied before the removal";
    // Nothing was added, so no new-user sound plays.
    EXPECT_TRUE(m_sounds.played.isEmpty());
    for (const char *id : {"fresh", "elsewhere", "other"})
        EXPECT_EQ(historyRows(QString::fromLatin1(id)).rowCount(), 0) << id;
    EXPECT_EQ(m_view.popupClosures, 0) << "a malformed element is no lost service session";
}

namespace {

struct FaultyFieldCase
{
    const char *name;
    QByteArray head;     // level-1 elements of the second reply
    QByteArray children; // the faulty children of session "a" in the second reply
    // Checks that belong to the case alone, run after the shared ones.
    std::function<void(ConsoleCore &, FakeConsoleView &)> check;
};

class FaultyFieldTest : public SessionReaderTest, public ::testing::WithParamInterface<FaultyFieldCase>
{
};

} // namespace

TEST_P(FaultyFieldTest, SkipsOnlyTheFaultyElement)
{
    const FaultyFieldCase &c = GetParam();
    createCore();
    allPopupsOn();
    // gone is left out of the second reply, so the leave pass has someone to remove.
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", el("visits", "3")) + visitor("gone", "10.0.0.2"))));
    const int rebuilds = m_view.rebuilds;
    m_view.popups.clear();

    // The faulty children come first, so the children after them show that reading went on.
    ASSERT_TRUE(apply(bql(sn("a", c.children + el("ip", "10.0.0.9") + el("state", "later")
                                      + pages(page("http://shop.example/", "20261212090000"))
                                      + "<request>6" + el("name", "Ann") + "</request>")
                              + visitor("b", "10.0.0.3"),
                          c.head + el("ts", "20261212090000"))));
    const Session *a = session("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Ip, QStringLiteral("10.0.0.9")) << "children after the faulty one still apply";
    EXPECT_EQ(a->State, QStringLiteral("later"));
    EXPECT_EQ(a->Pages->count(), 1);
    // The request read after the faulty children gives id 6.
    EXPECT_EQ(a->Request->Id, 6);
    EXPECT_NE(session("b"), nullptr) << "later sessions still apply";
    EXPECT_EQ(session("gone"), nullptr) << "the leave pass still runs";
    EXPECT_EQ(core().lastServiceTime(), at(9, 0));
    EXPECT_EQ(m_view.rebuilds, rebuilds + 1) << "the tree is still rebuilt";
    EXPECT_EQ(countHeader(m_view.popups, QStringLiteral("User has left")), 1);
    c.check(core(), m_view);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FaultyFieldTest,
    ::testing::Values(
        FaultyFieldCase{"Visits", {}, el("visits", "many"),
                      [](ConsoleCore &core, FakeConsoleView &) { EXPECT_EQ(core.findSession(u"a")->Visits, 3); }},
        FaultyFieldCase{"EmptyVisits", {}, el("visits", ""),
                      [](ConsoleCore &core, FakeConsoleView &) { EXPECT_EQ(core.findSession(u"a")->Visits, 3); }},
        FaultyFieldCase{"VisitsBeyond32Bits", {}, el("visits", "4294967296"),
                      [](ConsoleCore &core, FakeConsoleView &) { EXPECT_EQ(core.findSession(u"a")->Visits, 3); }},
        FaultyFieldCase{"SetStatus", el("setstatus", "online"), {},
                      [](ConsoleCore &core, FakeConsoleView &view) {
                          // "online" is not read as a status, so the operator status is still
                          // online and no change is reported.
                          EXPECT_EQ(core.operatorStatus(), StatusOnline);
                          EXPECT_TRUE(view.statusChanges.isEmpty());
                      }},
        // A request that is not a number is skipped whole; the later one of
        // the same element is then read.
        FaultyFieldCase{"RequestText", {}, "<request>abc" + el("id", "5") + el("name", "Bad") + "</request>",
                      [](ConsoleCore &core, FakeConsoleView &view) {
                          EXPECT_EQ(core.findSession(u"a")->Request->Name, QStringLiteral("Ann"));
                          EXPECT_EQ(countHeader(view.popups, QStringLiteral("Chat request")), 1);
                      }},
        FaultyFieldCase{"RequestId", {}, "<request>5" + el("name", "Bad") + el("id", "x") + "</request>",
                      [](ConsoleCore &core, FakeConsoleView &view) {
                          EXPECT_EQ(core.findSession(u"a")->Request->Name, QStringLiteral("Ann"));
                          EXPECT_EQ(countHeader(view.popups, QStringLiteral("Chat request")), 1);
                      }},
        // The id must be the element's own text; an "id" child alone is not enough.
        FaultyFieldCase{"RequestWithoutOwnText", {}, "<request>" + el("id", "5") + el("name", "Bad") + "</request>",
                      [](ConsoleCore &core, FakeConsoleView &view) {
                          EXPECT_EQ(core.findSession(u"a")->Request->Name, QStringLiteral("Ann"));
                          EXPECT_EQ(countHeader(view.popups, QStringLiteral("Chat request")), 1);
                      }},
        // Malformed timestamps are read as far as they go and end nothing.
        FaultyFieldCase{"Timestamps", el("ts", "garbage"), el("ts", "garbage"),
                      [](ConsoleCore &core, FakeConsoleView &) {
                          // The session's ts "garbage" gives no start time.
                          EXPECT_TRUE(core.findSession(u"a")->StartTime.isNull());
                      }}),
    [](const ::testing::TestParamInfo<FaultyFieldCase> &info) { return std::string(info.param.name); });

TEST_F(SessionReaderTest, ServiceTimeAndStatusComeFromLevelOne)
{
    createCore();
    // Level-1 ts and setstatus: the service time becomes 9:00, and against the local 11:00 the
    // hour offset is 2. A setstatus of 2 gives the invisible status.
    ASSERT_TRUE(apply(bql({}, el("ts", "20261212090000") + el("setstatus", "2"))));
    EXPECT_EQ(core().lastServiceTime(), at(9, 0));
    EXPECT_EQ(core().serviceClock(), at(9, 0));
    EXPECT_EQ(core().hourOffset(), 2);
    EXPECT_EQ(core().operatorStatus(), StatusInvisible);
    EXPECT_EQ(m_view.statusChanges, QList<int>{StatusInvisible});

    // Elements of those names at other levels are not the service's.
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", el("setstatus", "0")), el("ts", "20261212091500"))));
    EXPECT_EQ(core().operatorStatus(), StatusInvisible);
    EXPECT_EQ(core().lastServiceTime(), at(9, 15));
    EXPECT_EQ(session("a")->StartTime, DateTime()) << "the session's own ts is its start time, absent here";
}

// ------------------------------------------------------- error roots and bad XML

TEST_F(SessionReaderTest, ErrorReplyIsShownAndDropsTheServiceSession)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1"), el("ts", "20261212090000"))));
    const int rebuilds = m_view.rebuilds;

    // An error root: its text is shown, the rest of the reply is not applied, and the answer is
    // false.
    EXPECT_FALSE(apply("<error>Wrong password" + el("ts", "20261212100000") + el("setstatus", "2")
                       + "<ss>" + visitor("b", "10.0.0.2") + "</ss></error>"));
    EXPECT_EQ(m_view.informations, QStringList{QStringLiteral("Wrong password")});
    // The service session, its time and its cookies are dropped.
    EXPECT_TRUE(core().lastServiceTime().isNull());
    EXPECT_TRUE(core().serviceSessionId().isEmpty());
    EXPECT_TRUE(core().cookies().isEmpty());
    EXPECT_EQ(core().operatorStatus(), StatusOnline) << "nothing else of the reply applies";
    EXPECT_NE(session("a"), nullptr);
    EXPECT_EQ(session("b"), nullptr);
    // No rebuild happens, and the sessions stay as they were.
    EXPECT_EQ(m_view.rebuilds, rebuilds);
    // The last applied reply still answers for the sessions.
    EXPECT_TRUE(core().statusOfSession(u"a").present);
}

TEST_F(SessionReaderTest, ErrorReplyWhileTheSettingsDialogIsOpenAppliesOnlyTimeAndStatus)
{
    createCore();
    allPopupsOn();
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1"), el("ts", "20261212090000"))));
    m_view.popups.clear();
    // With the settings dialog open, an error reply is handled differently.
    m_view.settingsVisible = true;

    // Here the call answers true.
    EXPECT_TRUE(apply("<error>Busy" + el("ts", "20261212100000") + el("setstatus", "2") + "<ss>"
                      + visitor("b", "10.0.0.2") + "</ss></error>"));
    EXPECT_TRUE(m_view.informations.isEmpty());
    // Time and status still come from the error reply's level-1 elements.
    EXPECT_EQ(core().lastServiceTime(), at(10, 0));
    EXPECT_EQ(core().operatorStatus(), StatusInvisible);
    EXPECT_NE(session("a"), nullptr) << "nobody is removed";
    EXPECT_EQ(session("b"), nullptr) << "no session is read";
    EXPECT_TRUE(m_view.popups.isEmpty());
}

namespace {

class MalformedReplyTest : public SessionReaderTest, public ::testing::WithParamInterface<const char *>
{
};

} // namespace

TEST_P(MalformedReplyTest, IsNotAppliedAtAll)
{
    createCore();
    allPopupsOn();
    // setstatus 1 was applied, and the malformed reply must then set the status offline.
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", el("visits", "3")), el("setstatus", "1"))));
    const int rebuilds = m_view.rebuilds;
    const int errors = core().errorCount();
    m_view.popups.clear();

    EXPECT_FALSE(apply(GetParam()));
    EXPECT_EQ(core().operatorStatus(), StatusOffline);
    EXPECT_EQ(m_view.statusChanges.last(), StatusOffline);
    // The connection text tells of the failure.
    EXPECT_FALSE(m_view.connectionText.isEmpty());
    // One more error is counted.
    EXPECT_EQ(core().errorCount(), errors + 1);
    ASSERT_NE(session("a"), nullptr) << "the model stays";
    EXPECT_EQ(session("a")->Visits, 3);
    EXPECT_EQ(session("b"), nullptr) << "nothing of a broken reply is half applied";
    EXPECT_EQ(core().sessions().count(), 1);
    EXPECT_EQ(m_view.rebuilds, rebuilds);
    EXPECT_TRUE(m_view.popups.isEmpty());
    EXPECT_TRUE(core().statusOfSession(u"a").present);
}

// A reply over one of the limits on its size (the worker refused it) is
// reported as too large: it is not malformed.
TEST_F(SessionReaderTest, AReplyOverALimitIsReportedAsTooLargeNotAsInvalid)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1"), el("setstatus", "1"))));
    // A null parse result with a message and the flag set, as the worker hands over a reply it
    // refused.
    EXPECT_FALSE(core().processParsedReply(nullptr, QStringLiteral("The reply holds more than 4,000,000 elements."), true));
    // The operator goes offline, as for a malformed reply.
    EXPECT_EQ(core().operatorStatus(), StatusOffline);
    EXPECT_TRUE(m_view.connectionText.contains(QStringLiteral("too large"))) << m_view.connectionText.toStdString();
    EXPECT_TRUE(m_view.connectionText.contains(QStringLiteral("more than 4,000,000 elements")));
    EXPECT_FALSE(m_view.connectionText.contains(QStringLiteral("not valid XML")));
    ASSERT_NE(session("a"), nullptr) << "the model stays";

    // A truncated reply goes through the parser, which refuses it, and gets the invalid-XML text
    // instead.
    EXPECT_FALSE(apply("<bql><ss>"));
    EXPECT_TRUE(m_view.connectionText.contains(QStringLiteral("not valid XML"))) << m_view.connectionText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReplyTest,
    ::testing::Values("<bql><ss><sn>b<sid>b</sid><ip>10.0.0.2</ip></sn><sn>a<visits>9</visits>",
                      "<bql><ss><sn>b<sid>b</sid><ip>10.0.0.2</ip></sn></bql>",
                      "<bql><ss><sn>b<sid>b</sid><ip>10.0.0.2</ip></sn></ss></bql><bql/>",
                      "<bql><ss><sn>b<sid>b</sid><ip>&bogus;</ip></sn></ss></bql>",
                      "not xml at all",
                      // No reply at all: applied, it would remove every visitor.
                      "", " \r\n\t "));

// ------------------------------------------------------- the leave pass

TEST_F(SessionReaderTest, DepartureIsAnnouncedWithDurationVisitsAndPages)
{
    createCore();
    allPopupsOn();
    ASSERT_TRUE(apply(bql(visitor("l", "10.0.0.5",
                                  el("visits", "3")
                                      + pages(page("http://shop.example/1", "20261212090000")
                                              + page("http://shop.example/2", "20261212090100")))
                          + visitor("stay", "10.0.0.6"))));
    // Set by hand: the popup shows the time on site as the model holds it.
    session("l")->OnSiteTime = QStringLiteral("00:05:10");
    m_view.popups.clear();

    ASSERT_TRUE(apply(bql(visitor("stay", "10.0.0.6"))));
    // The departure popup shows the address, the duration, and the visits with the page count; its
    // number is -1.
    const PopupRequest expected{PopupRequest::UserLeft,
                                QStringLiteral("10.0.0.5"),
                                QStringLiteral("User has left"),
                                QStringLiteral("Duration: 00:05:10"),
                                QStringLiteral("Number of visit: 3; Pages viewed: 2"),
                                -1,
                                QStringLiteral("l")};
    EXPECT_EQ(m_view.popups, QList<PopupRequest>{expected});
    EXPECT_EQ(session("l"), nullptr);
    EXPECT_EQ(core().sessions().count(), 1);
    // The row stays after the session leaves.
    EXPECT_EQ(historyRows(QStringLiteral("l")).rowCount(), 1) << "the history keeps the visit";
}

TEST_F(SessionReaderTest, LeavePassEndsAChatOnceAndClosesItsWindowWithTheVisitor)
{
    createCore();
    // Local 11:00:30 against the service's 9:00 puts the service time at 9:00:30 for the closing
    // line.
    m_clock.set(at(11, 0, 30));
    // An empty chat element, so the first reading gives the session no chat.
    ASSERT_TRUE(apply(bql(visitor("c", "10.0.0.5", "<chat/>"), el("ts", "20261212090000"))));
    RecordingChatWindow window;
    Session *s = session("c");
    // A chat with id 5 and a window is set up by hand.
    s->Chat = std::make_unique<Chat>();
    s->Chat->ChatId = 5;
    s->Chat->VisitorName = QStringLiteral("Ann");
    s->Chat->Window = &window;

    ASSERT_TRUE(apply(bql(visitor("c", "10.0.0.5")))); // the chat is gone, the visitor stays
    ASSERT_EQ(session("c"), s);
    EXPECT_EQ(s->Chat->ChatId, 0);
    // The window's input is disabled once and the window is updated once.
    EXPECT_EQ(window.inputEnabled, QList<bool>{false});
    EXPECT_EQ(window.updates, 1);
    // The system author -1 is listed and speaks the closing line.
    EXPECT_EQ(s->Chat->Authors, QStringList{QStringLiteral("-1=System Event")});
    ASSERT_EQ(s->Chat->Phrases.count(), 1);
    EXPECT_EQ(s->Chat->Phrases.at(0)->Author, -1);
    EXPECT_EQ(s->Chat->Phrases.at(0)->Text, QStringLiteral(">>> User has finished a chat"));
    EXPECT_EQ(s->Chat->Phrases.at(0)->Timestamp, QStringLiteral("20261212090030")) << "in service time";

    // A second reply without the chat adds nothing.
    ASSERT_TRUE(apply(bql(visitor("c", "10.0.0.5"))));
    EXPECT_EQ(s->Chat->Phrases.count(), 1) << "once per chat";

    ASSERT_TRUE(apply(bql({})));
    EXPECT_EQ(session("c"), nullptr);
    // When the visitor leaves, the window's caption gets the visitor's name with (Offline) and the
    // window is closed once.
    EXPECT_EQ(window.caption, QStringLiteral("Ann(Offline)"));
    EXPECT_EQ(window.closed, 1);
}

TEST_F(SessionReaderTest, SelectionFollowsTheVisitor)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1") + visitor("b", "10.0.0.2") + visitor("c", "10.0.0.3"))));
    // Selects index 2, which is session c.
    core().selectSession(2);
    ASSERT_EQ(core().selectedSession(), session("c"));

    ASSERT_TRUE(apply(bql(visitor("b", "10.0.0.2") + visitor("c", "10.0.0.3"))));
    // a left, so c moved to index 1 and the selection moved with it.
    EXPECT_EQ(core().selectedIndex(), 1);
    EXPECT_EQ(core().selectedSession(), session("c"));
    // The view was never told of an empty selection.
    EXPECT_FALSE(m_view.filledIndexes.contains(-1));

    ASSERT_TRUE(apply(bql(visitor("b", "10.0.0.2"))));
    // c left, so the selection is empty and the view is told with -1.
    EXPECT_EQ(core().selectedIndex(), -1);
    EXPECT_EQ(core().selectedSession(), nullptr);
    ASSERT_FALSE(m_view.filledIndexes.isEmpty());
    EXPECT_EQ(m_view.filledIndexes.last(), -1);
}

// ------------------------------------------------------- the next interval

TEST_F(SessionReaderTest, NextIntervalIsShortWhileAChatRuns)
{
    createCore();
    // 15000 ms is the interval before any chat.
    ASSERT_EQ(core().pollTimerInterval(), 15000);
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1") + visitor("c", "10.0.0.2", "<chat><id>5</id></chat>"))));
    // A chat with an id is running, so the interval is 4000.
    EXPECT_EQ(core().pollTimerInterval(), 4000);
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1") + visitor("c", "10.0.0.2"))));
    // The chat is gone, and the interval is 15000 again.
    EXPECT_EQ(core().pollTimerInterval(), 15000);
    settings().RefreshInterval = 1500; // from 1000 on the value is in milliseconds
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1"))));
    EXPECT_EQ(core().pollTimerInterval(), 1500);
}

// ------------------------------------------------------- one sound per reply

namespace {

struct SoundCase
{
    const char *name;
    bool soundsOn, chatRequestPlay, newUserPlay;
    bool withRequest;
    bool newUserFileExists, chatRequestFileExists;
    int expectedPlayer; // SoundPlayer::Player, or -1 for silence
};

class SoundTest : public SessionReaderTest, public ::testing::WithParamInterface<SoundCase>
{
};

} // namespace

TEST_P(SoundTest, PlaysAtMostTheFirstThatApplies)
{
    const SoundCase &c = GetParam();
    createCore();
    Settings &s = settings();
    s.ShowPopups = false; // the sound flags do not depend on popups
    s.SoundsOn = c.soundsOn;
    s.ChatRequestPlay = c.chatRequestPlay;
    s.NewUserPlay = c.newUserPlay;
    // Departures could make a sound, but none happens in the one reply.
    s.UserLeftPlay = true;
    s.NewUserSound = c.newUserFileExists ? existingFile(QStringLiteral("user.wav"))
                                         : missingFile(QStringLiteral("user.wav"));
    s.ChatRequestSound = c.chatRequestFileExists ? existingFile(QStringLiteral("request.wav"))
                                                 : missingFile(QStringLiteral("request.wav"));
    // A message sound exists, but there is no chat.
    s.NewMessageSound = existingFile(QStringLiteral("message.wav"));
    const QByteArray request = c.withRequest ? QByteArray("<request>3</request>") : QByteArray();
    ASSERT_TRUE(apply(bql(visitor("v", "10.0.0.1", request))));

    if (c.expectedPlayer < 0) {
        EXPECT_TRUE(m_sounds.played.isEmpty());
        return;
    }
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(int(m_sounds.played[0].first), c.expectedPlayer);
    // The file played is the one for the kind chosen.
    EXPECT_EQ(m_sounds.played[0].second,
              c.expectedPlayer == SoundPlayer::OnChatRequest ? s.ChatRequestSound : s.NewUserSound);
}

// A chat request goes before a new user and plays even without its file. A new user plays only
// with its own switch and an existing file. With sounds off, nothing plays.
INSTANTIATE_TEST_SUITE_P(
    Sounds, SoundTest,
    ::testing::Values(
        SoundCase{"ChatRequestOverNewUser", true, true, true, true, true, true, SoundPlayer::OnChatRequest},
        SoundCase{"ChatRequestWithoutFileCheck", true, true, true, true, true, false, SoundPlayer::OnChatRequest},
        SoundCase{"NewUserWhenChatRequestSoundIsOff", true, false, true, true, true, true, SoundPlayer::OnNewSession},
        SoundCase{"NewUserAlone", true, true, true, false, true, true, SoundPlayer::OnNewSession},
        SoundCase{"NewUserNeedsItsFile", true, false, true, true, false, true, -1},
        SoundCase{"NewUserSwitchOff", true, false, false, true, true, true, -1},
        SoundCase{"SoundsOff", false, true, true, true, true, true, -1}),
    [](const ::testing::TestParamInfo<SoundCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------- the tray

TEST_F(SessionReaderTest, TrayHintCountsAndFailingPollLeavesTheIconAlone)
{
    // The startup status 2 queues a status command.
    createCore("[MainSettings]\r\nStatusOnStartup=2\r\n" + ShopFilterConfig);
    const QString statusLine = QStringLiteral("SetOperatorStatus=2");
    ASSERT_EQ(core().pendingCommands(), QStringList{statusLine});
    ASSERT_GE(core().errorCount(), 3) << "no request has succeeded yet";
    core().chooseFilterEntry(1);
    ASSERT_TRUE(apply(bql(visitor("a", "10.0.0.1", pages(page("http://other.example/", "20261212090000")))
                          + visitor("b", "10.0.0.2", pages(page("http://shop.example/", "20261212090000")))
                          + visitor("c", "10.0.0.3", pages(page("http://other.example/x", "20261212090000"))))));
    // The hint counts all sessions and those passing the filter, each on its own line between CRLF
    // and blanks.
    EXPECT_EQ(m_view.lastTree.trayHint, QStringLiteral("\r\n  Total users: 3  \r\n  Filtered users: 1  \r\n"));
    EXPECT_EQ(m_view.lastTree.totalCount, 3);
    EXPECT_EQ(m_view.lastTree.filteredCount, 1);
    // Only b's index, 1, passes the filter.
    EXPECT_EQ(m_view.lastTree.sessionIndexes, QList<int>{1});
    // The tray icon is not to be updated here.
    EXPECT_FALSE(m_view.lastTree.updateTrayIcon);
    // One more status line per rebuild: the filter click and the reply.
    EXPECT_EQ(core().pendingCommands(), QStringList(3, statusLine));
    ASSERT_TRUE(apply(bql({})));
    // With everyone gone, both counts are 0.
    EXPECT_EQ(m_view.lastTree.trayHint, QStringLiteral("\r\n  Total users: 0  \r\n  Filtered users: 0  \r\n"));
    // The empty reply's rebuild queues a fourth status line.
    EXPECT_EQ(core().pendingCommands().size(), 4);
}
