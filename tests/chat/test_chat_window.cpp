// The chat window: rows appended from the chat and scrolled to, each row's
// text and fill, the visitor's details, canned responses, the character-set
// choice shared by all windows, the blink, and the window's going away.
#include "chat_fixture.h"

#include "core/text_utils.h"
#include "core/ui_seams.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {

// A text long enough to wrap over several lines of the list.
QByteArray longText(int i)
{
    QByteArray text = "Line " + QByteArray::number(i) + ':';
    for (int word = 0; word < 60; ++word)
        text += " word" + QByteArray::number(word);
    return text;
}

// Builds the phrase elements of a reply with `count` lines, each time the same, so phrasesUpTo(7)
// begins with exactly the five elements of phrasesUpTo(5); a poll with the longer list must add
// only the two new rows.
QByteArray phrasesUpTo(int count)
{
    QByteArray elements;
    for (int i = 0; i < count; ++i)
        elements += replyPhrase(i % 2 == 0 ? 0 : 5, "202612120859" + QByteArray::number(10 + i), longText(i));
    return elements;
}

// Reads the row's DisplayRole, which is the composed text: time, a blank, the author's name, a
// line break and then the phrase, as the row tests below expect.
QString rowText(const ChatWindow &window, int row)
{
    return window.messages().data(window.messages().index(row), Qt::DisplayRole).toString();
}

// A ".chr" file whose incoming table maps byte `from` to byte `to` and
// leaves every other byte alone.
QByteArray chrMapping(const QByteArray &name, quint8 from, quint8 to)
{
    // Builds the first table line. It has `from` entries of "0," and then the upper-case hex of
    // `to`, so chrMapping("Alpha", 'a', 'b') writes 97 × "0," followed by "62,".
    QByteArray first;
    for (int i = 0; i < from; ++i)
        first += "0,";
    first += QByteArray::number(to, 16).toUpper() + ',';
    // The name is the file's first line and the table line comes after it; each line ends with CR
    // LF.
    QByteArray file = name + "\r\n" + first + "\r\n";
    // Appends 21 more empty lines, so the file holds the name line, the filled table line and 21
    // blank lines.
    for (int line = 1; line < 22; ++line)
        file += "\r\n";
    return file;
}

} // namespace

// A chat window must be its own top-level window with no parent, named after the visitor and
// carrying the ids of its session and chat.
TEST_F(ChatFixture, WindowIsATopLevelWindowOfItsOwnWithThePartsControls)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *window = openWindow(session);
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::Window);
    // Qt quits the application when the last window that has WA_QuitOnClose closes. With the
    // attribute off, closing a chat window never ends the program.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(window->size(), QSize(638, 484));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann"));
    EXPECT_EQ(window->sessionIdOfWindow(), QStringLiteral("v"));
    EXPECT_EQ(window->chatIdOfWindow(), 7);
    // Comparing cache keys checks that the window uses the very icon from the resources, not
    // merely an equal-looking one.
    EXPECT_EQ(window->windowIcon().cacheKey(), resources().icon.cacheKey());

    EXPECT_EQ(control<QLabel>(window, "usertyping")->text(), QStringLiteral("Visitor is typing now ..."));
    EXPECT_FALSE(control<QPushButton>(window, "sayButton")->isEnabled());
    EXPECT_EQ(control<QPushButton>(window, "sayButton")->text(), QStringLiteral("Say!"));
    EXPECT_EQ(control<QPushButton>(window, "closeButton")->text(), QStringLiteral("Close"));
    EXPECT_EQ(control<QPushButton>(window, "sendEmailButton")->text(), QStringLiteral("Send"));
    EXPECT_EQ(control<QPushButton>(window, "addCannedPhraseButton")->text(), QStringLiteral("+"));
    // Each visitor-detail field is display only; the streamed name tells which field failed.
    for (const char *field :
         {"iplabel", "countrylabel", "startedonlabel", "EmailLabel", "refer", "keywords", "firstpage"})
        EXPECT_TRUE(control<QLineEdit>(window, field)->isReadOnly()) << field;
    // WidgetWidth wrapping is what later makes inputLines() split a long typed line where the box
    // wraps it.
    EXPECT_EQ(control<QPlainTextEdit>(window, "Text")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(window->blinking());
}

// Five lines arrive: five rows, the last in view. Two more: two rows more,
// scrolled again. The same reply again: nothing added, no scrolling.
TEST_F(ChatFixture, ArrivingLinesAreAppendedAndScrolledTo)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    // The first reply creates the visitor, and the chat window comes from the core, not from the
    // test.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(5))));
    // The visitor is new in this reply: the window fills once it is applied.
    QCoreApplication::processEvents();
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    auto *list = control<QListView>(window, "messageList");
    ASSERT_EQ(list->model()->rowCount(), 5);
    // Each row's Index matches its position, so the rows follow the order of the phrases in the
    // reply.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(window->messages().node(row).Index, row);

    window->showNormal();
    QCoreApplication::processEvents();
    QScrollBar *scroll = list->verticalScrollBar();
    window->scrollToEnd();
    // If every row fitted, maximum would be 0 and the scrolling checks below would prove nothing.
    ASSERT_GT(scroll->maximum(), 0) << "the rows must not fit for this test";
    EXPECT_EQ(scroll->value(), scroll->maximum());

    QSignalSpy scrolled(window, &ChatWindow::scrolledToEnd);
    // Moves the view to the top so the test can see whether the next reply scrolls it back down.
    scroll->setValue(0);
    // The reply repeats the first five lines and adds two more, so the model grows by exactly two
    // rows.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(7))));
    EXPECT_EQ(list->model()->rowCount(), 7);
    EXPECT_GE(scrolled.count(), 1);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // The row text starts with the time and the name, so only its end is compared with the phrase.
    EXPECT_TRUE(rowText(*window, 6).endsWith(QString::fromLatin1(longText(6))));

    scrolled.clear();
    scroll->setValue(0);
    // The same seven lines again add nothing. Scrolling happens only when rows are appended, so no
    // signal is sent and the view stays at the top.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(7))));
    EXPECT_EQ(list->model()->rowCount(), 7);
    EXPECT_EQ(scrolled.count(), 0);
    EXPECT_EQ(scroll->value(), 0);
}

