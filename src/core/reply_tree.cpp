#include "reply_tree.h"

#include "fresh_memory.h"
#include "inflate.h"
#include "lookup_key.h"
#include "text_utils.h"

#include "platform/codec.h"

#include <QLocale>
#include <QSet>
#include <QStringDecoder>

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// QHash's seed: fixed where QT_HASH_SEED fixes it, else new each run.
const quint64 textDigestSeed = quint64(QHashSeed::globalSeed()) ^ 0x74657874;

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

inline std::string_view trimmedXmlSpace(std::string_view text)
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

// What one pass over the bytes tells: whether they are well-formed UTF-8
// (no stray continuation bytes, overlong forms, surrogates or code points
// above U+10FFFF), where the first character stands that XML allows nowhere
// in a document (a control character other than tab, LF and CR, U+FFFE or
// U+FFFF), and how many "<" there are: no more elements than that.
struct ByteScan
{
    bool validUtf8 = true;
    qsizetype forbidden = -1; // offset, or -1; meaningful only in valid UTF-8
    qsizetype openings = 0;
    bool equalsSign = false; // an "=": without one no element has attributes
};

// One bit (0x80) in each byte of `x` that is zero.
inline quint64 zeroBytes(quint64 x)
{
    constexpr quint64 low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

ByteScan scanBytes(QByteArrayView bytes)
{
    ByteScan scan;
    const auto *begin = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *p = begin;
    const auto *end = begin + bytes.size();
    constexpr quint64 highBits = 0x8080808080808080ull;
    constexpr quint64 controlMask = 0xE0E0E0E0E0E0E0E0ull; // a byte below 0x20 has none of these bits
    constexpr quint64 lessThan = 0x3C3C3C3C3C3C3C3Cull;
    const auto allowedControl = [](unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; };
    // The "<" of plain ASCII are counted in eight lanes of a word, one lane
    // per byte position, added up before a lane can overflow.
    quint64 lanes = 0;
    int wordsInLanes = 0;
    const auto addLanes = [&] {
        constexpr quint64 evenBytes = 0x00FF00FF00FF00FFull;
        const quint64 pairs = (lanes & evenBytes) + ((lanes >> 8) & evenBytes);
        scan.openings += qsizetype((pairs * 0x0001000100010001ull) >> 48);
        lanes = 0;
        wordsInLanes = 0;
    };
#if defined(__SSE2__)
    // The same sixteen bytes at a time, with the vector unit every x86-64
    // processor has.
    const __m128i zero = _mm_setzero_si128();
    __m128i vectorLanes = zero;
    __m128i vectorEquals = zero;
    int vectorsInLanes = 0;
    const auto addVectorLanes = [&] {
        alignas(16) quint64 sums[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), _mm_sad_epu8(vectorLanes, zero));
        scan.openings += qsizetype(sums[0] + sums[1]);
        vectorLanes = zero;
        vectorsInLanes = 0;
    };
#endif
    while (p < end) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (_mm_movemask_epi8(v))
                break;
            const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            const int bad = _mm_movemask_epi8(_mm_andnot_si128(allowed, control));
            if (bad && scan.forbidden < 0)
                scan.forbidden = p + std::countr_zero(unsigned(bad)) - begin;
            vectorLanes = _mm_sub_epi8(vectorLanes, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
            vectorEquals = _mm_or_si128(vectorEquals, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
            if (++vectorsInLanes == 255)
                addVectorLanes();
            p += 16;
        }
#endif
        // Plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & highBits)
                break;
            if (const quint64 controls = zeroBytes(word & controlMask)) {
                for (int i = 0; i < 8; ++i) {
                    if ((controls >> (8 * i + 7)) & 1 && !allowedControl(p[i]) && scan.forbidden < 0)
                        scan.forbidden = p + i - begin;
                }
            }
            lanes += zeroBytes(word ^ lessThan) >> 7;
            scan.equalsSign |= zeroBytes(word ^ 0x3D3D3D3D3D3D3D3Dull) != 0;
            if (++wordsInLanes == 255)
                addLanes();
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            if (lead < 0x20 && !allowedControl(lead) && scan.forbidden < 0)
                scan.forbidden = p - begin;
            scan.openings += lead == '<';
            scan.equalsSign |= lead == '=';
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
            scan.validUtf8 = false;
            return scan;
        }
        if (end - p < length || p[1] < low || p[1] > high) {
            scan.validUtf8 = false;
            return scan;
        }
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                scan.validUtf8 = false;
                return scan;
            }
        }
        if (lead == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF) && scan.forbidden < 0)
            scan.forbidden = p - begin; // U+FFFE or U+FFFF
        p += length;
    }
    addLanes();
