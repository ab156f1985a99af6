#include "core/reply_tree.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(BQ_TEST_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read fixture " << name;
    return file.readAll();
}

ReplyDocument parsed(QByteArrayView xml)
{
    QString error;
    std::optional<ReplyDocument> document = ReplyDocument::parse(xml, &error);
    if (!document) {
        ADD_FAILURE() << "parse failed: " << error.toStdString();
        return ReplyDocument();
    }
    return std::move(*document);
}

ReplyTree treeOf(QByteArrayView xml)
{
    ReplyTree tree;
    tree.BuildReplyTree(parsed(xml));
    return tree;
}

// The lookup written out as the walk it replaces: every node from the last
// to the first, without stopping at a match.
SessionStatus walkForStatus(const ReplyDocument &d, const QString &id)
{
    SessionStatus status;
    for (int i = d.nodeCount() - 1; i >= 0; --i) {
        if (d.level(i) != 3)
            continue;
        const int parent = d.parent(i);
        const int grandparent = d.parent(parent);
        if (d.name(parent) != u"sn" || d.name(grandparent) != u"ss")
            continue;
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
    for (int child : d.children(node))
        names << d.name(child);
    return names;
}

std::string describe(SessionStatus s)
{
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
    const ReplyTree tree = treeOf(fixture("reply_sessions.xml"));
    const StatusCase &c = GetParam();
    const QString id = QString::fromUtf8(c.id);
    const SessionStatus expected{c.present, c.hasRequest, c.hasChat};
    const SessionStatus actual = tree.GetSessionStatus(id);
    EXPECT_EQ(actual, expected) << "id '" << c.id << "': got " << describe(actual);
    EXPECT_EQ(actual, walkForStatus(tree.document(), id)) << "id '" << c.id << "'";
}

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
    EXPECT_EQ(d.text(3), u"s1");
    EXPECT_EQ(d.text(8), u"s2");
    EXPECT_TRUE(d.text(0).isEmpty());
    // Names are interned: both "sn" nodes share one string.
    EXPECT_EQ(d.name(3).constData(), d.name(8).constData());
    EXPECT_THROW(d.name(d.nodeCount()), std::out_of_range);
}

TEST(ReplyDocument, ElementWithTextAndChildrenKeepsBoth)
{
    const ReplyDocument d = parsed(fixture("reply_sessions.xml"));
    int firstSession = -1;
    for (int i = 0; i < d.nodeCount() && firstSession < 0; ++i) {
        if (d.name(i) == u"sn")
            firstSession = i;
    }
    ASSERT_GE(firstSession, 0);
    EXPECT_EQ(d.text(firstSession), u"A1");
    EXPECT_EQ(childNames(d, firstSession), (QStringList{"sid", "country", "request", "chat"}));
    const int request = d.children(firstSession)[2];
    EXPECT_EQ(d.text(request), u"17");
    EXPECT_EQ(childNames(d, request), (QStringList{"id", "name"}));
}

namespace {

struct TextCase
{
    const char *name;
    const char *xml;
    const char16_t *rootText;
};

class ElementText : public testing::TestWithParam<TextCase>
{
};

} // namespace

TEST_P(ElementText, OwnCharacterDataDecodedAndTrimmed)
{
    const TextCase &c = GetParam();
    const ReplyDocument d = parsed(c.xml);
    EXPECT_EQ(d.text(0), QStringView(c.rootText)) << c.name;
}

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
        TextCase{"an internal entity of a DTD",
                 "<!DOCTYPE r [<!ENTITY e \"ee\">]><r>&e;</r>", u"ee"}));

TEST(ReplyDocument, NamespacePrefixesStayPartOfTheName)
{
    const ReplyTree tree = treeOf("<bql><ss><x:sn>A<sid>A</sid></x:sn></ss></bql>");
    EXPECT_EQ(tree.document().name(2), u"x:sn");
    EXPECT_FALSE(tree.GetSessionStatus(u"A").present);
}

TEST(ReplyDocument, EmptyReplyGivesAnUnnamedRootOnly)
{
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
        tree.BuildReplyTree(ReplyDocument(*d));
        EXPECT_EQ(tree.nodeCount(), 1);
        EXPECT_EQ(tree.GetSessionStatus(u""), SessionStatus{});
        EXPECT_EQ(tree.GetSessionStatus(u"A1"), SessionStatus{});
    }
    const ReplyTree fresh;
    EXPECT_EQ(fresh.nodeCount(), 1);
    EXPECT_EQ(fresh.GetSessionStatus(u""), SessionStatus{});
}