// A row: the local time, a blank, the author's name (none for a system
// line), a line break, the text; filled by author and painted so.
TEST_F(ChatFixture, RowsShowTimeNameAndTextOnTheAuthorsColour)
{
    // Three authors are covered: 0 is the visitor (Ann), 5 is the operator (Oleg), and -1 is a
    // system line that has no name.
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    addPhrase(session, 0, QStringLiteral("20261212090001"), QStringLiteral("Hello"));
    addPhrase(session, 5, QStringLiteral("20261212090002"), QStringLiteral("Hi, how can I help?"));
    addPhrase(session, -1, QStringLiteral("20261212090003"), QStringLiteral(">>> User has finished a chat"));
    ChatWindow *window = openWindow(session);
    window->refreshChat();

    EXPECT_EQ(rowText(*window, 0), QStringLiteral("09:00:01 Ann\nHello"));
    EXPECT_EQ(rowText(*window, 1), QStringLiteral("09:00:02 Oleg\nHi, how can I help?"));
    // The blank after the time stays even without a name, so a system row reads "09:00:03 "
    // followed by a line break.
    EXPECT_EQ(rowText(*window, 2), QStringLiteral("09:00:03 \n>>> User has finished a chat"));
    EXPECT_TRUE(window->messages().node(2).AuthorName.isEmpty());

    // A system line has no colour of its own; it takes the palette's Base, and the two people get
    // the colours from the resources.
    const QColor system = QGuiApplication::palette().color(QPalette::Base);
    const QList<QColor> fills{resources().visitorLines, resources().operatorLines, system};
    const ChatMessageModel &model = window->messages();
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model.data(model.index(row), Qt::BackgroundRole).value<QColor>(), fills[row]) << row;
        EXPECT_EQ(model.data(model.index(row), Qt::ForegroundRole).value<QColor>(), QColor(Qt::black)) << row;
    }

    window->show();
    QCoreApplication::processEvents();
    auto *list = control<QListView>(window, "messageList");
    // The viewport is grabbed as painted, to check that the model's fill really reaches the
    // screen.
    const QImage image = list->viewport()->grab().toImage();
    for (int row = 0; row < 3; ++row) {
        const QRect rect = list->visualRect(model.index(row));
        ASSERT_TRUE(rect.isValid());
        // The right margin of the row holds no text.
        EXPECT_EQ(QColor(image.pixel(rect.right() - 1, rect.center().y())).rgb(), fills[row].rgb()) << row;
    }
    // A row is as high as its text: two lines at least.
    EXPECT_GE(list->visualRect(model.index(0)).height(), 2 * list->fontMetrics().height());
}

TEST(ChatRowText, ARowShowsTheStartOfALongLine)
{
    // shownPart keeps at most this many characters and at most MaxShownLines lines, and appends
    // the ellipsis only when it cut something.
    const qsizetype most = ChatMessageModel::MaxShownCharacters;
    const QString ellipsis(ChatMessageModel::Ellipsis);
    const QString smile = QStringLiteral("\U0001F600");
    struct Case { const char *name; QString text; QString shown; };
    const Case cases[] = {
        {"short", QStringLiteral("Hello"), QStringLiteral("Hello")},
        {"empty", QString(), QString()},
        {"as long as a row shows", QString(most, u'a'), QString(most, u'a')},
        {"one more", QString(most + 1, u'a'), QString(most, u'a') + ellipsis},
        {"a megabyte", QString(1 << 20, u'b'), QString(most, u'b') + ellipsis},
        // Never half a character.
        {"a pair at the cut", QString(most - 1, u'a') + smile + QLatin1Char('z'), QString(most - 1, u'a') + ellipsis},
        {"as many lines as a row shows", QStringLiteral("x\n").repeated(ChatMessageModel::MaxShownLines - 1) + u'x',
         QStringLiteral("x\n").repeated(ChatMessageModel::MaxShownLines - 1) + u'x'},
        {"a line more", QStringLiteral("x\n").repeated(ChatMessageModel::MaxShownLines) + u'x',
         QStringLiteral("x\n").repeated(ChatMessageModel::MaxShownLines - 1) + u'x' + ellipsis},
        {"CR LF is one break", QStringLiteral("x\r\n").repeated(ChatMessageModel::MaxShownLines - 1) + u'x',
         QStringLiteral("x\r\n").repeated(ChatMessageModel::MaxShownLines - 1) + u'x'},
        {"CR alone is one", QStringLiteral("x\r").repeated(ChatMessageModel::MaxShownLines) + u'x',
         QStringLiteral("x\r").repeated(ChatMessageModel::MaxShownLines - 1) + u'x' + ellipsis},
    };
    // The streamed name tells which case failed.
    for (const Case &c : cases)
        EXPECT_EQ(ChatMessageModel::shownPart(c.text), c.shown) << c.name;
}

