#include "reply_tree.h"

#include "lookup_key.h"
#include "text_utils.h"

#include "platform/codec.h"

#include <QLocale>
#include <QSet>
#include <QStringDecoder>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

bool isXmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool onlyXmlSpace(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return isXmlSpace(static_cast<unsigned char>(c)); });
}

std::string_view trimmedXmlSpace(std::string_view text)
{
    while (!text.empty() && isXmlSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

QString englishNumber(int value)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(value);
}

// ---------------------------------------------------------------- encoding

// Whether the bytes are well-formed UTF-8: no stray continuation bytes,
// overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

// The offset of the first character that XML allows nowhere in a document
// (a control character other than tab, LF and CR, U+FFFE or U+FFFF) in
// valid UTF-8; -1 when there is none.
qsizetype firstForbiddenCharacter(QByteArrayView utf8)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = begin + utf8.size();
    for (const auto *p = begin; p < end; ++p) {
        const unsigned char c = *p;
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r')
                return p - begin;
        } else if (c == 0xEF && end - p >= 3 && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {
            return p - begin;
        }
    }
    return -1;
}

// The encoding that an XML declaration at the very start names; empty when
// there is no declaration or it names none.
QByteArray declaredEncoding(QByteArrayView bytes)
{
    if (!bytes.startsWith("<?xml") || bytes.size() < 6 || !isXmlSpace(static_cast<unsigned char>(bytes[5])))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArrayView declaration = bytes.first(end);
    qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    at += 8;
    const auto skipSpace = [&] {
        while (at < declaration.size() && isXmlSpace(static_cast<unsigned char>(declaration[at])))
            ++at;
    };
    skipSpace();
    if (at >= declaration.size() || declaration[at] != '=')
        return {};
    ++at;
    skipSpace();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};
    const char quote = declaration[at++];
    const qsizetype close = declaration.indexOf(quote, at);
    if (close < 0)
        return {};
    return declaration.sliced(at, close - at).toByteArray();
}

bool namesUtf8(const QByteArray &encoding)
{
    const QByteArray lower = encoding.toLower();
    return lower == "utf-8" || lower == "utf8";
}

// The reply as UTF-8 bytes without a byte order mark, read as the section
// on encodings in the header says. False with a reason in *error.
bool readAsUtf8(QByteArrayView bytes, QByteArray &utf8, QString &error)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes, u'<');
    if (marked && *marked != QStringConverter::Utf8) {
        // UTF-16 or UTF-32, told by its byte order mark or its first character.
        QStringDecoder decoder(*marked);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            error = QStringLiteral("The reply is not valid %1").arg(QString::fromLatin1(QStringConverter::nameForEncoding(*marked)));
            return false;
        }
        utf8 = text.toUtf8();
        return true;
    }
    const bool byteOrderMark = marked.has_value();
    if (byteOrderMark)
        bytes = bytes.sliced(3);

    const QByteArray declared = byteOrderMark ? QByteArray() : declaredEncoding(bytes);
    if (!declared.isEmpty() && !namesUtf8(declared)) {
        QStringDecoder decoder(declared.constData());
        if (!decoder.isValid()) {
            error = QStringLiteral("The reply is in an encoding that is not known: %1").arg(QString::fromLatin1(declared));
            return false;
        }
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            error = QStringLiteral("The reply is not valid %1").arg(QString::fromLatin1(declared));
            return false;
        }
        utf8 = text.toUtf8();
        return true;
    }
    if (isValidUtf8(bytes)) {
        utf8 = bytes.toByteArray();
        return true;
    }
    if (byteOrderMark || !declared.isEmpty()) {
        error = QStringLiteral("The reply is not valid UTF-8");
        return false;
    }
    // Neither UTF-8 nor declared: the service's own code page.
    utf8 = Codec::fromLocal8(bytes).toUtf8();
    return true;
}

// ---------------------------------------------------------------- pugixml

// pugixml keeps the whole document in memory before it can be walked; the
// caps on elements and depth are checked on the walk. A budget on its
// memory bounds a hostile reply before that: millions of tiny elements,
// empty text runs or attributes in a few compressed bytes.
thread_local std::size_t t_parserBudget = 0; // 0: no budget on this thread
thread_local std::size_t t_parserUsed = 0;

