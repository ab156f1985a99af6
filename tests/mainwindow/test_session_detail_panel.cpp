// The session detail panel: the six fields of a session, emptied for no
// session, the fallbacks without pages, the start time moved into local time,
// and the link fields (hover, and what a click opens).
#include "visitor_fixture.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

namespace {

using Panel = SessionDetailPanel;

// Fixture for the panel tests: each test starts with a core whose service clock sits a known two
// hours behind the local one. The default locale is fixed to German, so every start time can be
// compared as a fixed string.
class SessionDetailPanelTest : public VisitorFixture
{
protected:
    // The base fixture runs first. The locale is set before createCore so anything the core
    // formats already uses it. The empty reply then supplies the service time of 12.12.26
    // 10:00:00, from which the core derives the hour offset that every expected start time below
    // depends on.
    void SetUp() override
    {
        VisitorFixture::SetUp();
        // A fixed locale for the date and time texts: dd.MM.yy, HH:mm:ss.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        createCore();
        // The service's clock is two hours behind ours.
        ASSERT_TRUE(applyReply("20261212100000", {}));
        // An ASSERT in SetUp stops the test before its body runs, so a wrong offset fails here
        // once instead of as a row of mismatched times.
        ASSERT_EQ(core().hourOffset(), 2);
    }
    // Puts the saved default locale back before the base TearDown, mirroring SetUp's order, so the
    // German setting does not reach later tests in the same process.
    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        VisitorFixture::TearDown();
    }

    // Reads every field through fieldText in Field order, 0 up to FieldCount, so one QStringList
    // comparison checks all six; expected lists must follow that order.
    QStringList allFields() const
    {
        QStringList texts;
        for (int f = 0; f < Panel::FieldCount; ++f)
            texts.append(m_panel->fieldText(Panel::Field(f)));
        return texts;
    }

    // Presses 5 pixels in from the left edge, halfway down, as one press and release at the same
    // point; the drag test below differs from this only in moving between the two.
    void click(Panel::Field field)
    {
        QLineEdit *edit = panel().field(field);
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, edit->height() / 2));
    }

    // The default locale from before SetUp, restored in TearDown.
    QLocale m_savedLocale;
};

} // namespace

TEST_F(SessionDetailPanelTest, ShowsTheSessionsSixFields)
{
    addSession({.id = "a", .ip = "203.0.113.5",
                .pages = {"http://shop.example/entry.html", "http://shop.example/mid.html",
                          "http://shop.example/now.html"},
                .firstRefer = "http://www.google.com/search?q=red shoes",
                .sessionRefer = "http://shop.example/cart?a=1&b=2", .start = serviceTime(10, 0, 0)});
    // Index 0 is the one session just added.
    panel().showSession(0);
    // The order is IP, start, current page (the last page), entry page (the first page), referrer
    // (sessionRefer) and first refer (firstRefer). The start is service 10:00:00 plus the offset
    // of 2, giving 12:00:00.
    EXPECT_EQ(allFields(), (QStringList{"203.0.113.5", "12.12.26 12:00:00", "http://shop.example/now.html",
                                        "http://shop.example/entry.html", "http://shop.example/cart?a=1&b=2",
                                        "http://www.google.com/search?q=red shoes"}));

    // Layout and labels: six read-only fields, each after its label.
    const QStringList labels = {"IP", "Started", "Current page", "Entry page", "Referrer", "First refer"};
    // Expected objectName of each field, in Field order.
    const QStringList names = {"sessionip", "startedat", "currentpage", "entryurl", "referrer", "firstrefer"};
    for (int f = 0; f < Panel::FieldCount; ++f) {
        QLineEdit *edit = panel().field(Panel::Field(f));
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->objectName(), names[f]);
        bool labelled = false;
        // A field counts as labelled when any QLabel in the panel has it as buddy and carries the
        // caption expected for that position.
        for (const QLabel *label : panel().findChildren<QLabel *>())
            labelled = labelled || (label->buddy() == edit && label->text() == labels[f]);
        EXPECT_TRUE(labelled) << f;
        // Fields from CurrentPage on are expected in blue text and the ones before it not, so the
        // check relies on CurrentPage coming right after StartedAt in Field order.
        const bool link = f >= Panel::CurrentPage;
        EXPECT_EQ(edit->palette().color(QPalette::Text) == QColor(Qt::blue), link) << f;
    }
}