// A visitor's line of a megabyte without a blank, and one of twenty
// thousand lines: the window stays usable (each row is laid out from the start of its
// line only, cut with an ellipsis), and the chat, the row and the history
// keep the whole line.
TEST_F(ChatFixture, AHostileLineIsShownCutAndKeptWhole)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    // Twenty-six letters repeated 40330 times make 1,048,580 characters with no blank, just over
    // 2^20.
    const QByteArray word = QByteArray("abcdefghijklmnopqrstuvwxyz").repeated(40330);
    const QByteArray lines = QByteArray("line<br>").repeated(20000);
    const QString linesText = QStringLiteral("line\n").repeated(20000);
    QElapsedTimer timer;
    // The timer covers both replies and the painting, so a layout that grows with the whole length
    // shows up as a timeout.
    timer.start();
    const QByteArray reply = chatReply("v", replyPhrase(0, "20261212085901", word) + replyPhrase(0, "20261212085902", lines)
                                                + replyPhrase(5, "20261212085903", "Hello"));
    ASSERT_TRUE(m_core->processReply(reply));
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    window->showNormal();
    QCoreApplication::processEvents();
    auto *list = control<QListView>(window, "messageList");
    // Grabbing forces the list to paint, which must end with a picture and not hang on the
    // megabyte row.
    ASSERT_FALSE(list->viewport()->grab().isNull());
    // Another poll with the same lines, as every poll of a chat brings.
    ASSERT_TRUE(m_core->processReply(reply));
    QCoreApplication::processEvents();
    // Twenty seconds is a bound, not a measurement: it only catches a window that does not finish.
    EXPECT_LT(timer.elapsed(), 20000) << "a guard against a window that hangs";

    const ChatMessageModel &model = window->messages();
    ASSERT_EQ(model.rowCount(), 3);
    const Chat &chat = *m_core->findSession(QStringLiteral("v"))->Chat;
    // The chat, LineTextRole and the stored history all keep the full text; only DisplayRole is
    // cut.
    EXPECT_EQ(chat.Phrases.at(0)->Text, QString::fromLatin1(word));
    EXPECT_EQ(model.data(model.index(0), ChatMessageModel::LineTextRole).toString(), QString::fromLatin1(word));
    EXPECT_EQ(model.data(model.index(1), ChatMessageModel::LineTextRole).toString(), linesText);
    // The first row shows the header, then the first MaxShownCharacters letters of the word, then
    // the ellipsis.
    EXPECT_EQ(rowText(*window, 0),
              QStringLiteral("08:59:01 Ann\n") + QString::fromLatin1(word.left(ChatMessageModel::MaxShownCharacters))
                  + ChatMessageModel::Ellipsis);
    // The count is one break for the header plus MaxShownLines - 1 breaks inside the kept part,
    // MaxShownLines in all.
    EXPECT_EQ(rowText(*window, 1).count(u'\n'), ChatMessageModel::MaxShownLines);
    EXPECT_TRUE(rowText(*window, 1).endsWith(ChatMessageModel::Ellipsis));
    EXPECT_EQ(rowText(*window, 2), QStringLiteral("08:59:03 Oleg\nHello"));

    // Each row is on the screen, the short one after the long ones.
    for (int row = 0; row < 3; ++row) {
        // Each row got a height, so measuring the huge rows did not leave the later ones without
        // one.
        const QRect rect = list->visualRect(model.index(row));
        EXPECT_GT(rect.height(), 0) << row;
    }
    window->scrollToEnd();
    QCoreApplication::processEvents();
    // After scrolling to the end, the short third row lies within the visible viewport.
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(model.index(2))));

    // Ordering by phrasetimestamp puts the stored phrases in the order they were said, so rows 0
    // and 1 of the query are the word and the lines.
    const QueryResult stored = m_core->database().query(
        QStringLiteral("SELECT phrase FROM chatsTable ORDER BY phrasetimestamp"), {});
    ASSERT_EQ(stored.rowCount(), 3);
    // The history stores phrases URL-encoded, so they are decoded before being compared with the
    // full texts.
    EXPECT_EQ(UrlDecode(stored.text(0, u"phrase")), QString::fromLatin1(word));
    EXPECT_EQ(UrlDecode(stored.text(1, u"phrase")), linesText);
}

// A long conversation in a new window: its rows are measured a bounded
// number per turn of the event loop, then the list is laid out once and
// scrolled to its last row.
TEST_F(ChatFixture, ALongConversationIsMeasuredInStepsAndShownFromItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    // Ten more lines than two turns' shares, so measuring cannot finish within the first two
    // turns.
    const int lines = 2 * ChatMessageView::MeasuredPerTurn + 10;
    for (int i = 0; i < lines; ++i)
        addPhrase(session, i % 2 ? 5 : 0, QStringLiteral("20261212090000"), QStringLiteral("Line %1").arg(i));
    ChatWindow *window = openWindow(session);
    window->showNormal();
    // The spy is attached before the refresh, so it counts the scrolledToEnd that the refresh
    // itself sends.
    QSignalSpy scrolled(window, &ChatWindow::scrolledToEnd);
    window->refreshChat();
    // The scroll is signalled once, right away, even though the rows are laid out only in later
    // turns.
    EXPECT_EQ(scrolled.count(), 1);

    auto *list = control<ChatMessageView>(window, "messageList");
    const ChatMessageModel &model = window->messages();
    ASSERT_EQ(model.rowCount(), lines);
    EXPECT_TRUE(list->measuring()) << "not laid out at once";
    // A row not yet measured has no valid rectangle, which shows that the list was not laid out in
    // one go.
    EXPECT_FALSE(list->visualRect(model.index(lines - 1)).isValid());
    int turns = 0;
    // The loop is capped at ten turns, so a view that never stops measuring fails the test instead
    // of hanging it.
    while (list->measuring() && turns < 10) {
        QCoreApplication::processEvents();
        ++turns;
    }
    EXPECT_GE(turns, 2) << "the rows beyond the first share are measured in later turns";
    ASSERT_FALSE(list->measuring());
    const QRect last = list->visualRect(model.index(lines - 1));
    EXPECT_TRUE(list->viewport()->rect().intersects(last)) << "scrolled to the last row once laid out";
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

    // One more line: the known heights stand, the list is laid out at once.
    addPhrase(session, 0, QStringLiteral("20261212090001"), QStringLiteral("One more"));
    // The heights already measured are kept; only the new row is measured, so the list is laid out
    // without waiting for later turns.
    window->refreshChat();
    EXPECT_FALSE(list->measuring());
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(model.index(lines))));
}

// Rows are wrapped at the list's width: a narrower window makes a long line
// take more lines, a wider one fewer.
TEST_F(ChatFixture, RowsFollowTheListsWidth)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    addPhrase(session, 0, QStringLiteral("20261212090000"), QString::fromLatin1(longText(1)));
    ChatWindow *window = openWindow(session);
    window->showNormal();
    window->refreshChat();
    QCoreApplication::processEvents();
    auto *list = control<QListView>(window, "messageList");
    const QModelIndex row = window->messages().index(0);
    // The row's height at the first width, used as the reference for the two resizes below.
    const int wide = list->visualRect(row).height();

    // Taking 150 pixels off the window narrows the list, so the long line needs more wrapped
    // lines.
    window->resize(window->width() - 150, window->height());
    QCoreApplication::processEvents();
    const int narrow = list->visualRect(row).height();
    EXPECT_GT(narrow, wide);

    window->resize(window->width() + 150, window->height());
    QCoreApplication::processEvents();
    // Back at the first width the height is the same as before, so heights are worked out again
    // for each width rather than kept from an earlier one.
    EXPECT_EQ(list->visualRect(row).height(), wide);
}

