#pragma once

#include "lookup_key.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <span>
#include <vector>

// What a reply says about one session.
struct SessionStatus
{
    bool present = false;
    bool hasRequest = false;
    bool hasChat = false;

    bool operator==(const SessionStatus &) const = default;
};

// present: a level-3 "sid" under "sn" under "ss" whose own text is the id;
// hasRequest / hasChat: a level-3 "request" / "chat" under "sn" under "ss"
// whose "sn" text is the id. Exact, case-sensitive; the root's name is not
// tested. Ids the reply does not name are absent.
//
// Kept from one reply to the next for every session the reply names, so it
// is compact: one table of digests and flags over one block of the ids.
// Copies share it.
class SessionStatusIndex
{
public:
    bool isEmpty() const { return !m_data; }
    SessionStatus value(QUtf8StringView id, quint64 digest) const;
    SessionStatus value(QStringView id) const;

private:
    friend class ReplyDocumentBuilder;
    struct Slot
    {
        quint64 digest = 0;
        quint32 offset = 0; // into ids
        quint32 length : 29 = 0;
        quint32 flags : 3 = 0; // SessionStatus as flags; 0: an empty slot
    };
    struct Data
    {
        std::vector<Slot> table; // a power of two of slots, at most half used
        QByteArray ids;
    };
    enum : quint8 { PresentFlag = 1, RequestFlag = 2, ChatFlag = 4 };
    std::shared_ptr<const Data> m_data;
};

// The element names the program reads. Every document knows them under
// these ids, so that reading a reply compares numbers, not names.
enum class ReplyName : quint16 {
    Unnamed, // the empty document's root
    Bql,
    Error,
    Ts,
    SetStatus,
    Ss,
    Sn,
    Sid,
    Country,
    State,
    Ip,
    FirstRefer,
    SessionRefer,
    Visits,
    Pages,
    Page,
    Url,
    TimeOn,
    Request,
    Id,
    Name,
    Email,
    Question,
    Chat,
    Authors,
    Author,
    Phrases,
    Phrase,
    Text,
    Ch,
    Ut,
    Other, // any name not listed above
};

// A parsed poll reply: one node per XML element, stored flat in document
// order (each element before its children, children in document order).
// Node 0 is the root element, at level 0. A node's text is the element's own
// character data (not its descendants'), with XML white space (blank, tab,
// CR, LF) trimmed from both ends; entities and CDATA arrive decoded.
// Attributes, comments, processing instructions and DTDs are ignored.
//
// The bytes are read as the XML declaration or a byte order mark says; with
// neither, as UTF-8 when they are valid UTF-8 and otherwise as Windows-1251,
// the service's code page.
//
// The document is immutable once built, so it can be built on one thread and
// read on another.
class ReplyDocument
{
public:
    // Deepest nesting accepted: levels 0 to MaxDepth - 1. A hostile reply
    // must not make the program build without bound.
    static constexpr int MaxDepth = 64;
    static constexpr int RootIndex = 0;

    // Why a reply could not be made into a document.
    struct ParseError
    {
        QString text;
        // Over one of the limits on size (elements, the parser's memory):
        // the reply is too large, not malformed.
        bool tooLarge = false;
    };

    // The document of an empty reply: a root without a name and nothing else.
    ReplyDocument();

    // The whole reply, or nothing with a reason in *error when it is not
    // well-formed XML, nests too deep or holds too many elements (never a
    // partial tree). No bytes, or only white space, give the empty document.
    static std::optional<ReplyDocument> parse(QByteArrayView bytes, QString *error = nullptr);
    // Most elements accepted: a reply of a few compressed bytes can hold
    // millions of tiny elements, and each costs a node. A busy site's reply
    // (10,000 visitors with 50 pages each: about 2,100,000 elements) stays
    // well below it.
    static constexpr int MaxElements = 4000000;
    // Most distinct element names a document holds, those every document
    // knows included: a reply uses some thirty, and each distinct name costs
    // a string and a slot in the name table.
    static constexpr int MaxNames = 65536;
    static_assert(MaxNames < (1 << 23)); // Node::name
    // The same with another cap on the elements (tests use a small one).
    static std::optional<ReplyDocument> parse(QByteArrayView bytes, int maxElements, QString *error = nullptr);
    // The same, reading the bytes in place where they allow it (no copy of
    // a reply of many megabytes): what the poll's worker does.
    static std::optional<ReplyDocument> parse(QByteArray &&bytes, int maxElements, ParseError *error);