#if defined(__SSE2__)
    addVectorLanes();
    scan.equalsSign |= _mm_movemask_epi8(vectorEquals) != 0;
#endif
    return scan;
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
// on encodings in the header says, and what scanBytes tells of them. Bytes
// that are UTF-8 already are taken as they are, not copied. False with a
// reason in *error.
bool readAsUtf8(QByteArray &&bytes, QByteArray &utf8, ByteScan &scan, QString &error)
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
        scan = scanBytes(utf8);
        return true;
    }
    const bool byteOrderMark = marked.has_value();
    if (byteOrderMark)
        bytes.remove(0, 3);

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
        scan = scanBytes(utf8);
        return true;
    }
    scan = scanBytes(bytes);
    if (scan.validUtf8) {
        utf8 = std::move(bytes);
        return true;
    }
    if (byteOrderMark || !declared.isEmpty()) {
        error = QStringLiteral("The reply is not valid UTF-8");
        return false;
    }
    // Neither UTF-8 nor declared: the service's own code page.
    utf8 = Codec::fromLocal8(bytes).toUtf8();
    scan = scanBytes(utf8);
    return true;
}

// ---------------------------------------------------------------- pugixml

// pugixml keeps the whole document in memory before it can be walked; the
// caps on elements and depth are checked on the walk. A budget on its
// memory bounds a hostile reply before that: millions of tiny elements,
// empty text runs or attributes in a few compressed bytes.
//
// Under a budget pugixml's pages are cut from a few large blocks, freed
// together when the parse is done (a reply of 10,000 visitors takes some
// 30 MB of them): one allocation instead of a thousand, and the memory the
// reply is expected to need given its pages at once.
class ParserBudget
{
public:
    // `expected`: about what the reply will need, for the first block; no
    // more than it needs.
    ParserBudget(std::size_t bytes, std::size_t expected);
    ~ParserBudget();
    ParserBudget(const ParserBudget &) = delete;
    ParserBudget &operator=(const ParserBudget &) = delete;

    static void *allocate(std::size_t size);
    static void deallocate(void *pointer);

private:
    struct alignas(std::max_align_t) Header
    {
        bool inBlock; // cut from a block (freed with it), else from the heap
    };
    void *cut(std::size_t size);

    static thread_local ParserBudget *t_current; // the budget of this thread's parse, if any
    const std::size_t m_budget;
    std::size_t m_used = 0;
    std::size_t m_nextBlock;
    const std::size_t m_expected;
    std::vector<char *> m_blocks;
    char *m_free = nullptr;
    std::size_t m_left = 0;
};

thread_local ParserBudget *ParserBudget::t_current = nullptr;

ParserBudget::ParserBudget(std::size_t bytes, std::size_t expected)
    : m_budget(bytes), m_nextBlock(std::clamp<std::size_t>(expected, 1 << 20, bytes)), m_expected(std::min(expected, bytes))
{
    t_current = this;
}

ParserBudget::~ParserBudget()
{
    t_current = nullptr;
    for (char *block : m_blocks)
        std::free(block);
}

