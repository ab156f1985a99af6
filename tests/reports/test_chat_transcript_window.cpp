// Transcript windows: opening them from the session list, their lines and
// escaping, copying, their positions, and closing and freeing them.

#include "session_list_fixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

// Service timestamps are fourteen digits, year to second; this one reads 12:00:00 and is every
// fixture session's start time and chat link time.
const QString Noon = QStringLiteral("20261212120000");

} // namespace

// Adds sessions with optional chats and reads transcript lines back; the tests open windows by
// double-clicking rows of the shown list.
class TranscriptTest : public SessionListFixture
{
protected:
    // Session s<n> at 10.0.0.<n> with chat <chatId> of `name`, in this order.
    void addChatSession(int n, int chatId, const QString &name)
    {
        // The session id is also the key that linkChat ties the chat to; chatId 0 links no chat,
        // so that session's row opens no transcript.
        const QString id = QStringLiteral("s%1").arg(n);
        addSession(QStringLiteral("10.0.0.%1").arg(n), id, Noon);
        if (chatId != 0)
            linkChat(chatId, name, id, Noon);
    }

    SessionListWindow &shownList()
    {
        // Showing the form reads the history into its rows, so sessions must be stored before this
        // call.
        SessionListWindow &list = form();
        list.show();
        return list;
    }

    static QStringList lineTexts(const ChatTranscriptWindow *window)
    {
        QStringList texts;
        // Item text is the plain form (author, time, a line feed, then the text), not the HtmlRole
        // markup.
        for (int row = 0; row < window->lines()->count(); ++row)
            texts.append(window->lines()->item(row)->text());
        return texts;
    }
};

TEST_F(TranscriptTest, DoubleClickOpensTheStoredLinesOfTheRowsChat)
{
    addChatSession(1, 0, {});
    addChatSession(2, 12, "Ann Lee");
    addPhrase(12, "Ann Lee", "Hello, I have a question", "20261212120005");
    addPhrase(12, "Oleg", "Sure:\nask away", "20261212120107");
    addPhrase(13, "Other", "another chat", "20261212120107");
    shownList();

    // Rows come newest first, so row 1 is s1, stored first and without a chat: nothing opens.
    doubleClick(1); // the session without a chat
    EXPECT_EQ(transcriptCount(), 0);

    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    ChatTranscriptWindow *window = transcript(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->size(), QSize(431, 348));
    EXPECT_EQ(window->windowTitle(), "Ann Lee");
    EXPECT_EQ(control<QLineEdit>(window, "edtUserName")->text(), "Ann Lee");
    EXPECT_EQ(control<QLineEdit>(window, "edtIP")->text(), "10.0.0.2");
    EXPECT_TRUE(control<QLineEdit>(window, "edtIP")->isReadOnly());
    EXPECT_TRUE(control<QLineEdit>(window, "edtUserName")->isReadOnly());
    EXPECT_EQ(window->ChatId, 12);
    // RowIndex is the row's place in the query, not in the view: s2 is the second row stored, so
    // its index is 1, though it is shown at row 0.
    EXPECT_EQ(window->RowIndex, 1);
    // The first window opened gets number 0.
    EXPECT_EQ(window->WindowNumber, 0);
    EXPECT_FALSE(window->CloseRequested);

    QListWidget *lines = control<QListWidget>(window, "transcriptLines");
    ASSERT_EQ(lines->count(), 2);
    // Each line is the author in bold, the time in brackets followed by a blank, then a break;
    // chat 13's phrase belongs to another chat and is absent.
    EXPECT_EQ(lines->item(0)->data(ChatTranscriptWindow::HtmlRole).toString(),
              "<b>Ann Lee</b> [12:00:05] <br>Hello, I have a question");
    // A line feed inside the text also becomes a break.
    EXPECT_EQ(lines->item(1)->data(ChatTranscriptWindow::HtmlRole).toString(),
              "<b>Oleg</b> [12:01:07] <br>Sure:<br>ask away");
    // The first line is selected.
    EXPECT_TRUE(lines->item(0)->isSelected());
    EXPECT_FALSE(lines->item(1)->isSelected());
}