    int nodeCount() const { return static_cast<int>(m_nodes.size()); }
    // Bad node indexes raise std::out_of_range.
    // Element names are shared: equal names are one string.
    const QString &name(int node) const { return m_names.at(m_nodes.at(node).name); }
    // The name as one of those the program reads; ReplyName::Other for any
    // other name.
    ReplyName knownName(int node) const
    {
        const quint32 id = m_nodes.at(node).name;
        return id < quint32(ReplyName::Other) ? ReplyName(id) : ReplyName::Other;
    }
    bool isNamed(int node, ReplyName name) const { return m_nodes.at(node).name == quint32(name); }
    // The texts stay in the reply's own bytes, as UTF-8 (the few made anew,
    // with references replaced, in a block beside them): textUtf8() shows a
    // text in place (valid while the document lives), text() makes a
    // QString of it.
    QString text(int node) const { return textUtf8(node).toString(); }
    QUtf8StringView textUtf8(int node) const
    {
        const Node &n = m_nodes.at(node);
        const char *base = n.textOffset < m_replySize ? m_reply.constData() + n.textOffset
                                                      : m_madeTexts.constData() + (n.textOffset - m_replySize);
        return QUtf8StringView(base, n.textLength);
    }
    // textDigest() of the node's text, made with the document.
    quint64 textHash(int node) const { return m_nodes.at(node).textHash; }
    int level(int node) const { return m_nodes.at(node).level; }
    // -1 for the root.
    int parent(int node) const { return m_nodes.at(node).parent; }
    // Indexes of the node's children, in document order.
    std::span<const int> children(int node) const;
    // A digest of the element and everything in it: the names and texts of
    // the element and its descendants, and how they nest. Two elements with
    // equal digests read alike. Never 0.
    quint64 contentHash(int node) const { return m_nodes.at(node).hash; }

    // The status of every session the reply names (see SessionStatusIndex),
    // made while the document is built.
    const SessionStatusIndex &sessionStatuses() const { return m_statusById; }
    // For an "sn" element under "ss": the status of the session its text
    // names, as sessionStatuses() gives it; all false for other elements.
    SessionStatus statusOfSessionElement(int node) const
    {
        const quint32 bits = m_nodes.at(node).status;
        return {(bits & PresentBit) != 0, (bits & RequestBit) != 0, (bits & ChatBit) != 0};
    }

private:
    friend class ReplyDocumentBuilder;

    enum : quint8 { PresentBit = 1, RequestBit = 2, ChatBit = 4 };

    struct Node
    {
        quint64 hash = 0;
        quint64 textHash = 0;
        int textOffset = 0; // into m_reply, or past its size into m_madeTexts
        int textLength = 0;
        int parent = -1;
        int firstChild = 0; // into m_childIndexes
        int childCount = 0;
        quint32 name : 23 = 0; // into m_names; 0 is the empty name
        quint32 level : 6 = 0;
        quint32 status : 3 = 0; // an "sn" element's SessionStatus, as bits
    };
    std::vector<Node> m_nodes;
    // The reply's bytes as parsed in place, which hold most texts, and the
    // texts that had to be made (references replaced, runs joined).
    QByteArray m_reply;
    int m_replySize = 0;
    QByteArray m_madeTexts;
    // The names of ReplyName first, under their ids.
    QStringList m_names;
    std::vector<int> m_childIndexes;
    SessionStatusIndex m_statusById;
};

// The reply the poll applies. While it is applied the whole document is at
// hand; afterwards only its status index is kept, which answers
// statusOfSession until the next reply replaces it.
class ReplyTree
{
public:
    // Holds the empty document until the first build.
    ReplyTree();

    void build(std::shared_ptr<const ReplyDocument> document);
    void build(ReplyDocument &&document);
    // Lets the document go once it has been applied; the status index stays.
    void releaseDocument();

    // The reply being applied; the empty document once it was released.
    const ReplyDocument &document() const { return *m_document; }
    int nodeCount() const { return m_document->nodeCount(); }

    // The flags of SessionStatusIndex for the id; all false for an id the
    // reply does not name. A hash lookup.
    SessionStatus statusOfSession(QStringView id) const;

private:
    std::shared_ptr<const ReplyDocument> m_document;
    SessionStatusIndex m_statusById;
};