// The operator's clock two hours ahead of the service's: times are shown
// as the operator's.
TEST_F(ChatFixture, TimesAreShownInTheOperatorsTime)
{
    // The clock is set before the core exists, so the core sees the difference from the first
    // reply on.
    m_clock.set(serviceAt(11, 0));
    ASSERT_NO_FATAL_FAILURE(createCore());
    ASSERT_TRUE(m_core->processReply(chatReply("v", replyPhrase(0, "20261212085930", "Hi"))));
    QCoreApplication::processEvents();
    ASSERT_EQ(m_core->hourOffset(), 2);
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->messages().rowCount(), 1);
    // The phrase was stamped 08:59:30 by the service; adding the two hours gives 10:59:30 on the
    // operator's clock.
    EXPECT_EQ(rowText(*window, 0), QStringLiteral("10:59:30 Ann\nHi"));
    // "Started on" is shifted by the same two hours as the rows.
    EXPECT_EQ(control<QLineEdit>(window, "startedonlabel")->text(), serviceTimeAsLocalText(serviceAt(8, 59), 2));
}

TEST_F(ChatFixture, UpdateFillsTheVisitorsDetailsAndKeepsTheFirstPageWithoutPages)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    session.Country = QStringLiteral("de");
    session.ReferrerHost = QStringLiteral("www.search.example");
    session.SearchPhrase = QStringLiteral("cheap flights");
    session.StartTime = serviceAt(8, 59, 30);
    auto page = std::make_unique<Page>();
    page->Url = QStringLiteral("http://site.example/start");
    session.Pages->Add(std::move(page));
    session.Chat->VisitorEmail = QStringLiteral("ann@example.com");
    session.Chat->ChatId = 12;
    ChatWindow *window = openWindow(session);
    // The input is switched off beforehand to show that a refresh of a live chat switches the text
    // box on again.
    window->setInputEnabled(false);
    window->refreshChat();

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann"));
    EXPECT_EQ(window->chatIdOfWindow(), 12);
    EXPECT_TRUE(control<QPlainTextEdit>(window, "Text")->isEnabled());
    EXPECT_EQ(control<QLineEdit>(window, "iplabel")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(control<QLineEdit>(window, "countrylabel")->text(), QStringLiteral("de"));
    // Offset 0: the start time is shown as the service gave it.
    EXPECT_EQ(control<QLineEdit>(window, "startedonlabel")->text(), serviceTimeAsLocalText(serviceAt(8, 59, 30), 0));
    EXPECT_EQ(control<QLineEdit>(window, "refer")->text(), QStringLiteral("www.search.example"));
    EXPECT_EQ(control<QLineEdit>(window, "EmailLabel")->text(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(control<QLineEdit>(window, "keywords")->text(), QStringLiteral("cheap flights"));
    EXPECT_EQ(control<QLineEdit>(window, "firstpage")->text(), QStringLiteral("http://site.example/start"));

    // After the pages list is emptied, the first page shown stays as it was, while the referrer
    // follows the cleared value.
    session.Pages = std::make_unique<PageList>();
    session.ReferrerHost.clear();
    window->refreshChat();
    EXPECT_EQ(control<QLineEdit>(window, "firstpage")->text(), QStringLiteral("http://site.example/start"));
    EXPECT_TRUE(control<QLineEdit>(window, "refer")->text().isEmpty());
}

// A visitor who gave no name: the window is titled with the visitor's
// address, as no window of the program is without a title; the name takes
// its place once it is known.
TEST_F(ChatFixture, AWindowWithoutTheVisitorsNameIsTitledWithTheAddress)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    session.Chat->VisitorName.clear();
    // An entry "0=" gives the visitor an empty name, so the window has no name to show for the
    // visitor's lines.
    session.Chat->Authors = {QStringLiteral("0="), QStringLiteral("5=Oleg")};
    ChatWindow *window = openWindow(session);
    // The address is already the title when the window is built, before any refresh.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("10.0.0.1"));
    window->refreshChat();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("10.0.0.1"));

    session.Chat->VisitorName = QStringLiteral("Ann");
    window->refreshChat();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann"));
}

TEST_F(ChatFixture, UpdateOfAWindowWhoseVisitorLeftDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *window = openWindow(session);
    // The window is unhooked from the chat and the session is removed, as happens when the visitor
    // leaves.
    session.Chat->Window = nullptr;
    m_core->sessions().remove(0);
    window->setCaption(QStringLiteral("Ann(Offline)"));
    // A refresh without a session returns early, leaving the caption set by hand and an empty
    // list.
    window->refreshChat();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann(Offline)"));
    EXPECT_EQ(window->messages().rowCount(), 0);
}

namespace {

struct TypingCase
{
    // The raw UserTyping value from the chat, followed by the label text and label colour that
    // value must give.
    const char *userTyping;
    const char *text;
    QRgb colour;
};

class TypingText : public ChatFixture, public testing::WithParamInterface<TypingCase>
{
};

} // namespace

// Only the exact value "1" means typing; "0", "yes" and an empty value all mean waiting.
TEST_P(TypingText, OnlyOneMeansTyping)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    session.Chat->UserTyping = QString::fromLatin1(GetParam().userTyping);
    ChatWindow *window = openWindow(session);
    window->refreshChat();
    auto *label = control<QLabel>(window, "usertyping");
    EXPECT_EQ(label->text(), QString::fromLatin1(GetParam().text));
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Values, TypingText,
                         testing::Values(TypingCase{"1", "Visitor is typing now...", qRgb(255, 0, 0)},
                                         TypingCase{"0", "Visitor is waiting for your reply", qRgb(0, 128, 0)},
                                         TypingCase{"yes", "Visitor is waiting for your reply", qRgb(0, 128, 0)},
                                         TypingCase{"", "Visitor is waiting for your reply", qRgb(0, 128, 0)}));

TEST_F(ChatFixture, CannedResponsesAreRefilledAndAppendedAtEachPick)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    m_core->settings().CannedPhrases = {QStringLiteral("Hello!"), QStringLiteral("One moment, please.")};
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *window = openWindow(session);
    window->refreshChat();
    auto *canned = control<QComboBox>(window, "cannedphrases");
    ASSERT_EQ(canned->count(), 2);
    // After a refill nothing is picked, so the first pick of any entry changes the index and is
    // seen.
    EXPECT_EQ(canned->currentIndex(), -1);

    auto *text = control<QPlainTextEdit>(window, "Text");
    // The text is "Hi.\nx"; the picks add to its end, not in place of a selection or at a line
    // start.
    text->setPlainText(QStringLiteral("Hi.\nx"));
    pick(canned, 0);
    // The same entry picked a second time appends its text again.
    pick(canned, 0);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Hi.\nxHello!Hello!"));
    // Text that came only from a pick enables "Say!" just as typed text does.
    EXPECT_TRUE(control<QPushButton>(window, "sayButton")->isEnabled());

    m_core->settings().CannedPhrases = {QStringLiteral("Bye.")};
    // The refresh refills the list from the settings: one item, and no pick kept.
    window->refreshChat();
    // A pick made earlier is not kept.
    ASSERT_EQ(canned->count(), 1);
    EXPECT_EQ(canned->itemText(0), QStringLiteral("Bye."));
    EXPECT_EQ(canned->currentIndex(), -1);
}

