// Notification popups: the window (flags, kinds, colours, layout, plain
// text, hover pictures, dragging) and the list (placement in each corner,
// stack indexes and their gaps, the two one-shot timers, closing all, and
// what a click does, also when the visitor has left or the popup expires
// while its acceptance dialog is open).
#include "core/fake_console_view.h"

#include "mainwindow/artwork.h"
#include "mainwindow/popup_form.h"
#include "mainwindow/popup_list.h"

#include "core/console_core.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEventLoop>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// A desktop whose work area does not start at the origin.
const QRect WorkArea(100, 50, 1280, 900);

// Stands in for the popups' outward actions: it counts main-window requests, records accepted
// session ids and the ids each acceptance dialog was run for, and answers each dialog with
// dialogResult, so a test can set the answer before a click and read back what happened.
struct FakeActions : PopupActions
{
    void showMainWindow() override { ++mainWindowShown; }
    void acceptChatRequest(const QString &sessionId) override { accepted.append(sessionId); }
    // The hook runs before the answer is returned, so a test can spin an event loop here the way a
    // modal dialog would and let timers fire while the click is still being handled.
    bool runAcceptanceDialog(const QString &sessionId) override
    {
        dialogs.append(sessionId);
        if (duringDialog)
            duringDialog();
        return dialogResult;
    }

    int mainWindowShown = 0;
    QStringList accepted;
    QStringList dialogs;
    bool dialogResult = true;
    // Empty unless a test sets it; only the expiry-during-dialog test does.
    std::function<void()> duringDialog;
};

// Builds a request with fixed texts and iconSelector 1; only the kind and the session id vary
// between callers, and the id defaults to the one addSession usually creates.
PopupRequest request(int kind, const QString &sessionId = QStringLiteral("s1"))
{
    PopupRequest r;
    r.kind = kind;
    r.name = QStringLiteral("10.0.0.1");
    r.header = QStringLiteral("New user");
    r.line2 = QStringLiteral("Germany");
    r.line3 = QStringLiteral("Direct request");
    r.iconSelector = 1;
    r.sessionId = sessionId;
    return r;
}

// Delivers the deferred-delete events posted so far, so popups that were closed are destroyed now
// rather than whenever an event loop next runs; QPointer checks and destroyed counts depend on
// this.
void flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Yields null when the control is not a QLabel, since qobject_cast fails rather than converting.
QLabel *label(PopupForm *popup, PopupForm::Control control)
{
    return qobject_cast<QLabel *>(popup->control(control));
}

class PopupListTest : public ::testing::Test
{
protected:
    // The account store and core write their files under the temporary directory; the list gets
    // the core, the fake actions and a callback that always reports WorkArea, so placement does
    // not depend on the real screen.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        m_core = std::make_unique<ConsoleCore>(AppPaths(m_dir.path(), m_dir.path()), *m_account, m_clock,
                                               m_view, m_sounds);
        m_list = std::make_unique<PopupList>(*m_core, m_actions, [] { return WorkArea; });
    }

    // The list goes first and the popups it closed are destroyed before the core is released, so
    // no popup outlives the core it was raised against.
    void TearDown() override
    {
        m_list.reset();
        flushDeletions();
        m_core.reset();
    }

    // A visitor in the session list; requestId < 0: the session has no ChatRequest.
    Session *addSession(const QString &id, int requestId)
    {
        // The session list takes ownership, so the raw pointer returned stays valid only until the
        // session is removed.
        auto session = std::make_unique<Session>(id);
        if (requestId >= 0) {
            session->Request = std::make_unique<ChatRequest>();
            // 0 is passed on purpose by the click matrix, where a request with Id 0 must open no
            // dialog.
            session->Request->Id = requestId;
            session->Request->Name = QStringLiteral("Ann");
        }
        Session *raw = session.get();
        m_core->sessions().Add(std::move(session));
        return raw;
    }

    void removeSession(const QString &id)
    {
        // ASSERT_GE inside a void helper only returns from the helper; the calling test carries
        // on.
        const int index = m_core->sessions().indexOf(m_core->findSession(id));
        ASSERT_GE(index, 0);
        m_core->sessions().remove(index);
    }

    // Returns the last entry of the list, which is the new popup when one was raised; when the
    // list refuses the request it is an older popup instead.
    PopupForm *raise(int kind, const QString &sessionId = QStringLiteral("s1"))
    {
        m_list->raise(request(kind, sessionId));
        return m_list->at(m_list->count() - 1);
    }

    // Stack positions in list order, that is, in the order the surviving popups were raised.
    QList<int> indexes() const
    {
        QList<int> result;
        for (int i = 0; i < m_list->count(); ++i)
            result.append(m_list->at(i)->popupIndex());
        return result;
    }

    // Kinds in list order; with NewUser 0, NewPage 1, UserLeft 2 and ChatRequest 3 as the timer
    // test shows.
    QList<int> kinds() const
    {
        QList<int> result;
        for (int i = 0; i < m_list->count(); ++i)
            result.append(m_list->at(i)->popupKind());
        return result;
    }

    // Declared first so it is destroyed last, after everything that wrote into it.
    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
    FakeActions m_actions;
    std::unique_ptr<PopupList> m_list;
};

// ---------------------------------------------------------------- placement