// Characters beyond the code page (CJK, emoji) in a visitor's name and line
// are stored by the poll as character references and come back whole in the
// session list and the transcript; a line with a literal reference in it
// comes back as typed.
TEST_F(TranscriptTest, CharactersBeyondTheCodePageComeBackFromTheHistory)
{
    // encoded URL-encodes text into the bytes a reply carries; el wraps bytes in an XML element of
    // the given name.
    const auto encoded = [](const QString &text) { return UrlEncode(text).toLatin1(); };
    const auto el = [](const char *name, const QByteArray &text) {
        return '<' + QByteArray(name) + '>' + text + "</" + QByteArray(name) + '>';
    };
    // As the service sends them: URL-encoded code page text, references for the rest.
    const QByteArray name = encoded(QStringLiteral("&#26446; &#128578;"));
    const QByteArray line = encoded(QStringLiteral("\u20ac &#28450;&#23383; &#128578;"));
    // The &amp; makes each reference literal text, so the visitor typed the characters of the
    // reference themselves.
    const QByteArray literal = encoded(QStringLiteral("type &amp;#38; or &amp;#28450;"));
    const QByteArray chat = "<chat><authors><author>" + el("id", "0") + el("name", name) + "</author></authors>"
                            + el("name", name) + el("id", "9") + "<phrases><phrase>" + el("author", "0")
                            + el("ts", "20261212085930") + el("text", line) + "</phrase><phrase>" + el("author", "0")
                            + el("ts", "20261212085940") + el("text", literal) + "</phrase></phrases></chat>";
    const QByteArray reply = "<bql>" + el("ts", "20261212090000") + "<ss><sn>v1" + el("sid", "v1")
                             + el("ip", "10.0.0.1") + el("ts", "20261212085900") + chat + "</sn></ss></bql>";
    ASSERT_TRUE(m_core->processReply(reply));
    m_core->processReply(reply); // the chat link is written once the row is there

    shownList();
    ASSERT_EQ(rowCount(), 1);
    // A named chat shows as the name in parentheses before the IP, with its references resolved to
    // characters.
    EXPECT_EQ(text(0, SessionListModel::NameColumn), QStringLiteral("(\u674e \U0001F642) 10.0.0.1"));
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0)->windowTitle(), QStringLiteral("\u674e \U0001F642"));
    const QStringList lines = lineTexts(transcript(0));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("\n\u20ac \u6f22\u5b57 \U0001F642"))) << lines.at(0).toStdString();
    // The escaped references come back exactly as typed and are not resolved a second time.
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("\ntype &#38; or &#28450;"))) << lines.at(1).toStdString();
}

TEST_F(TranscriptTest, LineTimesAreLocal)
{
    // A local clock of 14:00 against a service timestamp of 12:00 gives an hour offset of 2.
    m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(14, 0)));
    m_core->processReply("<bql><ts>20261212120000</ts></bql>");
    ASSERT_EQ(m_core->hourOffset(), 2);
    addChatSession(1, 3, "Ann");
    addPhrase(3, "Ann", "hi", "20261212235930");
    shownList();
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    // Service time 23:59:30 plus 2 hours shows as 01:59:30, past midnight; only the time of day
    // appears.
    EXPECT_EQ(lineTexts(transcript(0)), QStringList({"Ann [01:59:30] \nhi"}));
}

TEST_F(TranscriptTest, VisitorMarkupShowsAsText)
{
    addChatSession(1, 3, "<i>Eve</i>");
    addPhrase(3, "<i>Eve</i>", "<b>x</b> & <img src=\"file:///etc/passwd\">", "20261212120000");
    shownList();
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    const QListWidgetItem *item = transcript(0)->lines()->item(0);
    const QString html = item->data(ChatTranscriptWindow::HtmlRole).toString();
    // Visitor markup is escaped in HtmlRole, so no tag of the visitor's reaches the renderer.
    EXPECT_FALSE(html.contains("<i>"));
    EXPECT_FALSE(html.contains("<img"));
    // What the list draws reads as the visitor typed it.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(html).toPlainText(),
              "<i>Eve</i> [12:00:00] \n<b>x</b> & <img src=\"file:///etc/passwd\">");
    // The item text and the window title hold the raw characters, unescaped.
    EXPECT_EQ(item->text(), "<i>Eve</i> [12:00:00] \n<b>x</b> & <img src=\"file:///etc/passwd\">");
    EXPECT_EQ(transcript(0)->windowTitle(), "<i>Eve</i>");
}