// The poll refreshes the window several times a reply; an open drop-down of
// canned responses must not be reset by that while the phrases stay as
// they are.
TEST_F(ChatFixture, AnOpenCannedResponsesListSurvivesAPollWithTheSamePhrases)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    m_core->settings().CannedPhrases = {QStringLiteral("Hello!"), QStringLiteral("One moment, please.")};
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(1))));
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    window->showNormal();
    auto *canned = control<QComboBox>(window, "cannedphrases");
    ASSERT_EQ(canned->count(), 2);
    // The drop-down is opened for real, with its view visible, as an operator would leave it.
    canned->showPopup();
    ASSERT_TRUE(canned->view()->isVisible());
    // The highlighted row must survive the refresh as well as the drop-down itself.
    canned->view()->setCurrentIndex(canned->model()->index(1, 0));

    // The second line makes the poll refresh the window while the drop-down is open.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(2))));
    ASSERT_EQ(window->messages().rowCount(), 2);
    EXPECT_TRUE(canned->view()->isVisible()) << "the poll closed the open list";
    EXPECT_EQ(canned->view()->currentIndex().row(), 1);
    canned->hidePopup();

    // Changed phrases are shown at the next refresh.
    m_core->settings().CannedPhrases = {QStringLiteral("Bye.")};
    // With other phrases the list is refilled at this poll, open drop-down or not.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(2))));
    ASSERT_EQ(canned->count(), 1);
    EXPECT_EQ(canned->itemText(0), QStringLiteral("Bye."));
}

TEST_F(ChatFixture, PlusOpensTheCannedResponsesSettings)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindowResources r = resources();
    int opened = 0;
    r.showCannedResponses = [&opened] { ++opened; };
    // The window is on the stack with its own resources, so the counting callback sees the click.
    ChatWindow window(*m_core, m_urls, m_boxes, r, session.SessionId, 0, QStringLiteral("Ann"));
    control<QPushButton>(&window, "addCannedPhraseButton")->click();
    // The dialog is modal: it runs from the event loop, not inside the
    // button's signal.
    EXPECT_EQ(opened, 0);
    // The deferred call runs here, one turn of the event loop after the click.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
}

// ---- character sets

namespace {

struct PreselectCase
{
    // The preselected index passed to the window, followed by the item the box must show
    // afterwards.
    int index;
    int expectedItem;
    const char *expectedText;
    const char *inForce; // the name of the translation in force afterwards
    const char *line;    // the line "banana" as the window shows it
};

class CharsetPreselect : public ChatFixture, public testing::WithParamInterface<PreselectCase>
{
};

} // namespace

// The item a window opens with is the translation in force, as if it had
// been picked: a file is loaded, "None" switches the translation off, and
// without a selection the translation stays as it was ("Alpha" here).
TEST_P(CharsetPreselect, PutsThePreselectedItemInForce)
{
    // Three files give the box "None" plus three sets; the test expects "Beta" at item 2.
    writeCharsetFile(QStringLiteral("a.chr"), chrMapping("Alpha", 'a', 'b'));
    writeCharsetFile(QStringLiteral("b.chr"), chrMapping("Beta", 'a', 'c'));
    writeCharsetFile(QStringLiteral("c.chr"), chrMapping("Gamma", 'a', 'd'));
    ASSERT_NO_FATAL_FAILURE(createCore());
    // Alpha is loaded before any window opens, so it is the translation in force when no item is
    // preselected.
    ASSERT_TRUE(m_core->charSet().loadFromFile(QDir(m_core->paths().charsetsDir()).filePath(QStringLiteral("a.chr")),
                                               QLatin1Char(',')));
    Session &session = addChatSession(QStringLiteral("v"));
    addPhrase(session, 0, QStringLiteral("20261212090001"), QStringLiteral("banana"));
    // The second argument is the item the window opens with.
    ChatWindow *window = openWindow(session, GetParam().index);
    window->refreshChat();
    auto *box = control<QComboBox>(window, "Charset");
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(0), QStringLiteral("None"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("Beta"));
    EXPECT_EQ(box->currentIndex(), GetParam().expectedItem);
    EXPECT_EQ(box->currentText(), QString::fromLatin1(GetParam().expectedText));
    EXPECT_EQ(m_core->charSet().Name, QString::fromLatin1(GetParam().inForce));
    // With Alpha, 'a' becomes 'b', so "banana" shows as "bbnbnb"; Beta gives "bcncnc" and Gamma
    // gives "bdndnd".
    EXPECT_EQ(rowText(*window, 0), QStringLiteral("09:00:01 Ann\n") + QString::fromLatin1(GetParam().line));
    // The preselection puts the set in force but does not record it in the session.
    EXPECT_EQ(session.CharSetIndex, 0);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// Index 0 switches the translation off and empties the name; -1 and 4 (past the last item, 3)
// select nothing and leave Alpha in force.
INSTANTIATE_TEST_SUITE_P(Indexes, CharsetPreselect,
                         testing::Values(PreselectCase{0, 0, "None", "", "banana"},
                                         PreselectCase{2, 2, "Beta", "Beta", "bcncnc"},
                                         PreselectCase{3, 3, "Gamma", "Gamma", "bdndnd"},
                                         PreselectCase{-1, -1, "", "Alpha", "bbnbnb"},
                                         PreselectCase{4, -1, "", "Alpha", "bbnbnb"}));

// A visitor whose chat names a character set: the window the first line
// opens shows that set in its box and the line through it, also when the
// chat element names the set after its lines.
TEST_F(ChatFixture, TheVisitorsCharacterSetIsInForceFromTheFirstLine)
{
    writeCharsetFile(QStringLiteral("koi8-r.chr"), chrMapping("KOI8-R", 'a', 'b'));
    ASSERT_NO_FATAL_FAILURE(createCore());
    QByteArray reply = chatReply("v", replyPhrase(0, "20261212090001", "banana"));
    // Moves the "ch" element after the phrases, so the set is named only after the lines it must
    // translate.
    reply.replace("</phrases></chat>", "</phrases>" + xmlElement("ch", "koi8-r") + "</chat>");
    ASSERT_TRUE(m_core->processReply(reply));
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(control<QComboBox>(window, "Charset")->currentText(), QStringLiteral("KOI8-R"));
    EXPECT_EQ(m_core->charSet().Name, QStringLiteral("KOI8-R"));
    // The first row is already translated, so the set was in force before the row was made.
    EXPECT_EQ(rowText(*window, 0), QStringLiteral("09:00:01 Ann\nbbnbnb"));
}

TEST_F(ChatFixture, WithoutCharsetFilesTheBoxHoldsOnlyNone)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    // Index 2 does not exist when the box holds only "None", so nothing is selected.
    ChatWindow *window = openWindow(session, 2);
    auto *box = control<QComboBox>(window, "Charset");
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentIndex(), -1);
}