TEST_F(SessionDetailPanelTest, NoSessionEmptiesEveryField)
{
    addSession({.id = "a", .ip = "10.0.0.1", .pages = {"http://e.example/"}, .firstRefer = "http://r.example/",
                .sessionRefer = "http://s.example/", .start = serviceTime(9, 0)});
    // FieldCount empty strings: what allFields returns for a blank panel.
    const QStringList empty(Panel::FieldCount, QString());
    // The list holds one session, so 1 is already past the end. Showing session 0 first each time
    // fills the panel, which proves the bad index emptied it rather than leaving it blank.
    for (const int index : {-1, 1, -7, 1000}) {
        panel().showSession(0);
        ASSERT_NE(allFields(), empty);
        panel().showSession(index);
        EXPECT_EQ(allFields(), empty) << index;
    }
}

// Every poll refills the panel: a field that keeps its text keeps where the
// operator scrolled it; a new text shows from its start.
TEST_F(SessionDetailPanelTest, ARefillLeavesAFieldWhoseTextStays)
{
    // The reference is kept so a page can be appended to this session later.
    Session &session = addSession({.id = "a", .ip = "10.0.0.1",
                                    .pages = {"http://shop.example/a-long-address/that-the-operator-scrolls.html"},
                                    .start = serviceTime(9, 0)});
    panel().showSession(0);
    QLineEdit *current = panel().field(Panel::CurrentPage);
    // Moves the cursor to position 20 of the long address; a refill with the same text must leave
    // it there.
    current->setCursorPosition(20);
    panel().showSession(0);
    EXPECT_EQ(current->cursorPosition(), 20);

    // Appending a page changes the current page, which is the last page, so the field gets new
    // text and its cursor returns to 0.
    auto page = std::make_unique<Page>();
    page->Url = QStringLiteral("http://shop.example/next.html");
    session.Pages->Add(std::move(page));
    panel().showSession(0);
    EXPECT_EQ(current->text(), "http://shop.example/next.html");
    EXPECT_EQ(current->cursorPosition(), 0);
}

TEST_F(SessionDetailPanelTest, WithoutPagesShowsNoPageAndUnknown)
{
    // No pages, referrers or country are given: the page fields fall back to texts of their own,
    // the referrer fields stay empty.
    addSession({.id = "a", .ip = "10.0.0.1", .start = serviceTime(9, 0)});
    panel().showSession(0);
    EXPECT_EQ(panel().fieldText(Panel::CurrentPage), "No page");
    EXPECT_EQ(panel().fieldText(Panel::EntryUrl), "Unknown");
    EXPECT_EQ(panel().fieldText(Panel::Referrer), "");
    EXPECT_EQ(panel().fieldText(Panel::FirstRefer), "");
}

TEST_F(SessionDetailPanelTest, StartTimeMovesIntoLocalTime)
{
    struct Case
    {
        DateTime start;
        const char *shown;
    };
    // Each case pairs a service time with the expected text after adding 2 hours. The 750 ms case
    // shows milliseconds are dropped, not rounded up. 23:30:05 moves into the next day as
    // 01:30:05. 22:00:00 becomes exactly local midnight, where only the date is shown, while one
    // second earlier still shows a time.
    const Case cases[] = {
        {serviceTime(10, 0, 0), "12.12.26 12:00:00"},
        {serviceTime(10, 0, 0).addMSecs(750), "12.12.26 12:00:00"}, // whole seconds
        {serviceTime(23, 30, 5), "13.12.26 01:30:05"},              // the next day
        {serviceTime(22, 0, 0), "13.12.26"},                        // midnight: the date alone
        {serviceTime(21, 59, 59), "12.12.26 23:59:59"},
    };
    for (const Case &c : cases) {
        // Clearing the list keeps the one new session at index 0 for every case.
        core().sessions().clear();
        addSession({.id = "a", .ip = "10.0.0.1", .start = c.start});
        panel().showSession(0);
        EXPECT_EQ(panel().fieldText(Panel::StartedAt), QString::fromLatin1(c.shown));
    }
}

TEST_F(SessionDetailPanelTest, LinkFieldsUnderlineUnderTheMouse)
{
    addSession({.id = "a", .ip = "10.0.0.1", .pages = {"http://e.example/"}});
    panel().showSession(0);
    QLineEdit *link = panel().field(Panel::EntryUrl);
    // Local, scene and global positions are all (3, 3); sending the event directly needs no real
    // pointer over the window.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);

    // The same enter event on the IP field, which is not a link, must not underline it.
    QLineEdit *ip = panel().field(Panel::SessionIp);
    QApplication::sendEvent(ip, &enter);
    EXPECT_FALSE(ip->font().underline());
}

namespace {

// One click case: the name becomes the gtest parameter name, opens says whether the click should
// hand the field's text to the URL opener.
struct LinkCase
{
    const char *name;
    Panel::Field field;
    const char *text; // what the field shows
    bool opens;
};

// Same fixture as the panel tests, run once per LinkCase.
class LinkClickTest : public SessionDetailPanelTest, public ::testing::WithParamInterface<LinkCase>
{
};

} // namespace

