/*
 * Tests how reply XML is read into a ReplyDocument and how ReplyTree answers session lookups from
 * it. Bytes from a fixture file or literal go through ReplyDocument::parse, or through
 * readPollReply(DeflateReply(...)) as the poll's worker reads them, and parse results are then
 * handed to ReplyTree::build. The tests check node order, levels, parents, children and trimmed
 * decoded text, and they check which replies are refused: malformed, truncated, too deep, too many
 * elements or names, or in a wrong encoding. Lookups are checked against walkForStatus, a
 * brute-force walk, and readings are checked against referenceParse, built on QXmlStreamReader.
 */
#include "core/inflate.h"
#include "core/poll_worker.h"
#include "core/reply_tree.h"


#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds the path from the BQ_TEST_FIXTURES macro given at compile time. If the file cannot be
// opened, the test records a non-fatal failure and still returns, so the caller goes on and fails
// on its own checks.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(BQ_TEST_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read fixture " << name;
    return file.readAll();
}

// On a parse failure, records the parser's error text and returns a default-constructed document,
// so the calling test keeps running instead of aborting.
ReplyDocument parsed(QByteArrayView xml)
{
    QString error;
    std::optional<ReplyDocument> document = ReplyDocument::parse(xml, &error);
    if (!document) {
        ADD_FAILURE() << "parse failed: " << error.toStdString();
        return ReplyDocument();
    }
    // Moves the nodes out of the optional instead of copying them; the optional is discarded right
    // after.
    return std::move(*document);
}

ReplyTree treeOf(QByteArrayView xml)
{
    // The document returned by parsed is passed straight to build, so an unparseable input still
    // yields a tree.
    ReplyTree tree;
    tree.build(parsed(xml));
    return tree;
}

// The lookup written out as the walk it replaces: every node from the last
// to the first, without stopping at a match.
SessionStatus walkForStatus(const ReplyDocument &d, const QString &id)
{
    SessionStatus status;
    // Visits every node and never breaks on a match, so the three flags are ORed over all
    // candidates. Only level 3 qualifies, which means root at level 0, "ss" at level 1, "sn" at
    // level 2, and the candidate below it; that is why parent(parent) is always a real node here.
    for (int i = d.nodeCount() - 1; i >= 0; --i) {
        if (d.level(i) != 3)
            continue;
        const int parent = d.parent(i);
        const int grandparent = d.parent(parent);
        // Names are compared exactly, so "SN", "x:sn" or an "sn" not directly under an "ss" never
        // count.
        if (d.name(parent) != u"sn" || d.name(grandparent) != u"ss")
            continue;
        // Presence comes from the text of a "sid" child, while request and chat come from the
        // session element's own text. For example, "<sn>B2<request/></sn>" gives hasRequest for B2
        // but not present.
        if (d.name(i) == u"sid" && d.text(i) == id)
            status.present = true;
        if (d.name(i) == u"request" && d.text(parent) == id)
            status.hasRequest = true;
        if (d.name(i) == u"chat" && d.text(parent) == id)
            status.hasChat = true;
    }
    return status;
}

QStringList childNames(const ReplyDocument &d, int node)
{
    QStringList names;
    // Names come in the order children() returns them, which the tests expect to be document
    // order.
    for (int child : d.children(node))
        names << d.name(child);
    return names;
}

std::string describe(SessionStatus s)
{
    // Renders a status as 0/1 flags in failure messages, e.g. {present 1, request 0, chat 1}.
    return std::string("{present ") + (s.present ? "1" : "0") + ", request " + (s.hasRequest ? "1" : "0")
           + ", chat " + (s.hasChat ? "1" : "0") + "}";
}

struct StatusCase
{
    const char *id;
    bool present;
    bool hasRequest;
    bool hasChat;
};

class SessionStatusOfFixture : public testing::TestWithParam<StatusCase>
{
};

} // namespace

TEST_P(SessionStatusOfFixture, FlagsFollowSidAndTheSessionElementsText)
{
    // Each parameter row re-reads and rebuilds the fixture, so no tree state carries over between
    // rows.
    const ReplyTree tree = treeOf(fixture("reply_sessions.xml"));
    const StatusCase &c = GetParam();
    const QString id = QString::fromUtf8(c.id);
    const SessionStatus expected{c.present, c.hasRequest, c.hasChat};
    const SessionStatus actual = tree.statusOfSession(id);
    EXPECT_EQ(actual, expected) << "id '" << c.id << "': got " << describe(actual);
    EXPECT_EQ(actual, walkForStatus(tree.document(), id)) << "id '" << c.id << "'";
}

// Ids are matched exactly as given. "A1 " with a trailing space finds nothing, because only
// element text is trimmed when the reply is read; the lookup id is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStatusOfFixture,
    testing::Values(
        StatusCase{"A1", true, true, true},    // indented text, text and children
        StatusCase{"a1", true, false, false},  // letter case makes another session
        StatusCase{"B2", false, true, true},   // no "sid": not present
        StatusCase{"C3", true, false, false},  // request/chat outside "ss"/"sn" or deeper
        StatusCase{"F6", false, true, false},  // "sid" names another id
        StatusCase{"G7", true, false, false},
        StatusCase{"H&8", true, false, true},  // entity decoded, indentation trimmed
        StatusCase{"", true, false, true},     // an "sn" and a "sid" with empty text
        StatusCase{"J9", false, false, true},  // "SID" and "Request" are other names
        StatusCase{"j9", true, false, false},
        StatusCase{"D4", false, false, false}, // "sn" not under "ss"
        StatusCase{"K10", true, false, false}, // a second "ss" counts as well
        StatusCase{"A1 ", false, false, false},
        StatusCase{"Z", false, false, false}));