struct alignas(std::max_align_t) AllocationHeader
{
    std::size_t size;
};

void *budgetedAllocate(std::size_t size)
{
    if (t_parserBudget != 0 && t_parserUsed + size > t_parserBudget)
        return nullptr; // pugixml then fails with "out of memory"
    auto *header = static_cast<AllocationHeader *>(std::malloc(sizeof(AllocationHeader) + size));
    if (!header)
        return nullptr;
    header->size = size;
    t_parserUsed += size;
    return header + 1;
}

void budgetedDeallocate(void *pointer)
{
    if (!pointer)
        return;
    AllocationHeader *header = static_cast<AllocationHeader *>(pointer) - 1;
    t_parserUsed -= std::min(t_parserUsed, header->size);
    std::free(header);
}

// Installed before main(), so that no memory pugixml hands out comes from
// anything else: the budget's functions free only what they allocated.
const bool parserAllocationInstalled = [] {
    pugi::set_memory_management_functions(budgetedAllocate, budgetedDeallocate);
    return true;
}();

class ParserBudget
{
public:
    explicit ParserBudget(std::size_t bytes)
    {
        Q_UNUSED(parserAllocationInstalled);
        t_parserBudget = bytes;
        t_parserUsed = 0;
    }
    ~ParserBudget() { t_parserBudget = 0; }
    ParserBudget(const ParserBudget &) = delete;
    ParserBudget &operator=(const ParserBudget &) = delete;
};

// Enough for any reply within the element cap (an element with its text
// runs costs a few hundred bytes of the parser's memory at most).
std::size_t parserBudgetFor(int maxElements)
{
    return std::size_t(1) << 20 | std::size_t(std::max(maxElements, 0)) * 256;
}

// Whether `name` is "xml" in any letter case: a name XML reserves.
bool reservedXmlName(std::string_view name)
{
    return name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l';
}

bool allowedCharacter(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
           || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

void appendUtf8(uint code, QByteArray &out)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The character a reference names ("amp", "#65", "#x41"), or nothing when
// XML does not define it: no DTD is read, so only the five predefined
// entities and character numbers of allowed characters exist.
std::optional<uint> referencedCharacter(std::string_view name)
{
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "amp")
        return '&';
    if (name == "apos")
        return '\'';
    if (name == "quot")
        return '"';
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    uint code = 0;
    for (const char c : digits) {
        const int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        code = code * (hex ? 16 : 10) + uint(digit);
    }
    if (!allowedCharacter(code))
        return std::nullopt;
    return code;
}

// Appends `raw` with its references replaced (to *out when given). False at
// a reference XML does not allow.
bool replaceReferences(std::string_view raw, QByteArray *out)
{
    std::size_t from = 0;
    while (true) {
        const std::size_t amp = raw.find('&', from);
        if (out)
            out->append(raw.data() + from, qsizetype((amp == std::string_view::npos ? raw.size() : amp) - from));
        if (amp == std::string_view::npos)
            return true;
        const std::size_t semicolon = raw.find(';', amp + 1);
        if (semicolon == std::string_view::npos)
            return false;
        const std::optional<uint> code = referencedCharacter(raw.substr(amp + 1, semicolon - amp - 1));
        if (!code)
            return false;
        if (out)
            appendUtf8(*code, *out);
        from = semicolon + 1;
    }
}

// Appends character data with its references replaced. False at a reference
// XML does not allow, or at a "]]>" (it may not stand in character data).
bool appendCharacterData(std::string_view raw, QByteArray &out)
{
    return raw.find("]]>") == std::string_view::npos && replaceReferences(raw, &out);
}

// An attribute value is not used, but must be well-formed all the same.
bool wellFormedAttributeValue(std::string_view value)
{
    return value.find('<') == std::string_view::npos && replaceReferences(value, nullptr);
}