void *ParserBudget::cut(std::size_t size)
{
    size = (size + sizeof(Header) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (m_used + size > m_budget)
        return nullptr; // pugixml then fails with "out of memory"
    if (size > m_left) {
        const std::size_t blockSize = std::max(size, m_nextBlock);
        char *block = static_cast<char *>(std::malloc(blockSize));
        if (!block)
            return nullptr;
        if (m_blocks.empty())
            prefaultForWriting(block, std::min(blockSize, m_expected));
        m_blocks.push_back(block);
        m_free = block;
        m_left = blockSize;
        m_nextBlock = std::min(m_nextBlock * 2, m_budget);
    }
    auto *header = reinterpret_cast<Header *>(m_free);
    header->inBlock = true;
    m_free += size;
    m_left -= size;
    m_used += size;
    return header + 1;
}

void *ParserBudget::allocate(std::size_t size)
{
    if (t_current)
        return t_current->cut(size);
    auto *header = static_cast<Header *>(std::malloc(sizeof(Header) + size));
    if (!header)
        return nullptr;
    header->inBlock = false;
    return header + 1;
}

void ParserBudget::deallocate(void *pointer)
{
    if (!pointer)
        return;
    Header *header = static_cast<Header *>(pointer) - 1;
    if (!header->inBlock)
        std::free(header);
}

// Installed before main(), so that no memory pugixml hands out comes from
// anything else: the budget's functions free only what they allocated.
[[maybe_unused]] const bool parserAllocationInstalled = [] {
    pugi::set_memory_management_functions(ParserBudget::allocate, ParserBudget::deallocate);
    return true;
}();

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

// The names every document knows, under the ids of ReplyName.
struct KnownName
{
    ReplyName id;
    std::string_view utf8;
};
constexpr KnownName KnownNames[] = {
    {ReplyName::Bql, "bql"},
    {ReplyName::Error, "error"},
    {ReplyName::Ts, "ts"},
    {ReplyName::SetStatus, "setstatus"},
    {ReplyName::Ss, "ss"},
    {ReplyName::Sn, "sn"},
    {ReplyName::Sid, "sid"},
    {ReplyName::Country, "country"},
    {ReplyName::State, "state"},
    {ReplyName::Ip, "ip"},
    {ReplyName::FirstRefer, "firstrefer"},
    {ReplyName::SessionRefer, "sessionrefer"},
    {ReplyName::Visits, "visits"},
    {ReplyName::Pages, "pages"},
    {ReplyName::Page, "page"},
    {ReplyName::Url, "url"},
    {ReplyName::TimeOn, "timeon"},
    {ReplyName::Request, "request"},
    {ReplyName::Id, "id"},
    {ReplyName::Name, "name"},
    {ReplyName::Email, "email"},
    {ReplyName::Question, "question"},
    {ReplyName::Chat, "chat"},
    {ReplyName::Authors, "authors"},
    {ReplyName::Author, "author"},
    {ReplyName::Phrases, "phrases"},
    {ReplyName::Phrase, "phrase"},
    {ReplyName::Text, "text"},
    {ReplyName::Ch, "ch"},
    {ReplyName::Ut, "ut"},
};
static_assert(std::size(KnownNames) + 1 == std::size_t(ReplyName::Other));

const QStringList &knownNameTexts()
{
    static const QStringList names = [] {
        QStringList list(static_cast<qsizetype>(ReplyName::Other));
        for (const KnownName &known : KnownNames)
            list[qsizetype(known.id)] = QString::fromLatin1(known.utf8.data(), qsizetype(known.utf8.size()));
        return list;
    }();
    return names;
}

// Element names, interned: each distinct name gets one id for the whole
// document. An open-addressing table over the names' bytes, which lie in
// pugixml's buffer (or, for the names every document knows, in the program).
class NameTable
{
public:
    NameTable()
    {
        for (const KnownName &known : KnownNames)
            insert(known.utf8, quint32(known.id));
    }

    // The id of the name; `add` makes the id of a name seen first.
    template<typename Add>
    quint32 idOf(std::string_view name, Add &&add)
    {
        return idOf(name, keyOf(name), std::forward<Add>(add));
    }
    // The same for a name ended by a NUL in a buffer that can be read at
    // least eight bytes from the name's start (the parse keeps room after
    // its text): the short names of a reply need no strlen.
    template<typename Add>
    quint32 idOfTerminated(const char *name, Add &&add)
    {
        quint64 word;
        std::memcpy(&word, name, 8);
        if (const quint64 zeros = zeroBytes(word)) {
            const std::size_t length = std::size_t(std::countr_zero(zeros)) / 8;
            const quint64 head = length == 0 ? 0 : word & (~quint64(0) >> (64 - 8 * length));
            const Key key = keyOf(head, length);
            // A short name is its head and length: found without comparing bytes.
            for (std::size_t slot = key.hash & m_mask; m_entries[slot].bytes; slot = (slot + 1) & m_mask) {
                const Entry &entry = m_entries[slot];
                if (entry.head == head && entry.length == length)
                    return entry.id;
            }
            return idOf(std::string_view(name, length), key, std::forward<Add>(add));
        }
        return idOf(std::string_view(name), std::forward<Add>(add));
    }

private:
    struct Key
    {
        quint64 head;
        std::size_t hash;
    };

    template<typename Add>
    quint32 idOf(std::string_view name, Key key, Add &&add)
    {
        for (std::size_t slot = key.hash & m_mask;; slot = (slot + 1) & m_mask) {
            Entry &entry = m_entries[slot];
            if (entry.bytes == nullptr) {
                const quint32 id = add(name);
                if (id == 0)
                    return 0; // refused: not kept
                entry = {name.data(), key.head, quint32(name.size()), id};
                if (++m_used * 2 > m_entries.size())
                    grow();
                return id;
            }
            if (entry.head == key.head && entry.length == name.size()
                && (name.size() <= 8 || std::memcmp(entry.bytes + 8, name.data() + 8, name.size() - 8) == 0))
                return entry.id;
        }
    }

    struct Entry
    {
        const char *bytes = nullptr;
        quint64 head = 0; // the first eight bytes, zero-padded
        quint32 length = 0;
        quint32 id = 0;
    };
    // The key of a name of at most eight bytes: its head and length, mixed
    // with the run's seed.
    static Key keyOf(quint64 head, std::size_t length)
    {
        return {head, std::size_t(textdigest::fold(head ^ textDigestSeed ^ textdigest::K0, length ^ textdigest::K1))};
    }
    // Any name. A longer one is hashed whole, with the seed: the service
    // chooses the names, and names that share their first bytes and their
    // length must not share a probe sequence.
    static Key keyOf(std::string_view name)
    {
        quint64 head = 0;
        if (name.size() > 8) {
            std::memcpy(&head, name.data(), 8);
            return {head, std::size_t(digestBytes(name.data(), name.size(), textDigestSeed))};
        }
        for (std::size_t i = 0; i < name.size(); ++i)
            head |= quint64(static_cast<unsigned char>(name[i])) << (8 * i);
        return keyOf(head, name.size());
    }
    void insert(std::string_view name, quint32 id)
    {
        idOf(name, [id](std::string_view) { return id; });
    }
    void grow()
    {
        std::vector<Entry> old(m_entries.size() * 2);
        old.swap(m_entries);
        m_mask = m_entries.size() - 1;
        for (const Entry &entry : old) {
            if (entry.bytes == nullptr)
                continue;
            std::size_t slot = keyOf(std::string_view(entry.bytes, entry.length)).hash & m_mask;
            while (m_entries[slot].bytes != nullptr)
                slot = (slot + 1) & m_mask;
            m_entries[slot] = entry;
        }
    }

    std::vector<Entry> m_entries = std::vector<Entry>(64);
    std::size_t m_mask = 63;
    std::size_t m_used = 0;
};

// The length of a run of character data that lies in place in the parse
// buffer, ended by a NUL, when it holds no reference and no "]" (the common
// case: nothing in it to replace or to refuse); -1 for any other run. The
// buffer can be read sixteen bytes past the run's first byte (the parse
// keeps room after its end).
qsizetype plainRunLength(const char *run)
{
    const char *p = run;
#if defined(__SSE2__)
    for (;; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int ends = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
        const int special = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))));
        if (ends | special) {
            const int first = std::countr_zero(unsigned(ends | special));
            return (ends >> first) & 1 ? qsizetype(p - run) + first : -1;
        }
    }