TEST(ReplyDocument, NodesInDocumentOrderWithLevelsParentsAndChildren)
{
    const ReplyDocument d = parsed(
        "<bql><ts>1</ts><ss><sn>s1<sid>s1</sid><pages><page><url>u</url></page></pages></sn>"
        "<sn>s2</sn></ss></bql>");
    // Nodes are in document order. Level is the depth below the root, and parent is the index of
    // the enclosing element, with -1 for the root. "pages" (index 5) is a sibling of "sid" under
    // the first "sn" (index 3).
    const QStringList names{"bql", "ts", "ss", "sn", "sid", "pages", "page", "url", "sn"};
    const std::vector<int> levels{0, 1, 1, 2, 3, 3, 4, 5, 2};
    const std::vector<int> parents{-1, 0, 0, 2, 3, 3, 5, 6, 2};
    ASSERT_EQ(d.nodeCount(), names.size());
    for (int i = 0; i < d.nodeCount(); ++i) {
        EXPECT_EQ(d.name(i), names[i]) << i;
        EXPECT_EQ(d.level(i), levels[i]) << i;
        EXPECT_EQ(d.parent(i), parents[i]) << i;
    }
    EXPECT_EQ(childNames(d, 0), (QStringList{"ts", "ss"}));
    EXPECT_EQ(childNames(d, 2), (QStringList{"sn", "sn"}));
    EXPECT_EQ(childNames(d, 3), (QStringList{"sid", "pages"}));
    EXPECT_TRUE(d.children(8).empty());
    // Own text only: node 3 keeps "s1" and not the text of its "sid" child, and the root has no
    // text of its own.
    EXPECT_EQ(d.text(3), u"s1");
    EXPECT_EQ(d.text(8), u"s2");
    EXPECT_TRUE(d.text(0).isEmpty());
    // Names are interned: both "sn" nodes share one string.
    EXPECT_EQ(d.name(3).constData(), d.name(8).constData());
    // Access past the last node throws instead of reading outside the node array.
    EXPECT_THROW(d.name(d.nodeCount()), std::out_of_range);
}

TEST(ReplyDocument, ElementWithTextAndChildrenKeepsBoth)
{
    const ReplyDocument d = parsed(fixture("reply_sessions.xml"));
    int firstSession = -1;
    // Takes the first "sn" in document order, stopping as soon as firstSession is set.
    for (int i = 0; i < d.nodeCount() && firstSession < 0; ++i) {
        if (d.name(i) == u"sn")
            firstSession = i;
    }
    ASSERT_GE(firstSession, 0);
    EXPECT_EQ(d.text(firstSession), u"A1");
    EXPECT_EQ(childNames(d, firstSession), (QStringList{"sid", "country", "request", "chat"}));
    // Index 2 of the children is "request", which carries its own text "17" and children of its
    // own.
    const int request = d.children(firstSession)[2];
    EXPECT_EQ(d.text(request), u"17");
    EXPECT_EQ(childNames(d, request), (QStringList{"id", "name"}));
}

namespace {

struct TextCase
{
    const char *name;
    const char *xml;
    // A UTF-16 literal, so expected non-ASCII text is written as code points and compared through
    // QStringView.
    const char16_t *rootText;
};

class ElementText : public testing::TestWithParam<TextCase>
{
};

} // namespace

TEST_P(ElementText, OwnCharacterDataDecodedAndTrimmed)
{
    const TextCase &c = GetParam();
    // Only node 0 is checked: the root's own character data after entity and CDATA decoding and
    // trimming.
    const ReplyDocument d = parsed(c.xml);
    EXPECT_EQ(d.text(0), QStringView(c.rootText)) << c.name;
}

// Only space, tab, CR and LF are trimmed, so a no-break space stays. Text runs on either side of a
// child are joined before trimming: " x " + " z " gives " x  z ", then "x  z". CDATA content is
// taken literally, so its "&amp;" stays undecoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementText,
    testing::Values(
        TextCase{"entities", "<r>a&amp;b &lt;c&gt; &#65;&#x42; &quot;&apos;</r>", u"a&b <c> AB \"'"},
        TextCase{"cdata", "<r>x<![CDATA[<y>&amp;]]></r>", u"x<y>&amp;"},
        TextCase{"indentation", "<r>\n\t  id 42 \r\n  </r>", u"id 42"},
        TextCase{"only white space", "<r>\n   \n</r>", u""},
        TextCase{"no-break space is not XML white space", "<r>\xC2\xA0x\xC2\xA0</r>", u"\u00A0x\u00A0"},
        TextCase{"own text only, not the children's", "<r> x <c>y</c> z </r>", u"x  z"},
        TextCase{"attributes, comments and instructions ignored",
                 "<r a=\"attr\"><!-- note -->id<?pi data?></r>", u"id"},
        TextCase{"a declared encoding", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xC0\xE1</r>",
                 u"\u0410\u0431"},
        TextCase{"a DTD is skipped", "<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]><r>t</r>", u"t"}));

TEST(ReplyDocument, NamespacePrefixesStayPartOfTheName)
{
    // With namespace prefixes kept, "x:sn" is not the name "sn", so A is not a session here.
    const ReplyTree tree = treeOf("<bql><ss><x:sn>A<sid>A</sid></x:sn></ss></bql>");
    EXPECT_EQ(tree.document().name(2), u"x:sn");
    EXPECT_FALSE(tree.statusOfSession(u"A").present);
}