bool wellFormedAttributes(const pugi::xml_node &element)
{
    if (!element.first_attribute())
        return true;
    int count = 0;
    for (const pugi::xml_attribute &attribute : element.attributes()) {
        if (!wellFormedAttributeValue(attribute.value()))
            return false;
        ++count;
    }
    if (count < 2)
        return true;
    // No name twice. Replies carry no attributes; a hostile one with very
    // many is checked through a hash.
    QSet<QByteArrayView> names;
    names.reserve(count);
    for (const pugi::xml_attribute &attribute : element.attributes()) {
        const QByteArrayView name(attribute.name());
        if (names.contains(name))
            return false;
        names.insert(name);
    }
    return true;
}

// version="1.0", then optionally an encoding and a standalone, in this
// order and nothing else.
bool wellFormedDeclaration(const pugi::xml_node &declaration)
{
    pugi::xml_attribute attribute = declaration.first_attribute();
    if (!attribute || std::string_view(attribute.name()) != "version" || std::string_view(attribute.value()) != "1.0")
        return false;
    attribute = attribute.next_attribute();
    if (attribute && std::string_view(attribute.name()) == "encoding") {
        const std::string_view name = attribute.value();
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (name.empty() || !letter(name.front())
            || !std::all_of(name.begin(), name.end(), [&](char c) {
                   return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
               }))
            return false;
        attribute = attribute.next_attribute();
    }
    if (attribute && std::string_view(attribute.name()) == "standalone") {
        const std::string_view value = attribute.value();
        if (value != "yes" && value != "no")
            return false;
        attribute = attribute.next_attribute();
    }
    return !attribute;
}

bool wellFormedComment(std::string_view text)
{
    return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
}

// A fast 64-bit digest of bytes, chained through `seed`: it tells changed
// reply elements from unchanged ones. Not meant to resist a crafted
// collision; the service that could craft one sends the elements anyway.
quint64 digest(const void *data, std::size_t size, quint64 seed)
{
    // Each eight bytes go through the mixing step of splitmix64.
    const auto mix = [](quint64 x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    quint64 h = mix(seed ^ (quint64(size) * 0x9E3779B97F4A7C15ull));
    const auto *p = static_cast<const unsigned char *>(data);
    for (; size >= 8; size -= 8, p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        h = mix(h ^ word);
    }
    quint64 tail = 0;
    std::memcpy(&tail, p, size);
    return mix(h ^ tail ^ (quint64(size) << 56));
}

struct NameDigest
{
    std::size_t operator()(std::string_view name) const { return std::size_t(digest(name.data(), name.size(), 0)); }
};

} // namespace

// Turns pugixml's tree into a ReplyDocument, checking what pugixml does not:
// the rules of well-formed XML it leaves to its callers, and the caps.
class ReplyDocumentBuilder
{
public:
    ReplyDocumentBuilder(ReplyDocument &document, int maxElements, const QByteArray &utf8)
        : m_document(document), m_maxElements(std::max(maxElements, 0)), m_utf8(utf8)
    {
        m_nameHashes.resize(std::size_t(m_document.m_names.size()), 0); // the names already there
        // The texts lie in the bytes read, so the block needs no more UTF-16
        // units than there are bytes; it is cut to size at the end.
        m_document.m_text.resize(utf8.size());
    }

    bool build(const pugi::xml_document &parsed, QString &error);

private:
    struct Open
    {
        pugi::xml_node element;
        int index;
        pugi::xml_node nextChild;
        quint64 hash;
        int elementChildren = 0;
    };

    bool checkDocumentLevel(const pugi::xml_document &parsed, pugi::xml_node &root, QString &error) const;
    // Comments and processing instructions: well-formed, and an XML
    // declaration only where it may stand (atStart: the very start).
    bool wellFormedMarkup(const pugi::xml_node &node, bool atStart, QString &error) const;
    bool openElement(const pugi::xml_node &element, int parent, int level, QString &error);
    // The element's own character data, references replaced; nothing when
    // it is not well-formed. Valid until the next call.
    std::optional<std::string_view> readText(const pugi::xml_node &element);
    int nameId(const char *name);
    QString malformed(const QString &what) const;

    ReplyDocument &m_document;
    const int m_maxElements;
    const QByteArray &m_utf8;
    // The views point into pugixml's buffer, which outlives the builder.
    std::unordered_map<std::string_view, int, NameDigest> m_nameIds;
    std::vector<quint64> m_nameHashes;
    std::vector<Open> m_open;
    QByteArray m_scratch;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    qsizetype m_textUsed = 0;
};