#else
    for (;; ++p) {
        if (*p == 0)
            return p - run;
        if (*p == '&' || *p == ']')
            return -1;
    }
#endif
}

// Chains a value into a running digest.
inline quint64 combined(quint64 hash, quint64 value)
{
    return textdigest::fold(hash ^ value ^ textdigest::K0, textdigest::K1);
}

} // namespace

quint64 textDigest(QUtf8StringView text)
{
    return digestBytes(text.data(), std::size_t(text.size()), textDigestSeed);
}

quint64 textDigest(QStringView text)
{
    // Plain ASCII (the usual text) is its own UTF-8, narrowed on the stack.
    QVarLengthArray<char, 256> narrow(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            return textDigest(QUtf8StringView(text.toUtf8()));
        narrow[i] = char(c);
    }
    return textDigest(QUtf8StringView(narrow.constData(), narrow.size()));
}

Utf16Text::Utf16Text(QUtf8StringView utf8)
{
    m_units.resize(utf8.size()); // never fewer UTF-8 bytes than UTF-16 units
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar *end = decoder.appendToBuffer(reinterpret_cast<QChar *>(m_units.data()), QByteArrayView(utf8.data(), utf8.size()));
    m_units.resize(end - reinterpret_cast<const QChar *>(m_units.constData()));
}