TEST(ReplyDocument, EmptyReplyGivesAnUnnamedRootOnly)
{
    // Empty and white-space-only input parse successfully to a single unnamed root, rather than
    // being refused.
    for (const char *xml : {"", " ", "\r\n\t  \n"}) {
        QString error;
        const std::optional<ReplyDocument> d = ReplyDocument::parse(QByteArrayView(xml), &error);
        ASSERT_TRUE(d.has_value()) << "'" << xml << "': " << error.toStdString();
        EXPECT_EQ(d->nodeCount(), 1);
        EXPECT_TRUE(d->name(0).isEmpty());
        EXPECT_TRUE(d->text(0).isEmpty());
        EXPECT_EQ(d->level(0), 0);
        EXPECT_EQ(d->parent(0), -1);
        EXPECT_TRUE(d->children(0).empty());

        ReplyTree tree;
        // build consumes the document it is given, and d is const, so a copy is passed.
        tree.build(ReplyDocument(*d));
        EXPECT_EQ(tree.nodeCount(), 1);
        EXPECT_EQ(tree.statusOfSession(u""), SessionStatus{});
        EXPECT_EQ(tree.statusOfSession(u"A1"), SessionStatus{});
    }
    // A default-constructed tree already has the single root node and answers every id with an
    // empty status.
    const ReplyTree fresh;
    EXPECT_EQ(fresh.nodeCount(), 1);
    EXPECT_EQ(fresh.statusOfSession(u""), SessionStatus{});
}

TEST(ReplyDocument, MalformedRepliesFailAndLeaveTheTreeAsItWas)
{
    // Builds a good tree first, so the test can show that failed parses leave it unchanged.
    ReplyTree tree = treeOf(fixture("reply_sessions.xml"));
    const int nodesBefore = tree.nodeCount();

    const char *malformed[] = {
        "not xml at all",
        "<bql><ss><sn>A1",                        // truncated
        "<bql><ss></sn></ss></bql>",              // mismatched end tag
        "<bql></bql><bql></bql>",                 // two roots
        "<bql></bql>trailing",
        "<bql>&nbsp;</bql>",                      // undeclared entity
        "<bql a=1></bql>",                        // unquoted attribute
        "<!-- only a comment -->",                // no root element
        "<?xml version=\"1.0\"?>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><bql>\xFF\xFE</bql>", // not the UTF-8 it declares
        "<bql><ss><sn>A1<sid>A1</sid></sn></ss",  // cut inside the last tag
        // No DTD is read: an entity it declares is not defined.
        "<!DOCTYPE bql [<!ENTITY e \"ee\">]><bql>&e;</bql>",
    };
    // build runs only if a parse unexpectedly succeeds, so a wrong acceptance is reported twice:
    // by EXPECT_FALSE and by the node count at the end.
    for (const char *xml : malformed) {
        QString error;
        std::optional<ReplyDocument> d = ReplyDocument::parse(QByteArrayView(xml), &error);
        EXPECT_FALSE(d.has_value()) << xml;
        // Every refusal must also carry a non-empty error text.
        EXPECT_FALSE(error.isEmpty()) << xml;
        if (d)
            tree.build(std::move(*d));
    }
    EXPECT_EQ(tree.nodeCount(), nodesBefore);
    EXPECT_TRUE(tree.statusOfSession(u"A1").present);
}

// A cut-off reply never yields part of a tree, wherever the cut falls.
TEST(ReplyDocument, EveryTruncationOfAReplyFails)
{
    // Trimming makes the last byte the root's closing '>'. Without it, a cut that drops only
    // trailing white space would leave a complete reply that rightly parses.
    const QByteArray whole = fixture("reply_sessions.xml").trimmed();
    ASSERT_TRUE(ReplyDocument::parse(whole).has_value());
    // Length 0 is skipped: empty input is a valid single-root document, as the EmptyReply test
    // shows.
    for (qsizetype length = 1; length < whole.size(); ++length) {
        ASSERT_FALSE(ReplyDocument::parse(QByteArrayView(whole).first(length)).has_value())
            << "cut after " << length << " bytes: " << whole.first(length).toStdString();
    }
}

namespace {

QByteArray nested(int levels)
{
    // Builds levels nested <e> elements around the text "deep"; nested(2) is "<e><e>deep</e></e>".
    QByteArray xml;
    for (int i = 0; i < levels; ++i)
        xml += "<e>";
    xml += "deep";
    for (int i = 0; i < levels; ++i)
        xml += "</e>";
    return xml;
}

} // namespace

TEST(ReplyDocument, NestingBeyondTheLimitIsRefused)
{
    // MaxDepth elements are allowed. The innermost one sits at level MaxDepth - 1 because the root
    // is at level 0.
    const std::optional<ReplyDocument> atLimit = ReplyDocument::parse(nested(ReplyDocument::MaxDepth));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->level(atLimit->nodeCount() - 1), ReplyDocument::MaxDepth - 1);
    EXPECT_EQ(atLimit->text(atLimit->nodeCount() - 1), u"deep");

    // One level over the limit and a very deep input are both refused, and the message must name
    // the figure 64.
    for (int levels : {ReplyDocument::MaxDepth + 1, 200000}) {
        QString error;
        EXPECT_FALSE(ReplyDocument::parse(nested(levels), &error).has_value()) << levels;
        EXPECT_TRUE(error.contains(QStringLiteral("deeper than 64 levels"))) << error.toStdString();
    }
}