struct PlacementCase
{
    // Value put into ShowPopupIn; 0 to 3 pick a corner.
    int corner;
    // Stack position of the popup whose place is checked; index + 1 popups are raised to reach it.
    int index;
    // Expected top-left corner in screen coordinates.
    QPoint expected;
};

class PopupPlacementTest : public PopupListTest, public ::testing::WithParamInterface<PlacementCase>
{};

// Popups are 200 x 55 and each stack step is 57, a 2-pixel gap. Bottom-right index 2: x = 1380 -
// 200 = 1180, y = 950 - 55 - 2 * 57 = 781; top-left index 14: y = 50 + 14 * 57 = 848.
TEST_P(PopupPlacementTest, StacksFromTheChosenCornerOfTheWorkArea)
{
    const PlacementCase c = GetParam();
    m_core->settings().ShowPopupIn = c.corner;
    PopupForm *popup = nullptr;
    for (int i = 0; i <= c.index; ++i)
        popup = raise(PopupRequest::NewUser);
    EXPECT_EQ(popup->popupIndex(), c.index);
    EXPECT_EQ(popup->pos(), c.expected);
    EXPECT_EQ(popup->size(), QSize(200, 55));
    EXPECT_TRUE(popup->isVisible());
}

// Work area 100..1380 x 50..950; step 57.
INSTANTIATE_TEST_SUITE_P(Corners, PopupPlacementTest,
                         ::testing::Values(PlacementCase{0, 0, {1180, 895}}, PlacementCase{0, 2, {1180, 781}},
                                           PlacementCase{1, 0, {100, 895}}, PlacementCase{1, 2, {100, 781}},
                                           PlacementCase{2, 0, {1180, 50}}, PlacementCase{2, 2, {1180, 164}},
                                           PlacementCase{3, 0, {100, 50}}, PlacementCase{3, 2, {100, 164}},
                                           // The last that fits: 848 + 55 <= 950.
                                           PlacementCase{3, 14, {100, 848}}, PlacementCase{0, 14, {1180, 97}}));

// One reply can announce thousands of visitors: the popups fill the corner's
// column of the work area and no more.
TEST_F(PopupListTest, PopupsStayWithinTheCornersColumn)
{
    // n popups need 57n - 2 pixels: 57 * 15 - 2 = 853 fits in 900, 57 * 16 - 2 = 910 does not, so
    // 15. A work area lower than one popup still gets one place.
    EXPECT_EQ(PopupList::columnCapacity(WorkArea, QSize(200, 55)), 15);
    EXPECT_EQ(PopupList::columnCapacity(QRect(0, 0, 800, 40), QSize(200, 55)), 1);
    // Corner 4 is out of range: the cap of 15 still holds, but its positions are unset, so the
    // containment check is skipped for it.
    for (const int corner : {0, 1, 2, 3, 4}) {
        m_core->settings().ShowPopupIn = corner;
        // Distinct session ids, so every request is a different visitor.
        for (int i = 0; i < 2000; ++i)
            m_list->raise(request(PopupRequest::NewUser, QStringLiteral("v%1").arg(i)));
        ASSERT_EQ(m_list->count(), 15) << corner;
        EXPECT_EQ(indexes(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})) << corner;
        for (int i = 0; i < m_list->count() && corner <= 3; ++i)
            EXPECT_TRUE(WorkArea.contains(m_list->at(i)->geometry())) << corner << " " << i;
        // Emptying and destroying the popups between corners makes each corner start again from
        // index 0.
        m_list->closeAll();
        flushDeletions();
    }
}

// Corner 3 with 15 popups, the fourth being a chat request, fills the column exactly; only a chat
// request may then push out an ordinary popup, never another chat request.
TEST_F(PopupListTest, AFullColumnMakesRoomForAChatRequestOnly)
{
    m_core->settings().ShowPopupIn = 3;
    for (int i = 0; i < 15; ++i)
        m_list->raise(request(i == 3 ? PopupRequest::ChatRequest : PopupRequest::NewPage));
    // QPointer turns null once its popup is destroyed, which shows the displaced popup is really
    // freed.
    const QPointer<PopupForm> oldest = m_list->at(0);
    const QPointer<PopupForm> secondOldest = m_list->at(1);

    // Another ordinary popup is not raised.
    m_list->raise(request(PopupRequest::UserLeft));
    EXPECT_EQ(m_list->count(), 15);
    // The newest popup is still the fifteenth raised, so the refused UserLeft popup was never
    // added.
    EXPECT_EQ(m_list->at(14)->popupKind(), PopupRequest::NewPage);

    // A chat request takes the oldest ordinary popup's place.
    PopupForm *request1 = raise(PopupRequest::ChatRequest, QStringLiteral("asking"));
    EXPECT_EQ(m_list->count(), 15);
    // It takes index 0, and so place (100, 50), from the oldest popup, which is hidden at once and
    // destroyed only when deletions are delivered.
    EXPECT_EQ(request1->popupIndex(), 0);
    EXPECT_EQ(request1->pos(), QPoint(100, 50));
    EXPECT_FALSE(oldest->isVisible());
    flushDeletions();
    EXPECT_TRUE(oldest.isNull());
    // The next one goes one step beyond it only if that place is free: here
    // the next ordinary popup gives way.
    PopupForm *request2 = raise(PopupRequest::ChatRequest, QStringLiteral("asking too"));
    EXPECT_EQ(request2->popupIndex(), 1);
    flushDeletions();
    EXPECT_TRUE(secondOldest.isNull());

    // With the ordinary popups gone their places are free again.
    m_list->onOrdinaryTimer();
    flushDeletions();
    EXPECT_EQ(indexes(), (QList<int>{3, 0, 1}));
    // Index 2 is free next to the newest chat request at 1; 3 is still held, so the following
    // popup goes to 4.
    EXPECT_EQ(raise(PopupRequest::NewUser)->popupIndex(), 2);
    EXPECT_EQ(raise(PopupRequest::NewUser)->popupIndex(), 4);

    // A column of chat requests only takes no more.
    m_list->closeAll();
    flushDeletions();
    // 20 chat requests on an empty column: 15 are kept, the other 5 find no ordinary popup to
    // replace.
    for (int i = 0; i < 20; ++i)
        m_list->raise(request(PopupRequest::ChatRequest, QStringLiteral("r%1").arg(i)));
    EXPECT_EQ(m_list->count(), 15);
}