// Turns pugixml's tree into a ReplyDocument, checking what pugixml does not:
// the rules of well-formed XML it leaves to its callers, and the caps.
class ReplyDocumentBuilder
{
public:
    // `elementBound`: no more elements than that can be in the reply. The
    // texts are left where they lie in `utf8`, the parse buffer.
    // `attributes`: whether the bytes can hold an attribute at all.
    ReplyDocumentBuilder(ReplyDocument &document, int maxElements, const QByteArray &utf8, qsizetype elementBound,
                         bool attributes)
        : m_document(document), m_maxElements(std::max(maxElements, 0)), m_utf8(utf8), m_attributes(attributes)
    {
        m_nameHashes.reserve(std::size_t(ReplyName::Other) + 16);
        for (const QString &name : std::as_const(m_document.m_names))
            m_nameHashes.push_back(nameHash(name.toUtf8()));
        // Room for every element there can be, made once: memory that is
        // reserved but never used is never touched either.
        const std::size_t nodes = std::size_t(std::min<qsizetype>(elementBound, m_maxElements)) + 1;
        m_document.m_nodes.reserve(nodes);
        m_document.m_childIndexes.reserve(nodes);
        // Most elements have a start and an end tag: memory for that many is
        // given its pages at once.
        const std::size_t expected = nodes / 2;
        prefaultForWriting(m_document.m_nodes.data(), expected * sizeof(ReplyDocument::Node));
        prefaultForWriting(m_document.m_childIndexes.data(), expected * sizeof(int));
        m_open.reserve(ReplyDocument::MaxDepth + 1);
        m_document.m_replySize = int(utf8.size());
    }

    // False with the reason in `error` (tooLarge when over the element cap).
    bool build(const pugi::xml_document &parsed, ReplyDocument::ParseError &error);

private:
    struct Open
    {
        pugi::xml_node element;
        pugi::xml_node nextChild;
        quint64 hash; // the name's, then each child's chained in
        int index;
        int childBase; // where its children start on m_childStack
        int elementChildren = 0;
        bool moreRuns = false; // character data after its first child
        bool sessionId = false; // a "sid" under "sn" under "ss": its text names a present session
        quint8 sessionBits = 0; // an "sn" under "ss": a request or a chat found in it
    };

    bool checkDocumentLevel(const pugi::xml_document &parsed, pugi::xml_node &root, QString &error) const;
    // Comments and processing instructions: well-formed, and an XML
    // declaration only where it may stand (atStart: the very start).
    bool wellFormedMarkup(const pugi::xml_node &node, bool atStart, QString &error) const;
    bool openElement(const pugi::xml_node &element, int parent, int level, ReplyDocument::ParseError &error);
    bool closeElement(QString &error);
    // Sets the node's text: the element's character data (not its
    // descendants'), references replaced, XML white space trimmed at both
    // ends; in place where it lies so already. False when it is not
    // well-formed.
    bool placeText(const pugi::xml_node &element, bool moreRuns, ReplyDocument::Node &node);
    // The element's own character data, references replaced; nothing when
    // it is not well-formed. Valid until the next call.
    std::optional<std::string_view> readText(const pugi::xml_node &element);
    quint32 nameId(const char *name, ReplyDocument::ParseError &error);
    static quint64 nameHash(QByteArrayView utf8) { return digestBytes(utf8.data(), std::size_t(utf8.size()), 0x6e616d65); }
    void indexSessionStatuses();
    QString malformed(const QString &what) const;
    // A node's text while the document is built (the document takes the
    // bytes only then).
    QUtf8StringView textOf(const ReplyDocument::Node &node) const
    {
        const int replySize = m_document.m_replySize;
        const char *base = node.textOffset < replySize ? m_utf8.constData() + node.textOffset
                                                       : m_document.m_madeTexts.constData() + (node.textOffset - replySize);
        return QUtf8StringView(base, node.textLength);
    }

    ReplyDocument &m_document;
    const int m_maxElements;
    const QByteArray &m_utf8;
    const bool m_attributes;
    NameTable m_names;
    std::vector<quint64> m_nameHashes;
    std::vector<Open> m_open;
    std::vector<int> m_childStack; // the children of the open elements, in order
    std::vector<int> m_sessionNodes; // the "sn" elements under "ss"
    // What the elements say of the session their text names: a "sid" that
    // it is present, an "sn" that it has a request or a chat.
    struct PendingStatus
    {
        int node;
        quint8 flags;
    };
    std::vector<PendingStatus> m_statuses;
    QByteArray m_scratch;
};