TEST_P(LinkClickTest, OnlyWebAddressesOpen)
{
    const LinkCase &c = GetParam();
    // Builds the visitor so that the tested field shows the case's text while the other fields
    // hold valid web addresses.
    Visitor v{.id = "a", .ip = "10.0.0.1"};
    const QString text = QString::fromUtf8(c.text);
    switch (c.field) {
    case Panel::CurrentPage:
        v.pages = {"http://entry.example/", text};
        break;
    case Panel::EntryUrl:
        v.pages = {text, "http://now.example/"};
        break;
    case Panel::Referrer:
        v.sessionRefer = text;
        v.firstRefer = "http://first.example/";
        break;
    // Any other field, here FirstRefer, takes the text as the first referrer.
    default:
        v.firstRefer = text;
        v.sessionRefer = "http://session.example/";
        break;
    }
    // These fallback texts only appear when the session has no pages, so the pages are dropped and
    // the field shows the fallback on its own.
    if (text == "No page" || text == "Unknown")
        v.pages.clear();
    addSession(v);
    panel().showSession(0);
    // Unless the field shows exactly the case's text, the click result would not tell anything
    // about that text.
    ASSERT_EQ(panel().fieldText(c.field), text);

    click(c.field);
    // m_urls is the fixture's recorder: an opening click must leave exactly one URL equal to QUrl
    // of the shown text.
    if (c.opens) {
        ASSERT_EQ(m_urls.opened.size(), 1);
        EXPECT_EQ(m_urls.opened[0], QUrl(text));
    } else {
        EXPECT_TRUE(m_urls.opened.isEmpty());
    }
}

// Plain http and https addresses open, including one with a space in its path. Fallback texts, the
// empty string, the javascript and file schemes, ftp, and an http address without a host do not.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkClickTest,
    ::testing::Values(LinkCase{"CurrentPageHttp", Panel::CurrentPage, "http://shop.example/a b.html?x=1", true},
                      LinkCase{"EntryPageHttps", Panel::EntryUrl, "https://shop.example/", true},
                      LinkCase{"ReferrerHttp", Panel::Referrer, "http://www.google.com/search?q=shoes", true},
                      LinkCase{"FirstReferOpensItsOwnText", Panel::FirstRefer, "http://first.example/only", true},
                      LinkCase{"NoPage", Panel::CurrentPage, "No page", false},
                      LinkCase{"Unknown", Panel::EntryUrl, "Unknown", false},
                      LinkCase{"Empty", Panel::Referrer, "", false},
                      LinkCase{"Javascript", Panel::Referrer, "javascript:alert(1)", false},
                      LinkCase{"LocalFile", Panel::FirstRefer, "file:///etc/passwd", false},
                      LinkCase{"OtherScheme", Panel::CurrentPage, "ftp://files.example/x", false},
                      LinkCase{"NoHost", Panel::EntryUrl, "http:///nohost", false}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

TEST_F(SessionDetailPanelTest, FirstReferOpensTheFirstReferrerNotTheReferrer)
{
    addSession({.id = "a", .ip = "10.0.0.1", .firstRefer = "http://first.example/",
                .sessionRefer = "http://session.example/"});
    panel().showSession(0);
    // The clicks go first refer, then referrer; the recorded list must keep that order, which
    // shows each field opens its own value.
    click(Panel::FirstRefer);
    click(Panel::Referrer);
    EXPECT_EQ(m_urls.opened, (QList<QUrl>{QUrl("http://first.example/"), QUrl("http://session.example/")}));

    // Not links: the IP and start fields open nothing.
    m_urls.opened.clear();
    click(Panel::SessionIp);
    click(Panel::StartedAt);
    EXPECT_TRUE(m_urls.opened.isEmpty());
}

TEST_F(SessionDetailPanelTest, DraggingOverALinkToSelectItsTextOpensNothing)
{
    addSession({.id = "a", .ip = "10.0.0.1", .pages = {"http://shop.example/a-rather-long-address.html"}});
    // A fixed size gives the field the same geometry on each run before the drag below.
    panel().resize(600, 113);
    panel().showSession(0);
    QLineEdit *link = panel().field(Panel::CurrentPage);
    const int y = link->height() / 2;
    // Press, move and release at different points make a text-selecting drag; the release at x 120
    // must not count as a click on the link.
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(5, y));
    QTest::mouseMove(link, QPoint(120, y));
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(120, y));
    EXPECT_TRUE(m_urls.opened.isEmpty());
}