// Corners 4 and -1 match no corner, so the popup is shown where the window system puts it; indexes
// are still handed out in order.
TEST_F(PopupListTest, AnOutOfRangeCornerLeavesThePositionUnset)
{
    for (int corner : {4, -1}) {
        m_core->settings().ShowPopupIn = corner;
        PopupForm *popup = raise(PopupRequest::NewPage);
        // WA_Moved stays clear only if nothing ever moved the widget.
        EXPECT_FALSE(popup->testAttribute(Qt::WA_Moved)) << corner;
        EXPECT_TRUE(popup->isVisible());
    }
    EXPECT_EQ(indexes(), (QList<int>{0, 1}));
}

// After the timer only the chat request at index 1 is left; the next popup goes to 2, at y = 895 -
// 2 * 57 = 781, leaving index 0 empty until the list is empty again.
TEST_F(PopupListTest, FreedPositionsAreNotReusedWhilePopupsRemain)
{
    m_core->settings().ShowPopupIn = 0;
    raise(PopupRequest::NewUser);
    raise(PopupRequest::ChatRequest);
    m_list->onOrdinaryTimer();
    ASSERT_EQ(indexes(), QList<int>{1});

    PopupForm *next = raise(PopupRequest::NewPage);
    EXPECT_EQ(indexes(), (QList<int>{1, 2}));
    EXPECT_EQ(next->pos(), QPoint(1180, 895 - 2 * 57));

    m_list->closeAll();
    // closeAll empties the list at once, before any deletion is delivered, so numbering restarts
    // at 0 in the bottom-right place (1180, 895).
    EXPECT_EQ(m_list->count(), 0);
    PopupForm *first = raise(PopupRequest::UserLeft);
    EXPECT_EQ(first->popupIndex(), 0);
    EXPECT_EQ(first->pos(), QPoint(1180, 895));
}

// ------------------------------------------------------------------- timers

TEST_F(PopupListTest, EachTimerClosesItsOwnKindsFromLastToFirst)
{
    raise(PopupRequest::NewUser);
    raise(PopupRequest::ChatRequest);
    raise(PopupRequest::NewPage);
    raise(PopupRequest::UserLeft);
    // Kind 7 matches no kind with colours or buttons and is treated as ordinary.
    raise(7); // a kind of no table: closed with the ordinary popups
    raise(PopupRequest::ChatRequest);
    EXPECT_TRUE(m_list->ordinaryTimer().isActive());
    EXPECT_TRUE(m_list->requestTimer().isActive());

    QList<QPointer<PopupForm>> all;
    QList<int> destroyedKinds;
    for (int i = 0; i < m_list->count(); ++i) {
        PopupForm *popup = m_list->at(i);
        all.append(popup);
        const int kind = popup->popupKind();
        // The kind is captured by value because the popup is already being destroyed when the
        // lambda runs.
        QObject::connect(popup, &QObject::destroyed, [&destroyedKinds, kind] { destroyedKinds.append(kind); });
    }

    m_list->onOrdinaryTimer();
    EXPECT_EQ(kinds(), (QList<int>{3, 3}));
    EXPECT_FALSE(m_list->ordinaryTimer().isActive());
    EXPECT_TRUE(m_list->requestTimer().isActive());
    EXPECT_FALSE(all[0]->isVisible()); // closed at once, freed from the event loop
    flushDeletions();
    EXPECT_EQ(destroyedKinds, (QList<int>{7, 2, 1, 0}));
    // Positions 1 and 5 are the two chat requests, which the ordinary timer leaves alone.
    EXPECT_TRUE(all[1] && all[5]);

    // The request timer takes the remaining chat requests, and neither timer is active afterwards.
    m_list->onRequestTimer();
    EXPECT_EQ(m_list->count(), 0);
    EXPECT_FALSE(m_list->requestTimer().isActive());
    flushDeletions();
    EXPECT_EQ(destroyedKinds, (QList<int>{7, 2, 1, 0, 3, 3}));
}