TEST_F(TranscriptTest, PlainTextOfALineIsWhatItsHtmlReads)
{
    const TranscriptLine line{"Ann  Lee", "09:00:00", "two  blanks"};
    // Built from the stored texts, so runs of blanks survive; otherwise as rendered.
    EXPECT_EQ(ChatTranscriptWindow::linePlainText(line), "Ann  Lee [09:00:00] \ntwo  blanks");
    // Without runs of blanks, the plain text and the rendered HTML agree.
    const TranscriptLine simple{"Ann", "09:00:00", "hello"};
    EXPECT_EQ(ChatTranscriptWindow::linePlainText(simple),
              QTextDocumentFragment::fromHtml(ChatTranscriptWindow::lineHtml(simple)).toPlainText());
}

// A stored line of any length: its row lays out a bounded start of it, the
// copy to the clipboard keeps it whole.
TEST_F(TranscriptTest, AHugeStoredLineIsLaidOutCutAndCopiedWhole)
{
    // 1 << 20 is 1048576 characters.
    const TranscriptLine line{"Ann", "09:00:00", QString(1 << 20, u'x')};
    const QString shown = QTextDocumentFragment::fromHtml(ChatTranscriptWindow::lineHtml(line)).toPlainText();
    // The rendered line is cut below 5000 characters and ends with an ellipsis, U+2026.
    EXPECT_LT(shown.size(), 5000);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // The plain text keeps all 1048576 characters, plus 16 for the prefix: Ann, a blank,
    // [09:00:00], a blank and a line feed.
    EXPECT_EQ(ChatTranscriptWindow::linePlainText(line).size(), (1 << 20) + 16);
}

TEST_F(TranscriptTest, ChatWithoutNameOrLinesOpensAnEmptyWindow)
{
    // Chat 9 is linked with an empty name.
    addChatSession(1, 9, "");
    shownList();
    // Column 1 then shows only the IP, without empty parentheses.
    EXPECT_EQ(text(0, 1), "10.0.0.1");
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0)->windowTitle(), "");
    EXPECT_EQ(transcript(0)->lineCount(), 0);
    // A window with no lines has nothing to select.
    EXPECT_TRUE(transcript(0)->lines()->selectedItems().isEmpty());
}

TEST_F(TranscriptTest, DoubleClickingTwiceOpensOneWindowAndBringsItBack)
{
    addChatSession(1, 3, "Ann");
    shownList();
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    // QPointer turns null if the window is freed, so the later comparison also proves that the
    // same object survived.
    QPointer<ChatTranscriptWindow> window = transcript(0);
    window->showMinimized();
    // This is where the next new window would go; bringing back an existing window must leave it
    // unchanged.
    const QPoint next = m_form->nextTranscriptPosition();

    doubleClick(0);
    EXPECT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(m_form->nextTranscriptPosition(), next);
}

TEST_F(TranscriptTest, EnterOpensTheFocusedRowsTranscript)
{
    addChatSession(1, 3, "Ann");
    shownList();
    // The current index is set on column 1 of row 0 before Return is pressed.
    tree()->setCurrentIndex(tree()->model()->index(0, 1));
    QTest::keyClick(tree(), Qt::Key_Return);
    EXPECT_EQ(transcriptCount(), 1);

    // With no focused row nothing happens.
    m_form->clearAllClick();
    addChatSession(2, 4, "Bob");
    m_form->applyClick();
    // Clear all leaves the earlier session out, so the reread shows only s2, and the reread leaves
    // no current index.
    ASSERT_EQ(rowCount(), 1);
    ASSERT_FALSE(tree()->currentIndex().isValid());
    // Calling the double-click slot directly, with no current index, also opens nothing.
    m_form->onSessionListDoubleClicked();
    QTest::keyClick(tree(), Qt::Key_Enter);
    EXPECT_EQ(transcriptCount(), 1);
}

TEST_F(TranscriptTest, ATranscriptThatCannotBeReadOpensNoWindow)
{
    addChatSession(1, 3, "Ann");
    shownList();
    const QPoint next = m_form->nextTranscriptPosition();
    // Closing the database makes reading the transcript fail.
    m_core->database().close();
    doubleClick(0);
    EXPECT_EQ(transcriptCount(), 0);
    // The failure shows one error box and opens no window; the position stays where it was, so a
    // failed open uses none.
    ASSERT_EQ(m_boxes.ofKind("error").size(), 1);
    EXPECT_EQ(m_boxes.boxes.at(0).text, "Database is not open");
    EXPECT_EQ(m_form->nextTranscriptPosition(), next);
}