// The translation is one for all windows: a choice in one changes the rows
// of every window, while each box keeps its own choice.
TEST_F(ChatFixture, ACharsetChoiceChangesEveryWindowsRows)
{
    writeCharsetFile(QStringLiteral("ab.chr"), chrMapping("A to B", 'a', 'b'));
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &first = addChatSession(QStringLiteral("v1"));
    Session &second = addChatSession(QStringLiteral("v2"));
    addPhrase(first, 0, QStringLiteral("20261212090001"), QStringLiteral("banana"));
    addPhrase(second, 0, QStringLiteral("20261212090001"), QStringLiteral("papaya"));
    ChatWindow *one = openWindow(first);
    ChatWindow *two = openWindow(second);
    one->refreshChat();
    two->refreshChat();
    // Set to 1 beforehand, so picking "None" in the second window is seen to record 0.
    second.CharSetIndex = 1;

    pick(control<QComboBox>(one, "Charset"), 1);
    EXPECT_EQ(m_core->charSet().Name, QStringLiteral("A to B"));
    // Only the window where the pick was made records it in its session.
    EXPECT_EQ(first.CharSetIndex, 1);
    EXPECT_EQ(rowText(*one, 0), QStringLiteral("09:00:01 Ann\nbbnbnb"));
    // The second window's row changes too, because the translation is shared: "papaya" becomes
    // "pbpbyb".
    EXPECT_EQ(rowText(*two, 0), QStringLiteral("09:00:01 Ann\npbpbyb"));

    pick(control<QComboBox>(two, "Charset"), 0);
    EXPECT_TRUE(m_core->charSet().Name.isEmpty());
    EXPECT_EQ(second.CharSetIndex, 0);
    EXPECT_EQ(rowText(*one, 0), QStringLiteral("09:00:01 Ann\nbanana"));
    // The first box still shows its own pick, although the translation it named is now off.
    EXPECT_EQ(control<QComboBox>(one, "Charset")->currentIndex(), 1);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// Rows already painted are painted with the translation in force: a new
// choice repaints them translated, and "None" as they came.
TEST_F(ChatFixture, PaintedRowsFollowTheTranslation)
{
    writeCharsetFile(QStringLiteral("ab.chr"), chrMapping("A to B", 'a', 'b'));
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    // A line made only of 'a's makes the translated picture differ over many pixels.
    addPhrase(session, 0, QStringLiteral("20261212090001"), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaa"));
    ChatWindow *window = openWindow(session);
    window->showNormal();
    window->refreshChat();
    QCoreApplication::processEvents();
    auto *list = control<QListView>(window, "messageList");
    // Events are processed before each grab, so the repaint a pick asked for has been done.
    const auto painted = [list] {
        QCoreApplication::processEvents();
        return list->viewport()->grab().toImage();
    };
    const QImage untranslated = painted();

    pick(control<QComboBox>(window, "Charset"), 1);
    EXPECT_NE(painted(), untranslated);
    pick(control<QComboBox>(window, "Charset"), 0);
    // With "None" the rows are painted exactly as they first came.
    EXPECT_EQ(painted(), untranslated);
}

TEST_F(ChatFixture, ACharsetThatFailsToLoadIsReportedAndNotRecorded)
{
    writeCharsetFile(QStringLiteral("bad.chr"), "Broken\r\n41,zz,43,\r\n");
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    // Set to 0 so the failed pick can be seen to leave it unchanged.
    session.CharSetIndex = 0;
    ChatWindow *window = openWindow(session);
    pick(control<QComboBox>(window, "Charset"), 1);
    // The box runs from the event loop, not inside the list's signal.
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    QCoreApplication::processEvents();
    // One error box, with the loader's message text.
    ASSERT_EQ(m_boxes.ofKind(QStringLiteral("error")).size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("'$zz' is not a valid integer value"));
    // The failed set is not recorded in the session.
    EXPECT_EQ(session.CharSetIndex, 0);
}

// ---- a modal box while the visitor leaves

namespace {

// A modal box: a nested event loop, as the box's own, in which `whileOpen`
// runs as an event (the poll's reply arriving) before the box closes.
struct ModalBox
{
    void run()
    {
        // open stays true for as long as the nested loop runs, so the destroyed handler can tell
        // whether the window went while the box was up.
        open = true;
        ++shown;
        QEventLoop loop;
        // whileOpen runs as an event of the nested loop, and quit is queued only after it, so
        // events that whileOpen posts get their turn inside the box first.
        QTimer::singleShot(0, &loop, [this, &loop] {
            if (whileOpen)
                whileOpen();
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
        loop.exec();
        open = false;
    }

    // Tells whether a box is open right now, how many boxes were shown, and what runs while one is
    // open.
    bool open = false;
    int shown = 0;
    std::function<void()> whileOpen;
};

// Every kind of box runs the same nested loop; a question always gets the answer false.
class ModalBoxes final : public MessageBoxes
{
public:
    explicit ModalBoxes(ModalBox &box) : m_box(box) {}
    void information(const QString &, const QString &) override { m_box.run(); }
    void error(const QString &, const QString &) override { m_box.run(); }
    bool question(const QString &, const QString &) override
    {
        m_box.run();
        return false;
    }

private:
    ModalBox &m_box;
};

class ChatModalBox : public ChatFixture
{
protected:
    // The visitor's chat window, made by the core; while its box is open
    // the visitor leaves and the poll closes the window for good. The window
    // must be freed, but only once the box has returned: the code that
    // opened the box is still running inside it.
    void expectFreedAfterTheBox(const std::function<void(ChatWindow *)> &openBox)
    {
        ASSERT_NO_FATAL_FAILURE(createCore());
        // The core's view now uses the modal boxes, so any box the window opens runs the nested
        // loop.
        m_view.boxes = &m_modalBoxes;
        // The canned-responses dialog gets the same nested loop, so it can stand in for a box.
        m_view.resources.showCannedResponses = [this] { m_box.run(); };
        ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(1))));
        // A QPointer becomes null when the window is deleted, which is how the test sees it freed.
        QPointer<ChatWindow> window = windowOf(QStringLiteral("v"));
        ASSERT_FALSE(window.isNull());
        window->showNormal();

        bool freedWhileOpen = false;
        bool freed = false;
        // The watcher is the connection's context, so the connection goes away when this function
        // returns.
        QObject watcher;
        QObject::connect(window, &QObject::destroyed, &watcher, [&] {
            freed = true;
            // Records whether the box was still open at the moment the window was destroyed.
            freedWhileOpen = m_box.open;
        });
        m_box.whileOpen = [this] {
            // A reply with no sessions means the visitor has left, so the poll closes the window
            // for good.
            ASSERT_TRUE(m_core->processReply("<bql><ts>20261212090010</ts><ss></ss></bql>"));
            ASSERT_EQ(m_core->findSession(u"v"), nullptr);
        };

        openBox(window);
        // Some boxes open only from the event loop; this turn makes sure the box has run.
        QCoreApplication::processEvents();
        EXPECT_EQ(m_box.shown, 1);
        EXPECT_FALSE(freedWhileOpen) << "the window was freed inside its own box";
        // Deletes that were deferred run here, after the box has returned.
        runDeferredDeletes();
        EXPECT_TRUE(freed);
        EXPECT_TRUE(window.isNull());
    }

    ModalBox m_box;
    // Declared after m_box, so the box it refers to already exists when it is built.
    ModalBoxes m_modalBoxes{m_box};
};

} // namespace

TEST_F(ChatModalBox, ACharsetErrorBoxOutlivesTheVisitorLeaving)
{
    // A set that fails to load makes the window open an error box after the pick.
    writeCharsetFile(QStringLiteral("bad.chr"), "Broken\r\n41,zz,43,\r\n");
    expectFreedAfterTheBox([](ChatWindow *window) { pick(control<QComboBox>(window, "Charset"), 1); });
}

TEST_F(ChatModalBox, TheCannedResponsesDialogOutlivesTheVisitorLeaving)
{
    expectFreedAfterTheBox([](ChatWindow *window) { control<QPushButton>(window, "addCannedPhraseButton")->click(); });
}

TEST_F(ChatModalBox, ASendErrorBoxOutlivesTheVisitorLeaving)
{
    expectFreedAfterTheBox([](ChatWindow *window) {
        // Every send fails, so the window opens the send error box when the answer arrives.
        window->setPhraseSender([](const QString &, int, const QStringList &,
                                   std::function<void(ChatWindow::SendOutcome)> done) {
            // The answer comes back from the event loop, as the service's does.
            QTimer::singleShot(0, [done] { done(ChatWindow::SendOutcome{ChatWindow::SendOutcome::Failed}); });
        });
        control<QPlainTextEdit>(window, "Text")->setPlainText(QStringLiteral("Hello"));
        control<QPushButton>(window, "sayButton")->click();
    });
}

// ---- blinking

TEST_F(ChatFixture, BlinkAlternatesTheIconsOnOneSharedPhase)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &first = addChatSession(QStringLiteral("v1"));
    Session &second = addChatSession(QStringLiteral("v2"));
    ChatWindow *one = openWindow(first);
    ChatWindow *two = openWindow(second);
    // The blink timer is a child named "blinkTimer" that ticks every 500 ms.
    auto *timer = one->findChild<QTimer *>(QStringLiteral("blinkTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 500);

    one->startBlinking();
    EXPECT_TRUE(one->blinking());
    const qint64 icon = resources().icon.cacheKey();
    const qint64 blinkIcon = resources().blinkIcon.cacheKey();
    // The phase is shared by every window; it is read before the tick so the toggle can be
    // checked.
    const int start = ChatWindow::blinkPhase();
    one->onBlinkTimer();
    const int phase = ChatWindow::blinkPhase();
    // Each tick flips the phase between 0 and 1; phase 0 shows blinkIcon and phase 1 the plain
    // icon.
    EXPECT_EQ(phase, (start + 1) % 2);
    EXPECT_EQ(one->windowIcon().cacheKey(), phase == 0 ? blinkIcon : icon);
    one->onBlinkTimer();
    EXPECT_EQ(one->windowIcon().cacheKey(), phase == 0 ? icon : blinkIcon);
    // Another window's tick moves the same phase.
    two->onBlinkTimer();
    EXPECT_EQ(ChatWindow::blinkPhase(), phase);
}

namespace {

// The four ways the operator can come to a window, each of which must end the blink.
enum class Arrival { Restored, Activated, InputBoxEntered, Shown };

class BlinkStops : public ChatFixture, public testing::WithParamInterface<Arrival>
{
};

} // namespace

TEST_P(BlinkStops, WhenTheOperatorComesToTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *window = openWindow(session);
    window->startBlinking();
    ASSERT_TRUE(window->blinking());
    // One tick may leave the blink icon on; stopping the blink must leave the icon as it is.
    window->onBlinkTimer();
    const qint64 iconBefore = window->windowIcon().cacheKey();
    switch (GetParam()) {
    case Arrival::Restored: {
        // The event carries the old state, minimised, so it reports a restore.
        QWindowStateChangeEvent restored(Qt::WindowMinimized);
        QCoreApplication::sendEvent(window, &restored);
        break;
    }
    case Arrival::Activated: {
        QEvent activated(QEvent::WindowActivate);
        QCoreApplication::sendEvent(window, &activated);
        break;
    }
    case Arrival::InputBoxEntered: {
        QFocusEvent focus(QEvent::FocusIn);
        QCoreApplication::sendEvent(control<QPlainTextEdit>(window, "Text"), &focus);
        break;
    }
    case Arrival::Shown:
        window->show();
        break;
    }
    EXPECT_FALSE(window->blinking());
    // Stopping leaves the icon as it was.
    EXPECT_EQ(window->windowIcon().cacheKey(), iconBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, BlinkStops,
                         testing::Values(Arrival::Restored, Arrival::Activated, Arrival::InputBoxEntered,
                                         Arrival::Shown));

TEST_F(ChatFixture, RestoringAMinimisedBlinkingWindowStopsTheBlink)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *window = openWindow(session);
    // The blink starts while the window is minimised, as it would for a line arriving then.
    window->showMinimizedWindow();
    QCoreApplication::processEvents();
    window->startBlinking();
    ASSERT_TRUE(window->blinking());
    window->restoreAndBringToFront();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->blinking());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
}

// ---- the window going away

TEST_F(ChatFixture, ClosingDetachesTheWindowAndTheNextLineOpensANewOne)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(2))));
    QPointer<ChatWindow> window = windowOf(QStringLiteral("v"));
    ASSERT_FALSE(window.isNull());
    // Closing unhooks the window from the chat at once and frees it later.
    control<QPushButton>(window, "closeButton")->click();
    EXPECT_EQ(m_core->findSession(u"v")->Chat->Window, nullptr);
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull());

    // A third line opens a new window that holds all three rows and is minimised, not pushed into
    // view.
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(3))));
    ChatWindow *again = windowOf(QStringLiteral("v"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->messages().rowCount(), 3);
    EXPECT_TRUE(again->isMinimized());
}