// Both timers start with the first popup of their kind; a later popup of the same kind must leave
// the remaining time as it is.
TEST_F(PopupListTest, TimersRunOnceFromTheFirstPopupAndAreNotRestarted)
{
    // Intervals long beside the wait, so that a slow machine does not see
    // them expire early; a restarted timer would have its whole interval
    // left (less the 5 % a coarse timer may fire early).
    const int ordinaryMs = 5000;
    const int requestMs = 8000;
    // The shorter the measured wait, the tighter the bound: with 700 ms elapsed, the ordinary
    // bound is 5000 - 700 + 250 = 4550 ms, while a timer restarted at the late raise could still
    // have 4750 ms or more.
    m_list->setIntervals(ordinaryMs, requestMs);
    raise(PopupRequest::NewUser);
    raise(PopupRequest::ChatRequest);
    // Both timers run at least this long when the later popups come.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTest::qWait(700);
    QPointer<PopupForm> lateOrdinary = raise(PopupRequest::NewPage);
    QPointer<PopupForm> lateRequest = raise(PopupRequest::ChatRequest);
    const int elapsed = int(sinceFirst.elapsed());
    // Beyond 4000 ms the ordinary timer could be close to firing, and the bound would tell
    // nothing.
    ASSERT_LT(elapsed, 4000) << "the machine stalled too long to tell";
    EXPECT_LE(m_list->ordinaryTimer().remainingTime(), ordinaryMs - elapsed + ordinaryMs / 20);
    EXPECT_LE(m_list->requestTimer().remainingTime(), requestMs - elapsed + requestMs / 20);
    EXPECT_EQ(m_list->count(), 4);

    // Each timer's expiry closes its own kind, and only that.
    m_list->setIntervals(0, requestMs);
    // The spy is connected before waiting, so the destroyed signal cannot be missed; wait runs the
    // event loop and returns false after 5 s without it.
    QSignalSpy ordinaryGone(lateOrdinary.data(), &QObject::destroyed);
    ASSERT_TRUE(ordinaryGone.wait(5000));
    EXPECT_EQ(kinds(), (QList<int>{3, 3}));
    EXPECT_FALSE(m_list->ordinaryTimer().isActive());
    EXPECT_TRUE(m_list->requestTimer().isActive());

    // Same again for the request timer; the ordinary interval is back at 5000 so only the chat
    // requests can go.
    m_list->setIntervals(ordinaryMs, 0);
    QSignalSpy requestGone(lateRequest.data(), &QObject::destroyed);
    ASSERT_TRUE(requestGone.wait(5000));
    EXPECT_EQ(m_list->count(), 0);
    EXPECT_FALSE(m_list->requestTimer().isActive());
}

// One popup of each kind, ChatRequest twice: closeAll hides them all at once and leaves deletion
// to the event loop.
TEST_F(PopupListTest, CloseAllClosesEveryKindAndLeavesTheTimers)
{
    QList<QPointer<PopupForm>> all;
    for (int kind : {0, 3, 1, 2, 3})
        all.append(raise(kind));
    m_list->closeAll();
    EXPECT_EQ(m_list->count(), 0);
    for (const auto &popup : all)
        EXPECT_FALSE(popup->isVisible());
    flushDeletions();
    for (const auto &popup : all)
        EXPECT_TRUE(popup.isNull());
    // A timer that fires on an empty list does nothing.
    m_list->onOrdinaryTimer();
    m_list->onRequestTimer();
    EXPECT_EQ(m_list->count(), 0);
}

// Deleting a popup directly, not through the list, still removes it from the list.
TEST_F(PopupListTest, APopupDestroyedElsewhereLeavesTheList)
{
    raise(PopupRequest::NewUser);
    raise(PopupRequest::NewPage);
    delete m_list->at(1);
    ASSERT_EQ(m_list->count(), 1);
    // Index 1 belonged to the deleted popup and is free again, since the only other popup holds 0.
    EXPECT_EQ(raise(PopupRequest::UserLeft)->popupIndex(), 1);
}

// ------------------------------------------------------------------- window

TEST_F(PopupListTest, PopupsStayOnTopWithoutFrameAndDoNotTakeTheFocus)
{
    // A tool window without a frame that stays on top and takes no focus, and is shown without
    // becoming the active window, so a popup does not pull the keyboard away from what the user is
    // typing in.
    PopupForm *popup = raise(PopupRequest::ChatRequest);
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(popup->isWindow());
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
}

struct KindCase
{
    // Popup kind passed to the form.
    int kind;
    QColor background; // invalid: the default window colour
    // True when the name label must be black; otherwise it keeps the default window text colour.
    bool blackName;
    // True when Accept, Question and Decline are shown and enabled; only the chat request kind has
    // them.
    bool buttons;
};

class PopupKindTest : public ::testing::TestWithParam<KindCase>
{};

// The form is built directly without a list and never shown; only its palettes and child states
// are read.
TEST_P(PopupKindTest, ColoursAndButtonsFollowTheKind)
{
    const KindCase c = GetParam();
    PopupForm popup(request(c.kind));
    // Default colours come from the application palette for this widget, which is what a kind
    // without colours must keep.
    const QColor defaultWindow = QApplication::palette(&popup).color(QPalette::Window);
    const QColor defaultText = QApplication::palette(&popup).color(QPalette::WindowText);

    EXPECT_TRUE(popup.autoFillBackground());
    EXPECT_EQ(popup.palette().color(QPalette::Window), c.background.isValid() ? c.background : defaultWindow);
    EXPECT_EQ(label(&popup, PopupForm::Nm)->palette().color(QPalette::WindowText),
              c.blackName ? QColor(Qt::black) : defaultText);
    // The three text lines are black for every kind, including kind 9.
    for (auto line : {PopupForm::Advanced, PopupForm::Advanced1, PopupForm::Advanced2})
        EXPECT_EQ(label(&popup, line)->palette().color(QPalette::WindowText), QColor(Qt::black));
    for (auto button : {PopupForm::Accept, PopupForm::Question, PopupForm::Decline}) {
        // isHidden reflects an explicit hide; isVisible would be false for every child of a window
        // that is never shown.
        EXPECT_EQ(!popup.control(button)->isHidden(), c.buttons);
        EXPECT_EQ(popup.control(button)->isEnabled(), c.buttons);
    }
}