// A reply of a few compressed bytes can hold millions of tiny elements: the
// count is capped. The cap is lowered here so the case stays small; the
// program's own parse uses MaxElements.
TEST(ReplyDocument, ElementsBeyondTheCapAreRefused)
{
    // Pins the program's cap at compile time, so this test's comment about MaxElements cannot
    // drift from the constant.
    static_assert(ReplyDocument::MaxElements == 4000000);
    // Counts the root, so flat(n) holds exactly n elements; flat(3) is "<bql><a/><a/></bql>".
    const auto flat = [](int elements) {
        QByteArray xml = "<bql>";
        for (int i = 1; i < elements; ++i)
            xml += "<a/>";
        return xml + "</bql>";
    };
    constexpr int Cap = 1000;
    // The parse overload that takes an element cap. At exactly the cap, the document is accepted.
    const std::optional<ReplyDocument> atCap = ReplyDocument::parse(flat(Cap), Cap);
    ASSERT_TRUE(atCap.has_value());
    EXPECT_EQ(atCap->nodeCount(), Cap);

    for (const int elements : {Cap + 1, 20 * Cap}) {
        // ParseError carries the message and tooLarge, which tells refusals over a cap apart from
        // malformed input.
        ReplyDocument::ParseError error;
        EXPECT_FALSE(ReplyDocument::parse(flat(elements), Cap, &error).has_value()) << elements;
        EXPECT_TRUE(error.text.contains(QStringLiteral("more than 1,000 elements"))) << error.text.toStdString();
        EXPECT_TRUE(error.tooLarge) << "a reply over the cap is too large, not malformed";
    }
    // A malformed reply is not too large.
    ReplyDocument::ParseError malformed;
    // A mismatched end tag is refused with tooLarge left false.
    EXPECT_FALSE(ReplyDocument::parse(QByteArray("<bql><a></bql>"), Cap, &malformed).has_value());
    EXPECT_FALSE(malformed.tooLarge);
    // Nested ones count alike.
    QString error;
    // a, b and two c make four elements against a cap of 3: nested elements count the same as
    // siblings.
    EXPECT_FALSE(ReplyDocument::parse("<a><b><c/><c/></b></a>", 3, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("more than 3 elements"))) << error.toStdString();
}

// Element names are the service's to choose. Their number is capped (the
// names every document knows count towards it); up to the cap, distinct
// names that share their first eight bytes and their length are each read
// as themselves, in time that grows with their number, not with its square.
TEST(ReplyDocument, ManyDistinctNames)
{
    // Pins the name cap the error message below relies on.
    static_assert(ReplyDocument::MaxNames == 65536);
    // Names every document knows count toward MaxNames. The test takes ReplyName::Other's
    // underlying value as that count, so AtCap is the number of new names that still fit.
    constexpr int AtCap = ReplyDocument::MaxNames - int(ReplyName::Other);
    // Eight 'a' bytes plus a seven-digit zero-padded index. Every name has the same first eight
    // bytes and the same length, 15; nameOf(42) is "aaaaaaaa0000042".
    const auto nameOf = [](int i) { return QByteArray("aaaaaaaa") + QByteArray::number(i).rightJustified(7, '0'); };
    // A root with one empty child per distinct name.
    const auto reply = [&](int names) {
        QByteArray xml = "<bql>";
        for (int i = 0; i < names; ++i)
            xml += "<" + nameOf(i) + "/>";
        return xml + "</bql>";
    };

    ReplyDocument::ParseError error;
    const std::optional<ReplyDocument> d = ReplyDocument::parse(reply(AtCap), ReplyDocument::MaxElements, &error);
    ASSERT_TRUE(d.has_value()) << error.text.toStdString();
    // One node per name plus the root.
    ASSERT_EQ(d->nodeCount(), AtCap + 1);
    for (int i = 0; i < AtCap; ++i)
        ASSERT_EQ(d->name(i + 1), QString::fromLatin1(nameOf(i))) << i;

    // One name over the cap, and twice the cap, are both refused as too large.
    for (const int names : {AtCap + 1, 2 * AtCap}) {
        ReplyDocument::ParseError over;
        EXPECT_FALSE(ReplyDocument::parse(reply(names), ReplyDocument::MaxElements, &over).has_value()) << names;
        EXPECT_TRUE(over.text.contains(QStringLiteral("more than 65,536 different names"))) << over.text.toStdString();
        EXPECT_TRUE(over.tooLarge) << "a reply over the cap is too large, not malformed";
    }
}

// A busy site's reply (9,600 visitors with 50 pages each: more than two
// million elements) is within the caps, with room: it is read whole, as the
// poll's worker reads it.
TEST(ReplyDocument, ABusySitesReplyWithFiftyPagesAVisitorIsReadWhole)
{
    constexpr int Visitors = 9600;
    constexpr int Pages = 50;
    QByteArray xml = "<bql><ts>20261212100000</ts><ss>";
    // Reserves an estimate of about 60 bytes per visitor plus 56 per page, so the build avoids
    // repeated reallocation.
    xml.reserve(Visitors * (60 + Pages * 56));
    for (int v = 0; v < Visitors; ++v) {
        const QByteArray id = QByteArray::number(v);
        xml += "<sn>" + id + "<sid>" + id + "</sid><country>US</country><state>1</state><ts>1</ts><ip>1</ip>"
               "<firstrefer/><sessionrefer/><visits>1</visits><pages>";
        for (int p = 0; p < Pages; ++p)
            xml += "<page><url>u</url><timeon>0:10</timeon><ts>" + QByteArray::number(p) + "</ts></page>";
        xml += "</pages></sn>";
    }
    xml += "</ss></bql>";
    // 3 for bql, ts and ss; 10 per visitor (sn, sid, country, state, ts, ip, firstrefer,
    // sessionrefer, visits, pages); 4 per page (page, url, timeon, ts). That gives 3 + 9600 × 210
    // = 2,016,003.
    constexpr int Elements = 3 + Visitors * (10 + Pages * 4);
    // Half as much again, about 3,024,004, is still under the 4,000,000 cap; this is the room the
    // comment above claims.
    static_assert(Elements > 2000000 && Elements * 3 / 2 < ReplyDocument::MaxElements);

    // Compresses the reply and reads it back through the worker's own path, applying the program's
    // caps.
    const PollReply reply = readPollReply(DeflateReply(xml));
    ASSERT_TRUE(reply.document) << reply.errorText.toStdString();
    const ReplyDocument &d = *reply.document;
    EXPECT_EQ(d.nodeCount(), Elements);
    // Root child 0 is ts and child 1 is ss; back() is the last visitor's "sn", whose text is 9599.
    const int lastSession = d.children(d.children(0)[1]).back();
    EXPECT_EQ(d.text(lastSession), QStringLiteral("9599"));
    // The document itself can give the status of a session element without a ReplyTree.
    EXPECT_TRUE(d.statusOfSessionElement(lastSession).present);
}