// The double-click on a chatting visitor whose window was closed.
TEST_F(ChatFixture, ReopenedWindowShowsTheWholeConversationInFront)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(4))));
    QCoreApplication::processEvents();
    // After close() the session has no window, as after the operator closes one.
    windowOf(QStringLiteral("v"))->close();
    ASSERT_EQ(windowOf(QStringLiteral("v")), nullptr);

    // Reopening shows the whole chat in front, unlike the minimised window that a new line opens.
    m_core->openChatWindow(*m_core->findSession(u"v"));
    ChatWindow *window = windowOf(QStringLiteral("v"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->messages().rowCount(), 4);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann"));

    window->showMinimized();
    // The existing window is reused and brought back from minimised.
    m_core->openChatWindow(*m_core->findSession(u"v"));
    EXPECT_EQ(windowOf(QStringLiteral("v")), window);
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(ChatFixture, AWindowDeletedOrClosedForGoodLeavesNoPointerBehind)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    // Deleting the window at once also clears the chat's pointer to it.
    delete openWindow(session);
    EXPECT_EQ(session.Chat->Window, nullptr);

    QPointer<ChatWindow> window = openWindow(session);
    // closeForGood hides the window at once and frees it only later.
    window->closeForGood();
    EXPECT_EQ(session.Chat->Window, nullptr);
    EXPECT_FALSE(window->isVisible());
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull());
}