// 0x00BBGGRR values: 0xBDBDFF, 0xF0CAA6, 0xC0DCC0, 0x80FFFF.
INSTANTIATE_TEST_SUITE_P(Kinds, PopupKindTest,
                         ::testing::Values(KindCase{0, QColor(0xFF, 0xBD, 0xBD), true, false},
                                           KindCase{1, QColor(0xA6, 0xCA, 0xF0), false, false},
                                           KindCase{2, QColor(0xC0, 0xDC, 0xC0), true, false},
                                           KindCase{3, QColor(0xFF, 0xFF, 0x80), true, true},
                                           KindCase{9, QColor(), false, false}));

// Markup in visitor texts must be shown as typed: each label uses plain text, and each is at least
// as wide as its text needs.
TEST(PopupFormTest, VisitorTextsArePlainAndLaidOut)
{
    PopupRequest r = request(PopupRequest::ChatRequest);
    r.name = QStringLiteral("<b>A</b>");
    r.header = QStringLiteral("Chat request");
    r.line2 = QStringLiteral("<u>m</u>");
    r.line3 = QStringLiteral("<i>&amp;</i>");
    PopupForm popup(r);

    const struct
    {
        PopupForm::Control control;
        QString text;
    } labels[] = {{PopupForm::Nm, r.name},
                  {PopupForm::Advanced, r.header},
                  {PopupForm::Advanced1, r.line2},
                  {PopupForm::Advanced2, r.line3}};
    for (const auto &l : labels) {
        QLabel *widget = label(&popup, l.control);
        EXPECT_EQ(widget->textFormat(), Qt::PlainText) << l.text.toStdString();
        EXPECT_EQ(widget->text(), l.text);
        EXPECT_GE(widget->width(), widget->sizeHint().width()); // fits its text
    }

    // The bevel covers the whole 200 x 55 popup, and the 16 x 16 icon sits 10 pixels in from the
    // top-left.
    EXPECT_EQ(popup.control(PopupForm::Bv)->geometry(), QRect(0, 0, 200, 55));
    EXPECT_EQ(popup.control(PopupForm::Im)->geometry(), QRect(10, 10, 16, 16));
    EXPECT_EQ(popup.control(PopupForm::Nm)->pos(), QPoint(34, 4));
    // A chat request's e-mail sits above the buttons, its question left of them.
    EXPECT_EQ(popup.control(PopupForm::Advanced1)->pos(), QPoint(34, 17));
    EXPECT_EQ(popup.control(PopupForm::Advanced2)->pos(), QPoint(10, 30));
    // Three 20 x 20 buttons at y 30 with 5-pixel gaps, the last ending at 195, 5 pixels short of
    // the right edge.
    EXPECT_EQ(popup.control(PopupForm::Accept)->geometry(), QRect(125, 30, 20, 20));
    EXPECT_EQ(popup.control(PopupForm::Question)->geometry(), QRect(150, 30, 20, 20));
    EXPECT_EQ(popup.control(PopupForm::Decline)->geometry(), QRect(175, 30, 20, 20));
    PopupForm ordinary(request(PopupRequest::UserLeft));
    EXPECT_EQ(ordinary.control(PopupForm::Advanced1)->pos(), QPoint(34, 20));
    EXPECT_EQ(ordinary.control(PopupForm::Advanced2)->pos(), QPoint(34, 36));

    // The header is bold and right-aligned: its right end stays put.
    QLabel *header = label(&popup, PopupForm::Advanced);
    EXPECT_TRUE(header->font().bold());
    EXPECT_EQ(header->y(), 4);
    // The header's right end is fixed at HeaderRight, so a longer header grows to the left, as the
    // second form checks.
    EXPECT_EQ(header->x() + header->width(), PopupForm::HeaderRight);
    r.header = QStringLiteral("A much longer header");
    PopupForm longer(r);
    QLabel *longHeader = label(&longer, PopupForm::Advanced);
    EXPECT_EQ(longHeader->x() + longHeader->width(), PopupForm::HeaderRight);
    EXPECT_LT(longHeader->x(), header->x());
}

// The whole of every visible part lies inside the popup, and no text runs
// under another part.
void expectNothingOverlaps(PopupForm &popup, const char *what)
{
    const QRect inside(0, 0, PopupForm::PopupWidth, PopupForm::PopupHeight);
    QList<PopupForm::Control> shown;
    for (int c = PopupForm::Im; c <= PopupForm::Decline; ++c) {
        const auto control = PopupForm::Control(c);
        const QLabel *part = label(&popup, control);
        const bool emptyText = control != PopupForm::Im && part->pixmap().isNull() && part->text().isEmpty();
        if (part->isVisibleTo(&popup) && !emptyText)
            shown.append(control);
    }
    for (const PopupForm::Control a : shown) {
        EXPECT_TRUE(inside.contains(popup.control(a)->geometry())) << what << " " << a;
        for (const PopupForm::Control b : shown) {
            // Each pair is checked once, and a control is never compared with itself.
            if (a < b) {
                EXPECT_FALSE(popup.control(a)->geometry().intersects(popup.control(b)->geometry()))
                    << what << " " << a << " " << b;
            }
        }
    }
}