// ---- copying

TEST_F(TranscriptTest, CopyingPutsTheSelectedLinesOnTheClipboard)
{
    addChatSession(1, 3, "Ann");
    addPhrase(3, "Ann", "one", "20261212120001");
    addPhrase(3, "Oleg", "two", "20261212120002");
    addPhrase(3, "Ann", "three", "20261212120003");
    shownList();
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    ChatTranscriptWindow *window = transcript(0);
    QListWidget *lines = window->lines();
    ASSERT_EQ(lines->count(), 3);
    QClipboard *clipboard = QGuiApplication::clipboard();

    // The first and the third, in list order, each ended by a line feed.
    lines->clearSelection();
    // The third line is selected before the first; the copy still follows list order.
    lines->item(2)->setSelected(true);
    lines->item(0)->setSelected(true);
    // Putting a known value on the clipboard first shows that the copy replaced it.
    clipboard->setText("before");
    QTest::mouseClick(control<QPushButton>(window, "btnCopy"), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "Ann [12:00:01] \none\nAnn [12:00:03] \nthree\n");

    // Nothing selected: the clipboard is emptied; the context menu's item does the same.
    lines->clearSelection();
    clipboard->setText("before");
    QAction *menuItem = control<QAction>(window, "actToClipboard");
    // The copy action is attached to the list, which shows its actions as its context menu.
    ASSERT_TRUE(lines->actions().contains(menuItem));
    EXPECT_EQ(menuItem->text(), "Copy to clipboard");
    EXPECT_EQ(lines->contextMenuPolicy(), Qt::ActionsContextMenu);
    menuItem->trigger();
    EXPECT_EQ(clipboard->text(), "");
}

// ---- positions

struct PlacementCase
{
    const char *name;
    QSize desktop;
    QSize screen;
    int window; // 1-based
    // Expected position of the last window opened.
    QPoint expected;
};

class TranscriptPlacementTest : public TranscriptTest, public ::testing::WithParamInterface<PlacementCase>
{
};

TEST_P(TranscriptPlacementTest, WindowsStepDownAndWrapPerAxis)
{
    const PlacementCase &c = GetParam();
    ReportFormOptions options;
    // The desktop size comes first, then the size of one screen.
    options.screens = {c.desktop, c.screen};
    // An hour between close ticks keeps the timer from freeing windows while the case runs.
    options.closeIntervalMs = 3600 * 1000;
    // A new form built with these options takes the place of the fixture's form.
    m_form = std::make_unique<SessionListWindow>(*m_core, m_boxes, chatIcon(), options);
    // Positions depend only on the order of opening, not on the rows.
    for (int i = 0; i < c.window; ++i)
        m_form->openTranscript(i, i + 1, QStringLiteral("v%1").arg(i), QStringLiteral("10.0.0.1"));
    ASSERT_EQ(transcriptCount(), c.window);
    EXPECT_EQ(transcript(c.window - 1)->pos(), c.expected);
}