// A window replaced by a newer one does not take the newer one with it.
TEST_F(ChatFixture, AnOlderWindowGoingLeavesTheNewerOne)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    ChatWindow *older = openWindow(session);
    ChatWindow *newer = openWindow(session);
    // The chat points to the newer window, so only an older window that is the chat's current one
    // would clear the pointer.
    delete older;
    EXPECT_EQ(session.Chat->Window, newer);
}

TEST_F(ChatFixture, TheVisitorLeavingFreesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    ASSERT_TRUE(m_core->processReply(chatReply("v", phrasesUpTo(1))));
    QPointer<ChatWindow> window = windowOf(QStringLiteral("v"));
    ASSERT_FALSE(window.isNull());
    // A reply with an empty sessions list means the visitor has left.
    ASSERT_TRUE(m_core->processReply("<bql><ts>20261212090010</ts><ss></ss></bql>"));
    EXPECT_EQ(m_core->findSession(u"v"), nullptr);
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull());
}

TEST_F(ChatFixture, AWindowDoesNotOutliveTheCore)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    addPhrase(session, 0, QStringLiteral("20261212090001"), QStringLiteral("Hello"));
    QPointer<ChatWindow> window = openWindow(session);
    window->refreshChat();
    window->show();
    // With the core gone, the window hides itself and a refresh finds nothing to show, so row 0
    // reads empty.
    m_core.reset();
    EXPECT_FALSE(window->isVisible());
    window->refreshChat();
    EXPECT_TRUE(rowText(*window, 0).isEmpty());
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull());
}

// ---- e-mail

namespace {

struct MailCase
{
    // The window caption and the chat's address, followed by the exact encoded mailto link
    // expected.
    const char *caption;
    const char *email;
    const char *encoded;
};

class MailTo : public ChatFixture, public testing::WithParamInterface<MailCase>
{
};

} // namespace

TEST_P(MailTo, OpensTheVisitorsAddressAndNothingMore)
{
    ASSERT_NO_FATAL_FAILURE(createCore());
    Session &session = addChatSession(QStringLiteral("v"));
    session.Chat->VisitorEmail = QString::fromUtf8(GetParam().email);
    ChatWindow *window = openWindow(session);
    window->refreshChat();
    // The caption is set after the refresh, because the name in the link is taken from the
    // caption.
    window->setCaption(QString::fromUtf8(GetParam().caption));
    control<QPushButton>(window, "sendEmailButton")->click();
    ASSERT_EQ(m_urls.opened.size(), 1);
    const QUrl url = m_urls.opened[0];
    // The link holds the name, a blank and the address in angle brackets, all percent-encoded, "@"
    // included as is.
    EXPECT_EQ(url.toEncoded(), QByteArray(GetParam().encoded));
    EXPECT_TRUE(isOpenableWebAddress(url, true));
    EXPECT_FALSE(url.hasQuery());
    // "?", "=", "#" and "&" are encoded, so nothing in a name or address can add a query or
    // fragment.
    EXPECT_FALSE(url.hasFragment());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MailTo,
    testing::Values(MailCase{"Ann Smith", "ann@example.com", "mailto:Ann%20Smith%20%3Cann@example.com%3E"},
                    MailCase{"Ann", "", "mailto:Ann%20%3C%3E"},
                    // Without a name the title is the address, the mail's name stays empty.
                    MailCase{"", "ann@example.com", "mailto:%20%3Cann@example.com%3E"},
                    MailCase{"Eve?body=hi#x", "eve@example.com&cc=x@y",
                             "mailto:Eve%3Fbody%3Dhi%23x%20%3Ceve@example.com%26cc%3Dx@y%3E"}));