// Every IPv4 address shows whole, beside the longest header, at the popups'
// text size.
TEST(PopupFormTest, EveryIPv4AddressShowsWholeBesideEveryHeader)
{
    const struct
    {
        int kind;
        const char *header;
    } kinds[] = {{PopupRequest::NewUser, "New user"},
                 {PopupRequest::NewPage, "New page"},
                 {PopupRequest::UserLeft, "User has left"},
                 {PopupRequest::ChatRequest, "Chat request"}};
    for (const auto &k : kinds) {
        for (const char *ip : {"255.255.255.255", "198.51.100.123", "188.188.188.188", "10.0.0.1", "8.8.8.8"}) {
            PopupRequest r = request(k.kind);
            r.header = QString::fromLatin1(k.header);
            r.name = QString::fromLatin1(ip);
            PopupForm popup(r);
            QLabel *name = label(&popup, PopupForm::Nm);
            EXPECT_EQ(name->text(), r.name) << k.header;
            EXPECT_GE(name->width(), name->sizeHint().width()) << ip;
            EXPECT_LT(name->x() + name->width(), label(&popup, PopupForm::Advanced)->x()) << k.header << " " << ip;
            expectNothingOverlaps(popup, ip);
        }
    }
}

// A long name is shortened with an ellipsis (U+2026) and stays left of the header; the e-mail and
// question keep more than 24 and 30 characters, so they use the popup's width rather than a narrow
// column.
TEST(PopupFormTest, AChatRequestsEmailAndQuestionUseThePopupsWidth)
{
    PopupRequest r = request(PopupRequest::ChatRequest);
    r.name = QStringLiteral("Maximilian Alexander von Habsburg-Lothringen");
    r.header = QStringLiteral("Chat request");
    r.line2 = QStringLiteral("max.alexander@example-mail.com");
    r.line3 = QStringLiteral("<b>Do you ship floor lamps to Canada and Mexico, and how long does it take?</b>");
    PopupForm popup(r);
    QLabel *name = label(&popup, PopupForm::Nm);
    QLabel *header = label(&popup, PopupForm::Advanced);
    EXPECT_LT(name->x() + name->width(), header->x()) << "the name line does not run under the header";
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
    expectNothingOverlaps(popup, "a long chat request");

    // The e-mail: one line across the popup, cut only at its end.
    QLabel *email = label(&popup, PopupForm::Advanced1);
    EXPECT_GT(email->text().size(), 24) << email->text().toStdString();
    // The ellipsis, if any, is dropped before checking that what is shown is the start of the
    // e-mail.
    EXPECT_TRUE(r.line2.startsWith(email->text().chopped(email->text().endsWith(QChar(0x2026)) ? 1 : 0)));
    // The question: wrapped at blanks over two lines, cut only at the end.
    QLabel *question = label(&popup, PopupForm::Advanced2);
    const QStringList lines = question->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << question->text().toStdString();
    // The first line followed by a blank is a prefix of the question, so the wrap fell at a blank.
    EXPECT_TRUE(r.line3.startsWith(lines[0] + u' ')) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_GT(question->text().size(), 30);
    // The whole texts are the tooltips, escaped: markup from a visitor stays text.
    const QString tip = question->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;Do"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("take?")));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(email->toolTip().contains(r.line2));

    // Short texts show whole, on one line, without a tooltip.
    r.line2 = QStringLiteral("ann@example.com");
    r.line3 = QStringLiteral("Hello?");
    PopupForm shortRequest(r);
    EXPECT_EQ(label(&shortRequest, PopupForm::Advanced1)->text(), r.line2);
    EXPECT_EQ(label(&shortRequest, PopupForm::Advanced2)->text(), r.line3);
    // Short texts appear unchanged on one line and without a tooltip.
    EXPECT_TRUE(label(&shortRequest, PopupForm::Advanced2)->toolTip().isEmpty());

    // A megabyte without a blank is laid out only as far as it can show.
    r.line3 = QString(1 << 20, u'w');
    PopupForm huge(r);
    EXPECT_LT(label(&huge, PopupForm::Advanced2)->text().size(), 200);
    EXPECT_TRUE(label(&huge, PopupForm::Advanced2)->text().endsWith(QChar(0x2026)));
}

// Selector -1 shows the offline icon; 0 and 4 show the ordinary user icon. Pictures are compared
// as images because QPixmap has no equality operator.
TEST(PopupFormTest, TheIconSelectorChoosesTheOfflineIcon)
{
    PopupRequest r = request(PopupRequest::UserLeft);
    r.iconSelector = -1;
    PopupForm left(r);
    EXPECT_EQ(label(&left, PopupForm::Im)->pixmap().toImage(), Artwork::userOfflineIcon().toImage());
    for (int selector : {0, 4}) {
        r.iconSelector = selector;
        PopupForm visitor(r);
        EXPECT_EQ(label(&visitor, PopupForm::Im)->pixmap().toImage(), Artwork::userIcon().toImage());
    }
}