TEST(ReplyTree, BuildReplacesTheWholeTree)
{
    ReplyTree tree = treeOf(fixture("reply_sessions.xml"));
    ASSERT_TRUE(tree.statusOfSession(u"A1").present);
    // A second build discards everything from the first, so A1 no longer answers.
    tree.build(parsed("<bql><ss><sn>N1<sid>N1</sid><chat/></sn></ss></bql>"));
    EXPECT_EQ(tree.statusOfSession(u"A1"), SessionStatus{});
    EXPECT_EQ(tree.statusOfSession(u"N1"), (SessionStatus{true, false, true}));
    // bql, ss, sn, sid and chat: five nodes, none left over from the fixture.
    EXPECT_EQ(tree.nodeCount(), 5);
}

TEST(ReplyTree, RootNameIsNotTested)
{
    // The root here is "error", yet the session is found: only the "ss" and "sn" levels below the
    // root are checked.
    const ReplyTree tree = treeOf("<error><ss><sn>X<sid>X</sid><request>1</request></sn></ss></error>");
    EXPECT_EQ(tree.statusOfSession(u"X"), (SessionStatus{true, true, false}));
}

namespace {

// A random document over the names and texts the lookup cares about, plus
// decoys, nested up to six levels.
void randomElement(std::mt19937 &random, int level, QByteArray &xml)
{
    // "x" and "SN" are decoys: an unknown name, and "sn" in another letter case.
    static const char *names[] = {"bql", "ss", "sn", "sid", "request", "chat", "x", "SN"};
    static const char *texts[] = {"", "a", "A", "b", " a ", "c", "\n  b\n"};
    // At levels 1 and 2, two times in three the name the lookup needs ("ss", then "sn") is chosen;
    // otherwise any name is, so real and near-miss session shapes are both common.
    const char *name = level == 1 && random() % 3 != 0 ? "ss"
                       : level == 2 && random() % 3 != 0 ? "sn"
                                                         : names[random() % std::size(names)];
    xml += '<';
    xml += name;
    xml += '>';
    // Half the elements get text, including empty text and texts with white space to trim.
    if (random() % 2)
        xml += texts[random() % std::size(texts)];
    // No children at level 5 or deeper, so levels run 0 to 5; every other element gets 0 to 4
    // children.
    const int children = level >= 5 ? 0 : int(random() % 5);
    for (int i = 0; i < children; ++i)
        randomElement(random, level + 1, xml);
    xml += "</";
    xml += name;
    xml += '>';
}

} // namespace

TEST(ReplyTree, HashedStatusMatchesTheWalkOnRandomDocuments)
{
    // A fixed seed makes every round, and any failure message, repeat from run to run.
    std::mt19937 random(1103);
    // The empty id, letter case, and " a " (which never matches trimmed text) are all looked up.
    const QStringList ids{"", "a", "A", "b", "c", " a ", "z"};
    for (int round = 0; round < 200; ++round) {
        QByteArray xml;
        randomElement(random, 0, xml);
        ReplyTree tree = treeOf(xml);
        const ReplyDocument &d = tree.document();
        for (const QString &id : ids) {
            ASSERT_EQ(tree.statusOfSession(id), walkForStatus(d, id))
                << "round " << round << ", id '" << id.toStdString() << "' in " << xml.toStdString();
        }
        // Each session element carries the status of the id it names.
        for (int i = 0; i < d.nodeCount(); ++i) {
            // The same session-element rule as the walk: level 2, named "sn", with an "ss" parent.
            const bool sessionElement = d.level(i) == 2 && d.name(i) == u"sn" && d.name(d.parent(i)) == u"ss";
            // A session element carries the status of the id in its own text; every other element
            // carries an empty status.
            const SessionStatus expected = sessionElement ? walkForStatus(d, d.text(i)) : SessionStatus{};
            ASSERT_EQ(d.statusOfSessionElement(i), expected) << "round " << round << ", node " << i;
        }
        // Once the document is let go, the statuses stay.
        std::vector<SessionStatus> before;
        for (const QString &id : ids)
            before.push_back(tree.statusOfSession(id));
        // Releasing the document drops the nodes down to the single root. The lookups after it
        // must still give the earlier answers, so the tree keeps its statuses apart from the
        // document.
        tree.releaseDocument();
        EXPECT_EQ(tree.nodeCount(), 1);
        for (qsizetype i = 0; i < ids.size(); ++i)
            ASSERT_EQ(tree.statusOfSession(ids[i]), before[std::size_t(i)]);
    }
}