QString ReplyDocumentBuilder::malformed(const QString &what) const
{
    return QStringLiteral("Malformed XML: %1").arg(what);
}

int ReplyDocumentBuilder::nameId(const char *name)
{
    const std::string_view key(name);
    const auto found = m_nameIds.find(key);
    if (found != m_nameIds.end())
        return found->second;
    const int id = static_cast<int>(m_document.m_names.size());
    m_document.m_names.append(QString::fromUtf8(key.data(), qsizetype(key.size())));
    m_nameHashes.push_back(digest(key.data(), key.size(), 0x6e616d65));
    m_nameIds.emplace(key, id);
    return id;
}

bool ReplyDocumentBuilder::checkDocumentLevel(const pugi::xml_document &parsed, pugi::xml_node &root,
                                              QString &error) const
{
    bool first = true;
    for (const pugi::xml_node &node : parsed.children()) {
        switch (node.type()) {
        case pugi::node_element:
            if (root) {
                error = malformed(QStringLiteral("more than one root element"));
                return false;
            }
            root = node;
            break;
        case pugi::node_pcdata:
            if (!onlyXmlSpace(QByteArrayView(node.value()))) {
                error = malformed(QStringLiteral("text outside the root element"));
                return false;
            }
            break;
        case pugi::node_cdata:
            error = malformed(QStringLiteral("a CDATA section outside the root element"));
            return false;
        default:
            if (!wellFormedMarkup(node, first && m_utf8.startsWith("<?xml"), error))
                return false;
            break;
        }
        first = false;
    }
    if (!root) {
        error = QStringLiteral("The reply holds no element.");
        return false;
    }
    return true;
}

bool ReplyDocumentBuilder::wellFormedMarkup(const pugi::xml_node &node, bool atStart, QString &error) const
{
    const bool declaration = node.type() == pugi::node_declaration
                             || (node.type() == pugi::node_pi && reservedXmlName(node.name()));
    if (declaration && !(atStart && node.type() == pugi::node_declaration)) {
        error = malformed(QStringLiteral("an XML declaration not at the start of the document"));
        return false;
    }
    if (node.type() == pugi::node_declaration && !wellFormedDeclaration(node)) {
        error = malformed(QStringLiteral("a bad XML declaration"));
        return false;
    }
    if (node.type() == pugi::node_comment && !wellFormedComment(node.value())) {
        error = malformed(QStringLiteral("\"--\" inside a comment"));
        return false;
    }
    return true;
}

std::optional<std::string_view> ReplyDocumentBuilder::readText(const pugi::xml_node &element)
{
    // The text before the first child is kept in the element itself
    // (parse_embed_pcdata); the later runs are children of their own.
    const std::string_view embedded = element.value();
    bool moreRuns = false;
    for (pugi::xml_node child = element.first_child(); child && !moreRuns; child = child.next_sibling())
        moreRuns = child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
    if (!moreRuns && embedded.find('&') == std::string_view::npos) {
        // One run without references: used where it lies.
        if (embedded.find("]]>") != std::string_view::npos)
            return std::nullopt;
        return embedded;
    }
    m_scratch.resize(0); // keeps its capacity for the next element
    if (!embedded.empty() && !appendCharacterData(embedded, m_scratch))
        return std::nullopt;
    for (const pugi::xml_node &child : element.children()) {
        if (child.type() == pugi::node_pcdata) {
            if (!appendCharacterData(child.value(), m_scratch))
                return std::nullopt;
        } else if (child.type() == pugi::node_cdata) {
            m_scratch.append(child.value());
        }
    }
    return std::string_view(m_scratch.constData(), std::size_t(m_scratch.size()));
}