QString ReplyDocumentBuilder::malformed(const QString &what) const
{
    return QStringLiteral("Malformed XML: %1").arg(what);
}

quint32 ReplyDocumentBuilder::nameId(const char *name, ReplyDocument::ParseError &error)
{
    return m_names.idOfTerminated(name, [&](std::string_view added) -> quint32 {
        if (m_document.m_names.size() >= ReplyDocument::MaxNames) {
            error = {QStringLiteral("The reply holds more than %1 different names.").arg(englishNumber(ReplyDocument::MaxNames)), true};
            return 0;
        }
        const quint32 id = quint32(m_document.m_names.size());
        m_document.m_names.append(QString::fromUtf8(added.data(), qsizetype(added.size())));
        m_nameHashes.push_back(nameHash(QByteArrayView(added.data(), qsizetype(added.size()))));
        return id;
    });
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

bool ReplyDocumentBuilder::openElement(const pugi::xml_node &element, int parent, int level,
                                       ReplyDocument::ParseError &error)
{
    if (level >= ReplyDocument::MaxDepth) {
        error = {QStringLiteral("The reply nests elements deeper than %1 levels.").arg(ReplyDocument::MaxDepth), false};
        return false;
    }
    if (m_document.m_nodes.size() >= std::size_t(m_maxElements)) {
        error = {QStringLiteral("The reply holds more than %1 elements.").arg(englishNumber(m_maxElements)), true};
        return false;
    }
    if (m_attributes && element.first_attribute() && !wellFormedAttributes(element)) {
        error = {malformed(QStringLiteral("a bad or repeated attribute in <%1>").arg(QString::fromUtf8(element.name()))),
                 false};
        return false;
    }
    const quint32 name = nameId(element.name(), error);
    if (!error.text.isEmpty())
        return false;
    // Made where they stay, field by field: a whole node or open element
    // built aside and copied in costs more than the rest of the element.
    const int index = int(m_document.m_nodes.size());
    ReplyDocument::Node &node = m_document.m_nodes.emplace_back();
    node.name = name;
    node.level = quint32(level);
    node.parent = parent;
    if (level > 0)
        m_childStack.push_back(index);
    Open &open = m_open.emplace_back(); // room for MaxDepth reserved: `top` and the others stay put
    open.element = element;
    open.nextChild = element.first_child();
    open.hash = m_nameHashes[name];
    open.index = index;
    open.childBase = int(m_childStack.size());
    // What the element tells of a session: "sid", "request" and "chat" at
    // level 3 under "sn" under "ss" (the root's name is not tested).
    if (level == 3) {
        const auto &nodes = m_document.m_nodes;
        const ReplyDocument::Node &session = nodes[std::size_t(parent)];
        if (session.name == quint32(ReplyName::Sn) && nodes[std::size_t(session.parent)].name == quint32(ReplyName::Ss)) {
            Open &sessionOpen = m_open[2];
            if (name == quint32(ReplyName::Sid))
                open.sessionId = true;
            else if (name == quint32(ReplyName::Request))
                sessionOpen.sessionBits |= ReplyDocument::RequestBit;
            else if (name == quint32(ReplyName::Chat))
                sessionOpen.sessionBits |= ReplyDocument::ChatBit;
        }
    }
    return true;
}

bool ReplyDocumentBuilder::placeText(const pugi::xml_node &element, bool moreRuns, ReplyDocument::Node &node)
{
    std::string_view text;
    // One run (pugixml keeps the text before the first child in the element
    // itself): most texts are plain and stay where they lie.
    const char *run = element.value();
    qsizetype plain = -1;
    if (!moreRuns)
        plain = *run == 0 ? 0 : plainRunLength(run);
    if (plain >= 0) {
        text = trimmedXmlSpace(std::string_view(run, std::size_t(plain)));
    } else {
        const std::optional<std::string_view> read = readText(element);
        if (!read)
            return false;
        text = trimmedXmlSpace(*read);
    }
    node.textLength = int(text.size());
    node.textHash = digestBytes(text.data(), text.size(), textDigestSeed);
    const char *buffer = m_utf8.constData();
    if (text.empty()) {
        node.textOffset = 0;
    } else if (text.data() >= buffer && text.data() < buffer + m_utf8.size()) {
        node.textOffset = int(text.data() - buffer);
    } else {
        // Made anew (references replaced, runs joined): kept beside the reply.
        node.textOffset = m_document.m_replySize + int(m_document.m_madeTexts.size());
        m_document.m_madeTexts.append(text.data(), qsizetype(text.size()));
    }
    return true;
}

bool ReplyDocumentBuilder::closeElement(QString &error)
{
    Open &top = m_open.back();
    ReplyDocument::Node &node = m_document.m_nodes[std::size_t(top.index)];
    if (!placeText(top.element, top.moreRuns, node)) {
        error = malformed(QStringLiteral("a reference XML does not define, or \"]]>\", in <%1>")
                              .arg(QString::fromUtf8(top.element.name())));
        return false;
    }
    // The children, together in the child index.
    node.firstChild = int(m_document.m_childIndexes.size());
    node.childCount = int(m_childStack.size()) - top.childBase;
    if (node.childCount > 0) {
        m_document.m_childIndexes.insert(m_document.m_childIndexes.end(), m_childStack.begin() + top.childBase,
                                         m_childStack.end());
        m_childStack.resize(std::size_t(top.childBase));
    }

    quint64 hash = combined(combined(top.hash, node.textHash), quint64(top.elementChildren));
    if (hash == 0)
        hash = 1;
    node.hash = hash;

    if (top.sessionId) {
        m_statuses.push_back({top.index, SessionStatusIndex::PresentFlag});
    } else if (node.level == 2 && node.name == quint32(ReplyName::Sn)
               && m_document.m_nodes[std::size_t(node.parent)].name == quint32(ReplyName::Ss)) {
        m_sessionNodes.push_back(top.index);
        const quint8 flags = ((top.sessionBits & ReplyDocument::RequestBit) ? SessionStatusIndex::RequestFlag : 0)
                             | ((top.sessionBits & ReplyDocument::ChatBit) ? SessionStatusIndex::ChatFlag : 0);
        if (flags != 0)
            m_statuses.push_back({top.index, flags});
    }

    m_open.pop_back();
    if (!m_open.empty()) {
        Open &parent = m_open.back();
        parent.hash = combined(parent.hash, hash);
        ++parent.elementChildren;
    }
    return true;
}

void ReplyDocumentBuilder::indexSessionStatuses()
{
    if (m_statuses.empty())
        return;
    auto data = std::make_shared<SessionStatusIndex::Data>();
    std::size_t capacity = 16;
    while (capacity < m_statuses.size() * 2)
        capacity *= 2;
    data->table.resize(capacity);
    const std::size_t mask = capacity - 1;
    const auto find = [&](QUtf8StringView id, quint64 digest) -> SessionStatusIndex::Slot & {
        for (std::size_t i = std::size_t(digest) & mask;; i = (i + 1) & mask) {
            SessionStatusIndex::Slot &slot = data->table[i];
            if (slot.flags == 0
                || (slot.digest == digest && QByteArrayView(data->ids).sliced(slot.offset, slot.length) == QByteArrayView(id)))
                return slot;
        }
    };
    for (const PendingStatus &pending : m_statuses) {
        const ReplyDocument::Node &node = m_document.m_nodes[std::size_t(pending.node)];
        const QUtf8StringView id = textOf(node);
        SessionStatusIndex::Slot &slot = find(id, node.textHash);
        if (slot.flags == 0) {
            slot.digest = node.textHash;
            slot.offset = quint32(data->ids.size());
            slot.length = quint32(id.size());
            data->ids.append(id.data(), id.size());
        }
        slot.flags |= pending.flags;
    }
    for (const int index : m_sessionNodes) {
        ReplyDocument::Node &node = m_document.m_nodes[std::size_t(index)];
        const SessionStatusIndex::Slot &slot = find(textOf(node), node.textHash);
        node.status = (slot.flags & SessionStatusIndex::PresentFlag ? ReplyDocument::PresentBit : 0)
                      | (slot.flags & SessionStatusIndex::RequestFlag ? ReplyDocument::RequestBit : 0)
                      | (slot.flags & SessionStatusIndex::ChatFlag ? ReplyDocument::ChatBit : 0);
    }
    m_document.m_statusById.m_data = std::move(data);
}

bool ReplyDocumentBuilder::build(const pugi::xml_document &parsed, ReplyDocument::ParseError &error)
{
    pugi::xml_node root;
    if (!checkDocumentLevel(parsed, root, error.text))
        return false;
    m_document.m_nodes.clear();
    if (!openElement(root, -1, 0, error))
        return false;
    // Depth first without recursion: the walk itself is bounded by MaxDepth,
    // but pugixml has already read whatever nesting the reply holds.
    while (!m_open.empty()) {
        Open &top = m_open.back();
        if (!top.nextChild) {
            if (!closeElement(error.text))
                return false;
            continue;
        }
        const pugi::xml_node child = top.nextChild;
        top.nextChild = child.next_sibling();
        switch (child.type()) {
        case pugi::node_element: {
            const int parent = top.index;
            const int level = int(m_open.size());
            if (!openElement(child, parent, level, error))
                return false;
            break;
        }
        case pugi::node_pcdata:
        case pugi::node_cdata:
            top.moreRuns = true;
            break;
        default:
            if (!wellFormedMarkup(child, false, error.text))
                return false;
            break;
        }
    }
    indexSessionStatuses();
    return true;
}

ReplyDocument::ReplyDocument()
    : m_nodes(1), m_names(knownNameTexts())
{
    m_nodes[0].hash = 1;
    m_nodes[0].textHash = textDigest(QUtf8StringView());
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, QString *error)
{
    return parse(bytes, MaxElements, error);
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, int maxElements, QString *error)
{
    ParseError failure;
    std::optional<ReplyDocument> document = parse(bytes.toByteArray(), maxElements, &failure);
    if (!document && error)
        *error = failure.text;
    return document;
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArray &&bytes, int maxElements, ParseError *error)
{
    if (onlyXmlSpace(bytes))
        return ReplyDocument();

    ParseError reason;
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
    ByteScan scan;
    if (!readAsUtf8(std::move(bytes), utf8, scan, reason.text))
        return fail();
    if (scan.forbidden >= 0) {
        reason.text = QStringLiteral("Malformed XML at %1: a character XML does not allow")
                          .arg(lineAndColumn(utf8, scan.forbidden));
        return fail();
    }

    ReplyDocument document;
    {
        // pugixml takes a node of some 64 bytes for each element, and most
        // elements have a start tag and an end tag.
        const std::size_t expectedElements = std::size_t(std::min<qsizetype>(scan.openings / 2, maxElements));
        const ParserBudget budget(parserBudgetFor(maxElements), expectedElements * 64);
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
        // root) from being lost. The room after it lets the builder read a
        // name a word at a time (NameTable::idOfTerminated) and a text run
        // sixteen bytes at a time. An inflated reply has that room already.
        if (utf8.capacity() < utf8.size() + ReplyParsePadding)
            utf8.reserve(utf8.size() + ReplyParsePadding);
        utf8.append('\0');
        const pugi::xml_parse_result result =
            parsed.load_buffer_inplace(utf8.data(), std::size_t(utf8.size()), options, pugi::encoding_utf8);
        if (result.status == pugi::status_out_of_memory) {
            reason = {QStringLiteral("The reply holds more than %1 elements.").arg(englishNumber(maxElements)), true};
            return fail();
        }
        if (!result) {
            reason.text = QStringLiteral("Malformed XML at %1: %2")
                              .arg(lineAndColumn(utf8, qsizetype(result.offset)), QString::fromLatin1(result.description()));
            return fail();
        }
        ReplyDocumentBuilder builder(document, maxElements, utf8, scan.openings, scan.equalsSign);
        if (!builder.build(parsed, reason))
            return fail();
    }
    // The texts stay where they lie: the document keeps the bytes.
    document.m_reply = std::move(utf8);
    return document;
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
    return m_statusById.value(id);
}

SessionStatus SessionStatusIndex::value(QUtf8StringView id, quint64 digest) const
{
    if (!m_data)
        return {};
    const std::size_t mask = m_data->table.size() - 1;
    for (std::size_t i = std::size_t(digest) & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_data->table[i];
        if (slot.flags == 0)
            return {};
        if (slot.digest == digest && QByteArrayView(m_data->ids).sliced(slot.offset, slot.length) == QByteArrayView(id))
            return {(slot.flags & PresentFlag) != 0, (slot.flags & RequestFlag) != 0, (slot.flags & ChatFlag) != 0};
    }
}

SessionStatus SessionStatusIndex::value(QStringView id) const
{
    if (!m_data)
        return {};
    const QByteArray utf8 = id.toUtf8();
    return value(QUtf8StringView(utf8), textDigest(QUtf8StringView(utf8)));
}