namespace {

// What QXmlStreamReader makes of the same bytes, each element's own
// character data trimmed, under the same caps: the reading the reply
// document must agree with. Nothing when it refuses the bytes.
struct ReferenceNode
{
    QString name;
    QString text;
    // Same meaning as ReplyDocument's level and parent: depth from the root, and the index of the
    // enclosing element, or -1.
    int level;
    int parent;
};

std::optional<std::vector<ReferenceNode>> referenceParse(QByteArrayView bytes, int maxElements)
{
    const QByteArray copy = bytes.toByteArray();
    // An empty or white-space-only reply counts as a single unnamed root, as in the EmptyReply
    // test. QByteArray::trimmed also strips \v and \f, which XML does not count as white space, so
    // inputs holding them still go to the reader.
    if (copy.trimmed().isEmpty() && !copy.contains('\v') && !copy.contains('\f'))
        return std::vector<ReferenceNode>{{QString(), QString(), 0, -1}};
    QXmlStreamReader reader(copy);
    // Without namespace processing, qualifiedName keeps "p:r" whole, as the reply document does.
    reader.setNamespaceProcessing(false);
    std::vector<ReferenceNode> nodes;
    std::vector<int> open;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Checked before the push: a start tag that would open level MaxDepth, or add element
            // maxElements + 1, refuses the whole input.
            if (open.size() >= std::size_t(ReplyDocument::MaxDepth) || nodes.size() >= std::size_t(maxElements))
                return std::nullopt;
            // The level is the number of elements still open, and the parent is the innermost of
            // them.
            nodes.push_back({reader.qualifiedName().toString(), QString(), int(open.size()),
                             open.empty() ? -1 : open.back()});
            open.push_back(int(nodes.size()) - 1);
        } else if (token == QXmlStreamReader::EndElement) {
            // Trimming happens at the end tag, after every run of the element's own text has been
            // appended, so text on both sides of children is joined first.
            QString &text = nodes[std::size_t(open.back())].text;
            // Only the four XML white-space characters are trimmed, matching the reply document's
            // rule.
            const auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
            while (!text.isEmpty() && space(text.front()))
                text.remove(0, 1);
            while (!text.isEmpty() && space(text.back()))
                text.chop(1);
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty()) {
            nodes[std::size_t(open.back())].text += reader.text();
        }
    }
    // A reader error, or input with no element at all, counts as refused.
    if (reader.hasError() || nodes.empty())
        return std::nullopt;
    return nodes;
}

std::string describe(const std::optional<std::vector<ReferenceNode>> &nodes)
{
    // Refused input is shown as "refused"; otherwise as level:name='text' for each node.
    if (!nodes)
        return "refused";
    std::string out;
    for (const ReferenceNode &node : *nodes)
        out += std::to_string(node.level) + ":" + node.name.toStdString() + "='" + node.text.toStdString() + "' ";
    return out;
}

// A null document stands for a refused reply, matching referenceParse's nullopt.
std::optional<std::vector<ReferenceNode>> nodesOf(const ReplyDocument *document)
{
    if (!document)
        return std::nullopt;
    std::vector<ReferenceNode> nodes;
    for (int i = 0; i < document->nodeCount(); ++i)
        nodes.push_back({document->name(i), document->text(i), document->level(i), document->parent(i)});
    return nodes;
}

bool sameNodes(const std::optional<std::vector<ReferenceNode>> &a, const std::optional<std::vector<ReferenceNode>> &b)
{
    // Two refusals are equal. The four-iterator std::equal also fails when the node counts differ.
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return std::equal(a->begin(), a->end(), b->begin(), b->end(), [](const ReferenceNode &x, const ReferenceNode &y) {
        return x.name == y.name && x.text == y.text && x.level == y.level && x.parent == y.parent;
    });
}

QByteArray utf16WithMark(const QString &text, bool littleEndian)
{
    // Writes the byte order mark first, then splits each UTF-16 code unit into two bytes in the
    // chosen order; 'A' little-endian is 0x41 then 0x00.
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += littleEndian ? QByteArray{low, high} : QByteArray{high, low};
    }
    return bytes;
}

struct ReadingCase
{
    const char *name;
    QByteArray xml;
    // Only cases that lower this cap bypass the worker path; all others use the program's own cap.
    int maxElements = ReplyDocument::MaxElements;
};