TEST(ReplyDocument, MalformedRepliesFailAndLeaveTheTreeAsItWas)
{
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
        "<bql>\xFF\xFE</bql>",                    // not UTF-8
        "<bql><ss><sn>A1<sid>A1</sid></sn></ss",  // cut inside the last tag
    };
    for (const char *xml : malformed) {
        QString error;
        std::optional<ReplyDocument> d = ReplyDocument::parse(QByteArrayView(xml), &error);
        EXPECT_FALSE(d.has_value()) << xml;
        EXPECT_FALSE(error.isEmpty()) << xml;
        if (d)
            tree.BuildReplyTree(std::move(*d));
    }
    EXPECT_EQ(tree.nodeCount(), nodesBefore);
    EXPECT_TRUE(tree.GetSessionStatus(u"A1").present);
}

// A cut-off reply never yields part of a tree, wherever the cut falls.
TEST(ReplyDocument, EveryTruncationOfAReplyFails)
{
    const QByteArray whole = fixture("reply_sessions.xml").trimmed();
    ASSERT_TRUE(ReplyDocument::parse(whole).has_value());
    for (qsizetype length = 1; length < whole.size(); ++length) {
        ASSERT_FALSE(ReplyDocument::parse(QByteArrayView(whole).first(length)).has_value())
            << "cut after " << length << " bytes: " << whole.first(length).toStdString();
    }
}

namespace {

QByteArray nested(int levels)
{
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
    const std::optional<ReplyDocument> atLimit = ReplyDocument::parse(nested(ReplyDocument::MaxDepth));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->level(atLimit->nodeCount() - 1), ReplyDocument::MaxDepth - 1);
    EXPECT_EQ(atLimit->text(atLimit->nodeCount() - 1), u"deep");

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
    static_assert(ReplyDocument::MaxElements == 2000000);
    const auto flat = [](int elements) {
        QByteArray xml = "<bql>";
        for (int i = 1; i < elements; ++i)
            xml += "<a/>";
        return xml + "</bql>";
    };
    constexpr int Cap = 1000;
    const std::optional<ReplyDocument> atCap = ReplyDocument::parse(flat(Cap), Cap);
    ASSERT_TRUE(atCap.has_value());
    EXPECT_EQ(atCap->nodeCount(), Cap);

    for (const int elements : {Cap + 1, 20 * Cap}) {
        QString error;
        EXPECT_FALSE(ReplyDocument::parse(flat(elements), Cap, &error).has_value()) << elements;
        EXPECT_TRUE(error.contains(QStringLiteral("more than 1,000 elements"))) << error.toStdString();
    }
    // Nested ones count alike.
    QString error;
    EXPECT_FALSE(ReplyDocument::parse("<a><b><c/><c/></b></a>", 3, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("more than 3 elements"))) << error.toStdString();
}

TEST(ReplyTree, BuildReplacesTheWholeTree)
{
    ReplyTree tree = treeOf(fixture("reply_sessions.xml"));
    ASSERT_TRUE(tree.GetSessionStatus(u"A1").present);
    tree.BuildReplyTree(parsed("<bql><ss><sn>N1<sid>N1</sid><chat/></sn></ss></bql>"));
    EXPECT_EQ(tree.GetSessionStatus(u"A1"), SessionStatus{});
    EXPECT_EQ(tree.GetSessionStatus(u"N1"), (SessionStatus{true, false, true}));
    EXPECT_EQ(tree.nodeCount(), 5);
}

TEST(ReplyTree, RootNameIsNotTested)
{
    const ReplyTree tree = treeOf("<error><ss><sn>X<sid>X</sid><request>1</request></sn></ss></error>");
    EXPECT_EQ(tree.GetSessionStatus(u"X"), (SessionStatus{true, true, false}));
}

namespace {

// A random document over the names and texts the lookup cares about, plus
// decoys, nested up to six levels.
void randomElement(std::mt19937 &random, int level, QByteArray &xml)
{
    static const char *names[] = {"bql", "ss", "sn", "sid", "request", "chat", "x", "SN"};
    static const char *texts[] = {"", "a", "A", "b", " a ", "c", "\n  b\n"};
    const char *name = level == 1 && random() % 3 != 0 ? "ss"
                       : level == 2 && random() % 3 != 0 ? "sn"
                                                         : names[random() % std::size(names)];
    xml += '<';
    xml += name;
    xml += '>';
    if (random() % 2)
        xml += texts[random() % std::size(texts)];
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
    std::mt19937 random(1103);
    const QStringList ids{"", "a", "A", "b", "c", " a ", "z"};
    for (int round = 0; round < 200; ++round) {
        QByteArray xml;
        randomElement(random, 0, xml);
        const ReplyTree tree = treeOf(xml);
        for (const QString &id : ids) {
            ASSERT_EQ(tree.GetSessionStatus(id), walkForStatus(tree.document(), id))
                << "round " << round << ", id '" << id.toStdString() << "' in " << xml.toStdString();
        }
    }
}