bool ReplyDocumentBuilder::openElement(const pugi::xml_node &element, int parent, int level, QString &error)
{
    if (level >= ReplyDocument::MaxDepth) {
        error = QStringLiteral("The reply nests elements deeper than %1 levels.").arg(ReplyDocument::MaxDepth);
        return false;
    }
    if (m_document.m_nodes.size() >= std::size_t(m_maxElements)) {
        error = QStringLiteral("The reply holds more than %1 elements.").arg(englishNumber(m_maxElements));
        return false;
    }
    if (!wellFormedAttributes(element)) {
        error = malformed(QStringLiteral("a bad or repeated attribute in <%1>").arg(QString::fromUtf8(element.name())));
        return false;
    }
    const std::optional<std::string_view> text = readText(element);
    if (!text) {
        error = malformed(QStringLiteral("a reference XML does not define, or \"]]>\", in <%1>")
                              .arg(QString::fromUtf8(element.name())));
        return false;
    }
    const std::string_view trimmed = trimmedXmlSpace(*text);

    ReplyDocument::Node node;
    node.name = nameId(element.name());
    node.level = level;
    node.parent = parent;
    QChar *begin = m_document.m_text.data() + m_textUsed;
    const QChar *end = m_decoder.appendToBuffer(begin, QByteArrayView(trimmed.data(), qsizetype(trimmed.size())));
    node.textOffset = int(m_textUsed);
    node.textLength = int(end - begin);
    m_textUsed += node.textLength;
    const quint64 hash = digest(trimmed.data(), trimmed.size(), m_nameHashes[std::size_t(node.name)]);
    m_document.m_nodes.push_back(std::move(node));
    m_open.push_back({element, int(m_document.m_nodes.size()) - 1, element.first_child(), hash});
    return true;
}

bool ReplyDocumentBuilder::build(const pugi::xml_document &parsed, QString &error)
{
    pugi::xml_node root;
    if (!checkDocumentLevel(parsed, root, error))
        return false;
    m_document.m_nodes.clear();
    if (!openElement(root, -1, 0, error))
        return false;
    // Depth first without recursion: the walk itself is bounded by MaxDepth,
    // but pugixml has already read whatever nesting the reply holds.
    while (!m_open.empty()) {
        Open &top = m_open.back();
        if (!top.nextChild) {
            quint64 hash = digest(&top.elementChildren, sizeof top.elementChildren, top.hash);
            if (hash == 0)
                hash = 1;
            m_document.m_nodes[std::size_t(top.index)].hash = hash;
            m_open.pop_back();
            if (!m_open.empty()) {
                Open &parent = m_open.back();
                parent.hash = digest(&hash, sizeof hash, parent.hash);
                ++parent.elementChildren;
            }
            continue;
        }
        const pugi::xml_node child = top.nextChild;
        top.nextChild = child.next_sibling();
        switch (child.type()) {
        case pugi::node_element: {
            const int parent = top.index;
            const int level = int(m_open.size());
            if (!openElement(child, parent, level, error)) // may move `top`
                return false;
            break;
        }
        default:
            if (!wellFormedMarkup(child, false, error))
                return false;
            break;
        }
    }
    m_document.m_text.truncate(m_textUsed);
    m_document.m_text.squeeze();
    return true;
}

