#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

// A parsed poll reply: one node per XML element, stored flat in document
// order (each element before its children, children in document order).
// Node 0 is the root element, at level 0. A node's text is the element's own
// character data (not its descendants'), with XML white space (blank, tab,
// CR, LF) trimmed from both ends; entities and CDATA arrive decoded.
// Attributes, comments, processing instructions and DTDs are ignored.
// The document is immutable once built.
class ReplyDocument
{
public:
    // Deepest nesting accepted: levels 0 to MaxDepth - 1. A hostile reply
    // must not make the program build without bound.
    static constexpr int MaxDepth = 64;
    static constexpr int RootIndex = 0;

    // The document of an empty reply: a root without a name and nothing else.
    ReplyDocument();

    // The whole reply, or nothing with a reason in *error when it is not
    // well-formed XML, nests too deep or holds too many elements (never a
    // partial tree). No bytes, or only white space, give the empty document.
    static std::optional<ReplyDocument> parse(QByteArrayView bytes, QString *error = nullptr);
    // Most elements accepted: a reply of a few compressed bytes can hold
    // millions of tiny elements, and each costs a node.
    static constexpr int MaxElements = 2000000;
    // The same with another cap on the elements (tests use a small one).
    static std::optional<ReplyDocument> parse(QByteArrayView bytes, int maxElements, QString *error = nullptr);

    int nodeCount() const { return static_cast<int>(m_nodes.size()); }
    // Bad node indexes raise std::out_of_range.
    // Element names are shared: equal names are one string.
    const QString &name(int node) const { return m_names.at(m_nodes.at(node).name); }
    const QString &text(int node) const { return m_nodes.at(node).text; }
    int level(int node) const { return m_nodes.at(node).level; }
    // -1 for the root.
    int parent(int node) const { return m_nodes.at(node).parent; }
    // Indexes of the node's children, in document order.
    std::span<const int> children(int node) const;

private:
    struct Node
    {
        QString text;
        int name = 0; // into m_names; 0 is the empty name
        int level = 0;
        int parent = -1;
        int firstChild = 0; // into m_childIndexes
        int childCount = 0;
    };

    void indexChildren();

    std::vector<Node> m_nodes;
    QStringList m_names;
    std::vector<int> m_childIndexes;
};

// What the current reply says about one session.
struct SessionStatus
{
    bool present = false;
    bool hasRequest = false;
    bool hasChat = false;

    bool operator==(const SessionStatus &) const = default;
};

// The last reply that the poll applied. It answers GetSessionStatus until the
// next reply replaces it whole.
class ReplyTree
{
public:
    // Holds the empty document until the first build.
    ReplyTree();

    void BuildReplyTree(ReplyDocument &&document);

    const ReplyDocument &document() const { return m_document; }
    int nodeCount() const { return m_document.nodeCount(); }

    // present: a level-3 "sid" under "sn" under "ss" whose own text is `id`;
    // hasRequest / hasChat: a level-3 "request" / "chat" under "sn" under "ss"
    // whose "sn" text is `id`. Exact, case-sensitive; the root's name is not
    // tested. Answered from an index made when the tree is built.
    SessionStatus GetSessionStatus(QStringView id) const;

private:
    ReplyDocument m_document;
    QHash<QString, SessionStatus> m_statusById;
};