// Each window steps 10 on each axis: the nineteenth is 18 steps on, at 312+180 and 234+180; at the
// twentieth only y goes back to 0 while x goes on to 502; at the thirtieth x goes back to 0 while
// y, 10 steps on, is at 100.
INSTANTIATE_TEST_SUITE_P(
    Positions, TranscriptPlacementTest,
    ::testing::Values(PlacementCase{"First", QSize(1024, 768), QSize(1024, 768), 1, QPoint(312, 234)},
                      PlacementCase{"Second", QSize(1024, 768), QSize(1024, 768), 2, QPoint(322, 244)},
                      PlacementCase{"Nineteenth", QSize(1024, 768), QSize(1024, 768), 19, QPoint(492, 414)},
                      PlacementCase{"Twentieth", QSize(1024, 768), QSize(1024, 768), 20, QPoint(502, 0)},
                      PlacementCase{"Thirtieth", QSize(1024, 768), QSize(1024, 768), 30, QPoint(0, 100)},
                      // Two screens side by side: centred on both, wrapped at the first.
                      PlacementCase{"WideDesktop", QSize(2048, 768), QSize(1024, 768), 2, QPoint(0, 244)}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

// ---- numbers and closing

TEST_F(TranscriptTest, WindowsAreNumberedAfterTheHighestNumber)
{
    SessionListWindow &list = form();
    // The first argument becomes the window's RowIndex.
    for (int i = 0; i < 3; ++i)
        list.openTranscript(i, i + 1, {}, {});
    // The three windows are numbered 0, 1 and 2.
    EXPECT_EQ(transcript(2)->WindowNumber, 2);

    // Forgetting an unknown number flags no window.
    list.forgetTranscriptWindow(99); // no such window
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(transcript(i)->CloseRequested);

    // Forgetting flags the window for the next tick and sets its number to -1, but the window
    // stays in the list.
    list.forgetTranscriptWindow(2);
    EXPECT_TRUE(transcript(2)->CloseRequested);
    EXPECT_EQ(transcript(2)->WindowNumber, -1);
    // Opened before the next tick, after a flagged last window: after the
    // highest number still held (a flagged window holds none).
    list.openTranscript(7, 8, {}, {});
    // Numbers 0 and 1 are still held, so the new window takes 2.
    EXPECT_EQ(transcript(3)->WindowNumber, 2);

    // A double-click on the flagged window's row opens a fresh one.
    list.openTranscript(2, 3, {}, {});
    // The flagged window is not reused: there are now five windows, and the new one is last.
    ASSERT_EQ(transcriptCount(), 5);
    EXPECT_EQ(transcript(4)->RowIndex, 2);
    EXPECT_TRUE(transcript(4)->isVisible());

    // Freeing drops only the flagged window; the new window for row 2 moves to index 3.
    list.closeRequestedTranscripts();
    ASSERT_EQ(transcriptCount(), 4);
    EXPECT_EQ(transcript(3)->RowIndex, 2);
}

// A window opened between a close and the next tick never takes the number
// of a window still open, so closing that one frees the right window.
TEST_F(TranscriptTest, ClosingOneWindowNeverFreesAnother)
{
    SessionListWindow &list = form();
    list.openTranscript(0, 1, "Ann", "10.0.0.1");
    list.openTranscript(1, 2, "Bob", "10.0.0.2");
    QPointer<ChatTranscriptWindow> a = transcript(0);
    QPointer<ChatTranscriptWindow> b = transcript(1);
    ASSERT_EQ(a->WindowNumber, 0);
    ASSERT_EQ(b->WindowNumber, 1);

    // Closing b flags it and gives up its number 1, while a still holds 0.
    b->close();
    list.openTranscript(2, 3, "Cid", "10.0.0.3");
    QPointer<ChatTranscriptWindow> c = transcript(2);
    // So c takes 1, the number after the highest one held.
    EXPECT_NE(c->WindowNumber, a->WindowNumber);

    // Closing a flags only a; the tick then frees both a and b and leaves c open.
    a->close();
    EXPECT_TRUE(a->CloseRequested);
    EXPECT_FALSE(c->CloseRequested);
    list.closeRequestedTranscripts();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    ASSERT_FALSE(c.isNull());
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(transcriptCount(), 1);
}

TEST_F(TranscriptTest, CloseButtonFreesTheWindowAtTheNextTick)
{
    SessionListWindow &list = form();
    list.openTranscript(0, 1, "Ann", "10.0.0.1");
    list.openTranscript(1, 2, "Bob", "10.0.0.2");
    QPointer<ChatTranscriptWindow> first = transcript(0);
    QPointer<ChatTranscriptWindow> second = transcript(1);
    auto *close = control<QPushButton>(first, "btnClose");
    EXPECT_EQ(close->text(), "Close");

    // Clicking Close flags the window and clears its number, but it stays shown until the tick.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(first->CloseRequested);
    EXPECT_EQ(first->WindowNumber, -1);
    EXPECT_TRUE(first->isVisible()) << "not at once";
    // A second click changes nothing.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(second->CloseRequested);
    // The other window keeps its number 1.
    EXPECT_EQ(second->WindowNumber, 1);

    list.closeRequestedTranscripts();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0), second.data());
    EXPECT_TRUE(second->isVisible());
}