ReplyDocument::ReplyDocument()
    : m_nodes(1), m_names{QString()}
{
    m_nodes[0].hash = 1;
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, QString *error)
{
    return parse(bytes, MaxElements, error);
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, int maxElements, QString *error)
{
    if (onlyXmlSpace(bytes))
        return ReplyDocument();

    QString reason;
    const auto fail = [&]() -> std::optional<ReplyDocument> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto lineAndColumn = [](QByteArrayView text, qsizetype offset) {
        offset = std::clamp<qsizetype>(offset, 0, text.size());
        const QByteArrayView before = text.first(offset);
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        return QStringLiteral("line %1, column %2").arg(before.count('\n') + 1).arg(offset - lineStart + 1);
    };

    QByteArray utf8;
    if (!readAsUtf8(bytes, utf8, reason))
        return fail();
    const qsizetype forbidden = firstForbiddenCharacter(utf8);
    if (forbidden >= 0) {
        reason = QStringLiteral("Malformed XML at %1: a character XML does not allow")
                     .arg(lineAndColumn(utf8, forbidden));
        return fail();
    }

    ReplyDocument document;
    {
        const ParserBudget budget(parserBudgetFor(maxElements));
        pugi::xml_document parsed;
        // Text runs of white space are kept (parse_ws_pcdata): between two
        // children they belong to the element's text. No references are
        // replaced here; the builder replaces them and refuses the
        // undefined ones.
        const unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata
                                 | pugi::parse_embed_pcdata | pugi::parse_fragment | pugi::parse_comments
                                 | pugi::parse_pi | pugi::parse_declaration;
        // In place, pugixml overwrites the buffer's last byte with its end
        // mark: a NUL of our own keeps a last character (of text after the
        // root) from being lost.
        utf8.append('\0');
        const pugi::xml_parse_result result =
            parsed.load_buffer_inplace(utf8.data(), std::size_t(utf8.size()), options, pugi::encoding_utf8);
        if (result.status == pugi::status_out_of_memory) {
            reason = QStringLiteral("The reply holds more than %1 elements.").arg(englishNumber(maxElements));
            return fail();
        }
        if (!result) {
            reason = QStringLiteral("Malformed XML at %1: %2")
                         .arg(lineAndColumn(utf8, qsizetype(result.offset)), QString::fromLatin1(result.description()));
            return fail();
        }
        ReplyDocumentBuilder builder(document, maxElements, utf8);
        if (!builder.build(parsed, reason))
            return fail();
    }
    document.indexChildren();
    document.indexSessionStatuses();
    return document;
}

void ReplyDocument::indexChildren()
{
    for (const Node &node : m_nodes) {
        if (node.parent >= 0)
            ++m_nodes[node.parent].childCount;
    }
    int offset = 0;
    for (Node &node : m_nodes) {
        node.firstChild = offset;
        offset += node.childCount;
        node.childCount = 0;
    }
    m_childIndexes.assign(offset, 0);
    // Nodes come in document order, so each node's children do too.
    for (int i = 0; i < nodeCount(); ++i) {
        const int parent = m_nodes[i].parent;
        if (parent >= 0) {
            Node &p = m_nodes[parent];
            m_childIndexes[p.firstChild + p.childCount++] = i;
        }
    }
}

void ReplyDocument::indexSessionStatuses()
{
    m_statusById.clear();
    for (int i = 0; i < nodeCount(); ++i) {
        if (level(i) != 3)
            continue;
        const QString &nodeName = name(i);
        const bool sid = nodeName == u"sid";
        const bool request = nodeName == u"request";
        const bool chat = nodeName == u"chat";
        if (!sid && !request && !chat)
            continue;
        const int session = parent(i);
        if (name(session) != u"sn" || name(parent(session)) != u"ss")
            continue;
        if (sid)
            m_statusById[text(i)].present = true;
        else if (request)
            m_statusById[text(session)].hasRequest = true;
        else
            m_statusById[text(session)].hasChat = true;
    }
    for (Node &node : m_nodes) {
        if (node.level == 2 && m_names.at(node.name) == u"sn" && m_names.at(m_nodes[node.parent].name) == u"ss") {
            const QStringView id = QStringView(m_text).sliced(node.textOffset, node.textLength);
            node.sessionStatus = m_statusById.value(lookupKey(id));
        }
    }
}

std::span<const int> ReplyDocument::children(int node) const
{
    const Node &n = m_nodes.at(node);
    return std::span<const int>(m_childIndexes.data() + n.firstChild, n.childCount);
}

ReplyTree::ReplyTree()
    : m_document(std::make_shared<const ReplyDocument>())
{
}

void ReplyTree::build(std::shared_ptr<const ReplyDocument> document)
{
    if (!document)
        document = std::make_shared<const ReplyDocument>();
    m_statusById = document->sessionStatuses(); // shared, not copied
    m_document = std::move(document);
}

void ReplyTree::build(ReplyDocument &&document)
{
    build(std::make_shared<const ReplyDocument>(std::move(document)));
}

void ReplyTree::releaseDocument()
{
    static const std::shared_ptr<const ReplyDocument> empty = std::make_shared<const ReplyDocument>();
    m_document = empty;
}

SessionStatus ReplyTree::statusOfSession(QStringView id) const
{
    return m_statusById.value(lookupKey(id));
}