// Each button shows its hint and a hand cursor, and swaps to its highlighted picture while the
// pointer is over it.
TEST(PopupFormTest, ButtonsShowHintsAHandAndTheirHighlightUnderThePointer)
{
    PopupForm popup(request(PopupRequest::ChatRequest));
    popup.show();
    const struct
    {
        PopupForm::Control control;
        Artwork::PopupButton artwork;
        const char *hint;
    } buttons[] = {{PopupForm::Accept, Artwork::PopupButton::Accept, "Accept"},
                   {PopupForm::Question, Artwork::PopupButton::Question, "Information"},
                   {PopupForm::Decline, Artwork::PopupButton::Decline, "Decline"}};
    for (const auto &b : buttons) {
        QLabel *button = label(&popup, b.control);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(b.hint));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(popup.highlighted(b.control));
        EXPECT_EQ(button->pixmap().toImage(), Artwork::popupButton(b.artwork, false).toImage());

        // Enter and leave events are sent straight to the button, with local, scene and global
        // positions, so no real pointer is needed.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        EXPECT_TRUE(popup.highlighted(b.control)) << b.hint;
        EXPECT_EQ(button->pixmap().toImage(), Artwork::popupButton(b.artwork, true).toImage());

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_FALSE(popup.highlighted(b.control)) << b.hint;
    }
}

// ------------------------------------------------------------------ dragging

TEST_F(PopupListTest, ANonRightPressDragsTheWindowAndIsNoClick)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        PopupForm *popup = raise(PopupRequest::NewUser);
        const QPoint start = popup->pos();
        QWidget *line = popup->control(PopupForm::Advanced1);
        QTest::mousePress(line, button, {}, QPoint(5, 5));
        QTest::mouseMove(line, QPoint(35, 25));
        EXPECT_TRUE(popup->dragging());
        EXPECT_EQ(popup->pos(), start + QPoint(30, 20));
        QTest::mouseRelease(line, button, {}, QPoint(35, 25));
        EXPECT_FALSE(popup->dragging());
    }
    // Pending events are run before counting, so a queued show-main-window would be seen; the
    // count must stay 0 because a drag is not a click.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_actions.mainWindowShown, 0);
}