TEST_F(TranscriptTest, CloseBoxHidesAtOnceAndBothWindowsAreFreed)
{
    addChatSession(1, 3, "Ann");
    addChatSession(2, 4, "Bob");
    shownList();
    doubleClick(0);
    doubleClick(1);
    ASSERT_EQ(transcriptCount(), 2);
    // Rows come newest first, so row 0 is Bob's session and his window opens first.
    QPointer<ChatTranscriptWindow> bob = transcript(0);
    QPointer<ChatTranscriptWindow> ann = transcript(1);

    // Unlike the Close button, the close box hides the window at once; both windows stay in the
    // list until they are freed.
    bob->close();
    ann->close();
    EXPECT_FALSE(bob->isVisible());
    EXPECT_FALSE(ann->isVisible());
    EXPECT_TRUE(bob->CloseRequested && ann->CloseRequested);
    EXPECT_EQ(transcriptCount(), 2);

    m_form->closeRequestedTranscripts();
    EXPECT_TRUE(bob.isNull());
    EXPECT_TRUE(ann.isNull());
    EXPECT_EQ(transcriptCount(), 0);

    // Row 1 is Ann's; after the old windows are freed, a new window opens for it.
    doubleClick(1);
    ASSERT_EQ(transcriptCount(), 1);
    EXPECT_TRUE(transcript(0)->isVisible());
    EXPECT_EQ(transcript(0)->windowTitle(), "Ann");
}

TEST_F(TranscriptTest, TheTimerFreesFlaggedWindows)
{
    // With this form, one pass of the event loop is enough for the close timer to run.
    SessionListWindow &list = form(QSize(1024, 768), 0);
    auto *timer = list.findChild<QTimer *>("closeTimer");
    ASSERT_NE(timer, nullptr);
    // The timer runs from construction, whether or not any window is flagged.
    EXPECT_TRUE(timer->isActive());
    list.openTranscript(0, 1, {}, {});
    QPointer<ChatTranscriptWindow> window = transcript(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isNull()) << "an open window stays";

    // The click flags the window, and the next pass of the event loop frees it.
    control<QPushButton>(window, "btnClose")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(transcriptCount(), 0);
}

TEST_F(TranscriptTest, TheCloseTimerRunsEvery200MsByDefault)
{
    // Built without options and never shown, yet the timer is already running.
    SessionListWindow list(*m_core, m_boxes, chatIcon());
    auto *timer = list.findChild<QTimer *>("closeTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(list.isVisible());
}

TEST_F(TranscriptTest, AfterClearAllNewRowsReusePositions)
{
    addChatSession(1, 3, "Ann");
    shownList();
    doubleClick(0);
    ASSERT_EQ(transcriptCount(), 1);
    // QPointer shows whether the same window survives Clear all.
    QPointer<ChatTranscriptWindow> old = transcript(0);
    ASSERT_EQ(old->lineCount(), 0);
    addPhrase(3, "Ann", "kept", "20261212120001");

    m_form->clearAllClick();
    EXPECT_EQ(rowCount(), 0);
    // Clear all empties the list but leaves transcript windows open.
    EXPECT_TRUE(old->isVisible()) << "open transcripts stay";

    addChatSession(2, 4, "Bob");
    m_form->applyClick();
    ASSERT_EQ(rowCount(), 1);
    // Bob's row gets RowIndex 0, which is the index Ann's window still holds.
    EXPECT_EQ(cell(0, 0, SessionListModel::RowIndexRole).toInt(), 0);
    // Found again by the row's position: the old window comes to the front.
    doubleClick(0);
    EXPECT_EQ(transcriptCount(), 1);
    EXPECT_EQ(transcript(0), old.data());
    // The old window keeps Ann's title even though the row is now Bob's.
    EXPECT_EQ(old->windowTitle(), "Ann");
}

TEST(TranscriptListTest, RefusesAMissingWindow)
{
    ChatTranscriptList list;
    try {
        // Adding a null window throws ListAssertion with the message below and leaves the list
        // empty.
        list.Add(nullptr);
        FAIL() << "no assertion";
    } catch (const ListAssertion &e) {
        EXPECT_STREQ(e.what(), "Added item must be an object of TChatTranscriptForm class!");
    }
    EXPECT_TRUE(list.isEmpty());
}