std::vector<ReadingCase> readingCases()
{
    QByteArray deep;
    QByteArray tooDeep;
    // deep opens exactly MaxDepth levels, and tooDeep one more; closing always holds MaxDepth end
    // tags.
    for (int i = 0; i < ReplyDocument::MaxDepth; ++i)
        deep += "<e>";
    tooDeep = "<e>" + deep;
    QByteArray closing;
    for (int i = 0; i < ReplyDocument::MaxDepth; ++i)
        closing += "</e>";
    QByteArray flat = "<bql>";
    // bql plus 49 children is 50 elements, accepted with a cap of 50 and refused with a cap of 49.
    for (int i = 0; i < 49; ++i)
        flat += "<a>" + QByteArray::number(i) + "</a>";
    flat += "</bql>";
    // Expected outcomes are not written here; each case is judged by what the reference reading
    // makes of the same bytes.
    return {
        {"the sessions fixture", fixture("reply_sessions.xml")},
        {"a reply as the service sends it",
         "<?xml version=\"1.0\"?>\n<bql><ts>20261212090000</ts><setstatus>1</setstatus><ss><sn>ab12<sid>ab12</sid>"
         "<ip>198.51.100.7</ip><firstrefer>http%3A%2F%2Fwww.google.com%2F</firstrefer><pages><page><url>x%2Fy</url>"
         "<timeon>0:12</timeon><ts>20261212085959</ts></page></pages></sn></ss></bql>"},
        {"text around children", "<r> a <c>x</c> b <d/>\tc </r>"},
        {"white space between two children", "<r>x<c/> <d/>y</r>"},
        {"only white space around children", "<r>\n  <c> </c>\n  <d>\n</d>\n</r>"},
        {"references", "<r>&lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#x1F600; &#9;x&#13;</r>"},
        {"CDATA between runs", "<r>a<![CDATA[ <b>&amp; ]]>c<![CDATA[]]]]><![CDATA[>]]></r>"},
        {"line ends", "<r>a\r\nb\rc\n<c><![CDATA[d\r\ne]]></c></r>"},
        {"attributes", "<r a=\"1\" b='&lt;&#65;'><c d=\"x\"/>t</r>"},
        {"comments and instructions", "<!--a--><?pi x?><r><!-- c -->t<?q y?>u</r><!--z-->"},
        {"a declaration that names the encoding", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xC0\xE1</r>"},
        {"a declaration that names ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>"},
        {"a declaration with everything", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r/>"},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF<r>\xD0\x90</r>"},
        {"UTF-16, little-endian", utf16WithMark(QStringLiteral("<r>\u0416\u00e9</r>"), true)},
        {"UTF-16, big-endian", utf16WithMark(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>x</r>"), false)},
        {"a DTD", "<!DOCTYPE r [<!ELEMENT r ANY>]><r>t</r>"},
        {"prefixed names", "<p:r xmlns:p=\"u\"><p:c>t</p:c></p:r>"},
        {"non-ASCII names", "<\xD0\xB8\xD0\xBC\xD1\x8F>t</\xD0\xB8\xD0\xBC\xD1\x8F>"},
        {"nothing at all", ""},
        {"only white space", " \r\n\t"},
        {"as deep as allowed", deep + "d" + closing},
        {"as many elements as allowed", flat, 50},
        // refused
        {"one element too deep", tooDeep + "d</e>" + closing},
        {"one element too many", flat, 49},
        {"an end tag that does not match", "<r><c></r></c>"},
        {"cut short", "<r><c>t</c>"},
        {"two roots", "<r/><s/>"},
        {"text after the root", "<r/>t"},
        {"text before the root", "t<r/>"},
        {"an undefined entity", "<r>&nbsp;</r>"},
        {"a lone ampersand", "<r>a & b</r>"},
        {"a reference without its semicolon", "<r>&amp</r>"},
        {"the character number 0", "<r>&#0;</r>"},
        {"a surrogate's number", "<r>&#xD800;</r>"},
        {"a control character's number", "<r>&#1;</r>"},
        {"a control character", "<r>a\x01b</r>"},
        {"a NUL byte", QByteArray("<r>a\0b</r>", 10)},
        {"U+FFFE", "<r>\xEF\xBF\xBE</r>"},
        {"]]> in text", "<r>a]]>b</r>"},
        {"< in an attribute", "<r a=\"<\"/>"},
        {"an undefined entity in an attribute", "<r a=\"&x;\"/>"},
        {"an attribute twice", "<r a=\"1\" a=\"2\"/>"},
        {"an attribute without quotes", "<r a=1/>"},
        {"a declaration after white space", " <?xml version=\"1.0\"?><r/>"},
        {"a declaration inside", "<r><?xml version=\"1.0\"?></r>"},
        {"an instruction named XML", "<r><?XmL x?></r>"},
        {"a declaration without its version", "<?xml encoding=\"UTF-8\"?><r/>"},
        {"a declaration of another version", "<?xml version=\"1.1\"?><r/>"},
        {"a declaration with a stray name", "<?xml version=\"1.0\" encodng=\"UTF-8\"?><r/>"},
        {"a declaration out of order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>"},
        {"a declaration standing neither alone nor not", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>"},
        {"-- inside a comment", "<r><!-- a -- b --></r>"},
        {"a comment ending in -", "<r><!-- a ---></r>"},
        {"declared UTF-8 that is not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC0</r>"},
        {"an encoding nobody knows", "<?xml version=\"1.0\" encoding=\"x-none\"?><r/>"},
        {"no element", "<!-- c -->"},
        {"an overlong UTF-8 form", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xC0\x80</r>"},
    };
}

} // namespace

// The worker reads a reply into a document as the reference parser reads the
// same bytes, or refuses it as the reference does: the same nodes, names,
// texts, levels and parents.
TEST(ReplyDocument, WorkerDocumentMatchesAReferenceReading)
{
    for (const ReadingCase &c : readingCases()) {
        SCOPED_TRACE(c.name);
        // The expected reading, or nullopt for a refusal, under the same element cap.
        const std::optional<std::vector<ReferenceNode>> expected = referenceParse(c.xml, c.maxElements);
        std::shared_ptr<const ReplyDocument> document;
        // readPollReply applies the program's own cap, so only cases at that cap can go through
        // it; lower caps call the capped parse directly.
        if (c.maxElements == ReplyDocument::MaxElements) {
            // Exactly what the poll's worker does with the body it received.
            const PollReply reply = readPollReply(DeflateReply(c.xml));
            // The round trip through DeflateReply must always inflate, so any refusal comes from
            // reading the XML.
            ASSERT_TRUE(reply.inflated);
            // A reply has a document exactly when it has no error text.
            EXPECT_EQ(reply.document == nullptr, !reply.errorText.isEmpty());
            document = reply.document;
        } else {
            std::optional<ReplyDocument> parsed = ReplyDocument::parse(c.xml, c.maxElements);
            // Wrapped the same way the worker's reply holds its document, so both paths feed
            // nodesOf alike.
            if (parsed)
                document = std::make_shared<const ReplyDocument>(std::move(*parsed));
        }
        const std::optional<std::vector<ReferenceNode>> actual = nodesOf(document.get());
        EXPECT_TRUE(sameNodes(actual, expected)) << "read:      " << describe(actual) << "\nreference: "
                                                 << describe(expected);
    }
}

namespace {

struct EncodingCase
{
    const char *name;
    QByteArray xml;
    // nullopt means the reply must be refused; otherwise, the root's expected text.
    std::optional<QString> text; // the root's text; nothing: refused
};

} // namespace

// A reply that declares no encoding and is not UTF-8 is in the service's
// code page; a declared encoding or a byte order mark is honoured.
TEST(ReplyDocument, EncodingOfTheReply)
{
    // Undeclared bytes that are not valid UTF-8 are read in the code page. A declared encoding
    // wins even over bytes that would be valid UTF-8. Declared UTF-8, or a UTF-8 mark, on bytes
    // that are not UTF-8 is refused rather than reread in the code page.
    const EncodingCase cases[] = {
        {"UTF-8, undeclared", "<r>\xD0\x96\xC3\xA9</r>", QStringLiteral("\u0416\u00e9")},
        {"Windows-1251, undeclared", "<r>\xC6\xE8\xE2\xEE \xB9\xFF</r>", QStringLiteral("\u0416\u0438\u0432\u043e \u2116\u044f")},
        {"Windows-1251 in names too", "<\xC6>x</\xC6>", QStringLiteral("x")},
        {"declared Windows-1251 that would be valid UTF-8", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xD0\x96</r>",
         QStringLiteral("\u0420\u2013")},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC6</r>", QStringLiteral("\u00c6")},
        {"declared UTF-8 that is not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC6</r>", std::nullopt},
        {"a UTF-8 mark on what is not", "\xEF\xBB\xBF<r>\xC6</r>", std::nullopt},
        {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?><r>a</r>", std::nullopt},
        {"Windows-1251, undeclared, malformed", "<r>\xC6</x>", std::nullopt},
        {"Windows-1251, undeclared, a control character", "<r>\xC6\x02</r>", std::nullopt},
    };
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<ReplyDocument> document = ReplyDocument::parse(c.xml, &error);
        // Acceptance must match the case. On refusal, the error text must not be empty.
        ASSERT_EQ(document.has_value(), c.text.has_value()) << error.toStdString();
        if (document)
            EXPECT_EQ(document->text(0), *c.text);
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

// An element's content hash tells whether reading it again could give
// anything else: it follows every name, text and nesting inside it, and
// nothing that reading ignores.
TEST(ReplyDocument, ContentHashFollowsWhatReadingSees)
{
    // The reply is ts then ss, so children(0)[1] is ss and back() is the session element after any
    // `before` elements.
    const auto sessionHash = [](const QByteArray &sessionElement, const QByteArray &before = {}) {
        const ReplyDocument d = parsed("<bql><ts>1</ts><ss>" + before + sessionElement + "</ss></bql>");
        const int sn = d.children(d.children(0)[1]).back();
        // A zero hash counts as a failure in every case.
        EXPECT_NE(d.contentHash(sn), 0u);
        return d.contentHash(sn);
    };
    const QByteArray element = "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url><ts>1</ts></page></pages></sn>";
    // The hash the cases below are compared against, in equal and unequal checks.
    const quint64 hash = sessionHash(element);

    // Elsewhere in another reply, with names met in another order: the same.
    EXPECT_EQ(sessionHash(element, "<sn>B<pages/><ip>x</ip><sid>B</sid></sn>"), hash);
    // Neither white space that is trimmed, attributes, comments nor references change it.
    EXPECT_EQ(sessionHash("<sn a=\"1\">\n A <sid>&#65;</sid><!-- c --><ip>1.2.3.4 </ip><pages><page>"
                          "<url><![CDATA[u]]></url><ts>1</ts></page></pages></sn>"),
              hash);

    // Each entry differs from element in one thing only: session text, ip text, ts text, an extra
    // page, ts moved up a level, children swapped, name case, text moved between siblings, an
    // extra child, or text split across levels ("1.2.3." and "4"). The hash must therefore tell
    // where text lies, not just which characters appear.
    const QByteArray changed[] = {
        "<sn>B<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url><ts>1</ts></page></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.5</ip><pages><page><url>u</url><ts>1</ts></page></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url><ts>2</ts></page></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url><ts>1</ts></page><page/></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url></page><ts>1</ts></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><ts>1</ts><url>u</url></page></pages></sn>",
        "<sn>A<sid>A</sid><IP>1.2.3.4</IP><pages><page><url>u</url><ts>1</ts></page></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u1</url><ts/></page></pages></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.4</ip><pages><page><url>u</url><ts>1</ts></page></pages><chat/></sn>",
        "<sn>A<sid>A</sid><ip>1.2.3.</ip><pages>4<page><url>u</url><ts>1</ts></page></pages></sn>",
    };
    for (const QByteArray &other : changed)
        EXPECT_NE(sessionHash(other), hash) << other.toStdString();
}

// pugixml holds the whole reply before the caps are checked: its memory is
// capped as well, so that a few compressed bytes of attributes cannot take
// gigabytes.
TEST(ReplyDocument, ParserMemoryIsBounded)
{
    // A single element with 100,000 attributes: element count alone would pass any cap of at least
    // 1.
    QByteArray attributes = "<r";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=''";
    attributes += "/>";
    QString error;
    EXPECT_FALSE(ReplyDocument::parse(attributes, 10, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("more than 10 elements"))) << error.toStdString();
    EXPECT_TRUE(ReplyDocument::parse(attributes, ReplyDocument::MaxElements, &error).has_value())
        << error.toStdString();
}