// Right-button presses, moves and clicks on four parts of a chat request move nothing, hide
// nothing and open no dialog, although the visitor has a pending request.
TEST_F(PopupListTest, ARightPressNeitherDragsNorClicks)
{
    addSession(QStringLiteral("s1"), 5);
    PopupForm *popup = raise(PopupRequest::ChatRequest);
    const QPoint start = popup->pos();
    for (auto control : {PopupForm::Bv, PopupForm::Im, PopupForm::Nm, PopupForm::Advanced2}) {
        QWidget *widget = popup->control(control);
        QTest::mousePress(widget, Qt::RightButton, {}, QPoint(3, 3));
        QTest::mouseMove(widget, QPoint(40, 30));
        EXPECT_FALSE(popup->dragging());
        QTest::mouseRelease(widget, Qt::RightButton, {}, QPoint(40, 30));
        QTest::mouseClick(widget, Qt::RightButton, {}, QPoint(3, 3));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(popup->pos(), start);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(m_actions.dialogs.isEmpty());
}

// -------------------------------------------------------------------- clicks

TEST_F(PopupListTest, OrdinaryPopupsShowTheMainWindowAndStay)
{
    // Each of the three ordinary kinds is clicked on six parts, 3 * 6 = 18 main-window requests,
    // and every popup stays visible and listed.
    for (int kind : {0, 1, 2}) {
        PopupForm *popup = raise(kind);
        for (auto control : {PopupForm::Bv, PopupForm::Im, PopupForm::Nm, PopupForm::Advanced,
                             PopupForm::Advanced1, PopupForm::Advanced2})
            QTest::mouseClick(popup->control(control), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(popup->isVisible());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(m_actions.mainWindowShown, 18);
    EXPECT_EQ(m_list->count(), 3);
}

// PendingRequest and Left have a request with Id 5, NoRequest has no ChatRequest, RequestIdZero
// has Id 0; Left also drops the session once the popup is up.
enum class Visitor { PendingRequest, NoRequest, RequestIdZero, Left };

struct ClickCase
{
    // Used as the generated test name.
    const char *name;
    PopupForm::Control control;
    Visitor visitor;
    // What the fake acceptance dialog answers.
    bool dialogResult;
    // Whether the acceptance dialog must run once for the session.
    bool dialog;
    // Whether acceptChatRequest must be called once for the session.
    bool accept;
    // Whether the popup must end up hidden.
    bool hides;
};

class ChatRequestClickTest : public PopupListTest, public ::testing::WithParamInterface<ClickCase>
{};

TEST_P(ChatRequestClickTest, ClickMatrix)
{
    const ClickCase c = GetParam();
    const QString id = QStringLiteral("s1");
    switch (c.visitor) {
    case Visitor::PendingRequest:
    case Visitor::Left:
        addSession(id, 5);
        break;
    case Visitor::NoRequest:
        addSession(id, -1);
        break;
    case Visitor::RequestIdZero:
        addSession(id, 0);
        break;
    }
    PopupForm *popup = raise(PopupRequest::ChatRequest, id);
    // The session is removed after raising, so the popup exists for a visitor no longer in the
    // session list.
    if (c.visitor == Visitor::Left)
        removeSession(id);
    m_actions.dialogResult = c.dialogResult;

    QTest::mouseClick(popup->control(c.control), Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();

    EXPECT_EQ(m_actions.dialogs, c.dialog ? QStringList{id} : QStringList());
    EXPECT_EQ(m_actions.accepted, c.accept ? QStringList{id} : QStringList());
    EXPECT_EQ(popup->isHidden(), c.hides);
    EXPECT_EQ(m_actions.mainWindowShown, 0);
    // Hidden or not, the popup stays in the list until its timer.
    EXPECT_EQ(m_list->count(), 1);
    // Clicking never alters the visitor's request: its Id stays 5, or 0 for RequestIdZero.
    if (Session *session = m_core->findSession(id); session && session->Request) {
        EXPECT_EQ(session->Request->Id, c.visitor == Visitor::RequestIdZero ? 0 : 5); // untouched
    }
}

// Accept accepts without a dialog and Decline sends nothing; the question button and the text
// parts run the dialog and accept only on a yes. Without a request, with Id 0 or after the visitor
// left, nothing runs but the popup still hides; the icon does nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Clicks, ChatRequestClickTest,
    ::testing::Values(
        ClickCase{"AcceptAccepts", PopupForm::Accept, Visitor::PendingRequest, true, false, true, true},
        ClickCase{"AcceptAfterLeaving", PopupForm::Accept, Visitor::Left, true, false, false, true},
        ClickCase{"DeclineSendsNothing", PopupForm::Decline, Visitor::PendingRequest, true, false, false, true},
        ClickCase{"QuestionYes", PopupForm::Question, Visitor::PendingRequest, true, true, true, true},
        ClickCase{"QuestionNo", PopupForm::Question, Visitor::PendingRequest, false, true, false, true},
        ClickCase{"BevelYes", PopupForm::Bv, Visitor::PendingRequest, true, true, true, true},
        ClickCase{"NameYes", PopupForm::Nm, Visitor::PendingRequest, true, true, true, true},
        ClickCase{"HeaderNo", PopupForm::Advanced, Visitor::PendingRequest, false, true, false, true},
        ClickCase{"Line2Yes", PopupForm::Advanced1, Visitor::PendingRequest, true, true, true, true},
        ClickCase{"Line3Yes", PopupForm::Advanced2, Visitor::PendingRequest, true, true, true, true},
        ClickCase{"QuestionWithoutRequest", PopupForm::Question, Visitor::NoRequest, true, false, false, true},
        ClickCase{"QuestionRequestIdZero", PopupForm::Question, Visitor::RequestIdZero, true, false, false, true},
        ClickCase{"LabelAfterLeaving", PopupForm::Advanced2, Visitor::Left, true, false, false, true},
        ClickCase{"IconDoesNothing", PopupForm::Im, Visitor::PendingRequest, true, false, false, false}),
    [](const ::testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

// The press is on the 20-pixel Accept button, but the release 25 pixels to the right is outside
// it, so nothing is accepted and the popup stays.
TEST_F(PopupListTest, APressReleasedOutsideIsNoClick)
{
    addSession(QStringLiteral("s1"), 5);
    PopupForm *popup = raise(PopupRequest::ChatRequest);
    QWidget *accept = popup->control(PopupForm::Accept);
    QTest::mousePress(accept, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(accept, Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_TRUE(m_actions.accepted.isEmpty());
    EXPECT_TRUE(popup->isVisible());
}

// The acceptance dialog is modal: the request timer fires inside it and frees
// the popup that opened it.
class ExpiryDuringDialogTest : public PopupListTest, public ::testing::WithParamInterface<bool>
{};

// The request timer gets 30 ms and the ordinary one 10 s, so only the chat request's own expiry
// can remove it while the dialog's loop runs.
TEST_P(ExpiryDuringDialogTest, ThePopupMayGoWhileItsDialogIsOpen)
{
    const bool visitorLeaves = GetParam();
    const QString id = QStringLiteral("s1");
    addSession(id, 5);
    m_list->setIntervals(10000, 30);
    QPointer<PopupForm> popup = raise(PopupRequest::ChatRequest, id);
    // Waits in a nested loop, as a modal dialog does, until the popup is destroyed or 2 s pass,
    // then optionally lets the visitor leave before the dialog answers yes.
    m_actions.duringDialog = [&] {
        QEventLoop dialogLoop;
        // The dialog loop is the connection's context, so the connection ends when the loop goes
        // out of scope.
        QObject::connect(popup.data(), &QObject::destroyed, &dialogLoop, &QEventLoop::quit);
        // Keeps the loop from running for ever if the popup is never destroyed.
        QTimer::singleShot(2000, &dialogLoop, &QEventLoop::quit);
        dialogLoop.exec();
        EXPECT_TRUE(popup.isNull());
        if (visitorLeaves)
            removeSession(id);
    };

    // A click on the third line opens the acceptance dialog, as in the click matrix.
    QTest::mouseClick(popup->control(PopupForm::Advanced2), Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();

    EXPECT_TRUE(popup.isNull());
    EXPECT_EQ(m_list->count(), 0);
    EXPECT_EQ(m_actions.dialogs, QStringList{id});
    // The yes answer is acted on by session id after the popup is gone: accepted when the visitor
    // stayed, not when the visitor left.
    EXPECT_EQ(m_actions.accepted, visitorLeaves ? QStringList() : QStringList{id});
}

// Runs once with the visitor staying and once with the visitor leaving during the dialog.
INSTANTIATE_TEST_SUITE_P(Visitor, ExpiryDuringDialogTest, ::testing::Bool());

} // namespace
