/*
 * Compiles wildcard URL masks ("*", "?", bracket sets with ranges and "!") into tokens and matches
 * text against them, ignoring the case of ASCII letters. compile() parses the mask once and
 * records the 1-based position and message of the first error. sessionPassesMask keeps each mask's
 * verdict with a session's page list, keyed by the mask's id. UrlMaskCache hands out the same
 * compiled mask, and so the same id, for the same text, and queues each invalid mask's message
 * once.
 */
#include "url_mask.h"

#include "session_model.h"

#include <atomic>
#include <utility>

namespace {

// Only ASCII letters are folded, and literals are stored folded, so other letters must match
// exactly.
constexpr char16_t foldUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// The other-case partner of an ASCII letter; any other character is its own.
constexpr char16_t otherCase(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return char16_t(c - (u'a' - u'A'));
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + (u'a' - u'A'));
    return c;
}

} // namespace

UrlMask UrlMask::compile(const QString &mask)
{
    // Every compilation gets a new id, starting at 1, even for the same text, so verdicts kept
    // under one compilation's id are never read for another.
    static std::atomic<quint64> lastId{0};
    UrlMask result;
    result.m_pattern = mask;
    result.m_id = ++lastId;

    const qsizetype length = mask.size();
    bool afterStar = false;
    // Counts the star groups that are followed by an element or by the end of the mask. Example:
    // "*a*b*" counts 3 (a, b and the end); more than MaxElementsAfterStar makes the mask invalid.
    int elementsAfterStar = 0;

    // Appends a one-character element; position is the 1-based position of
    // its last mask character. False when the mask has become invalid.
    auto addElement = [&](Token &&token, qsizetype position) {
        if (afterStar && ++elementsAfterStar > MaxElementsAfterStar) {
            result.fail(int(position));
            return false;
        }
        afterStar = false;
        result.m_tokens.append(std::move(token));
        return true;
    };

    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = mask.at(i).unicode();
        if (c == u'*') {
            // Consecutive stars give one Star token: "a**b" compiles as "a*b".
            if (!afterStar) {
                result.m_tokens.append(Token{Kind::Star, false, 0, {}});
                afterStar = true;
            }
        } else if (c == u'?') {
            // "*?" is "*": a "?" right after a star adds nothing.
            if (!afterStar && !addElement(Token{Kind::Any, false, 0, {}}, i + 1))
                return result;
        } else if (c == u'[') {
            Token set{Kind::Set, false, 0, {}};
            qsizetype p = i + 1;
            if (p < length && mask.at(p) == u'!') {
                set.negate = true;
                ++p;
            }
            bool havePrevious = false;
            char16_t previous = 0;
            while (p < length && mask.at(p) != u']') {
                const char16_t item = mask.at(p).unicode();
                if (item != u'-') {
                    set.ranges.append({item, item});
                    previous = item;
                    havePrevious = true;
                    ++p;
                    continue;
                }
                // A "-" with no item before it, as in "[-a]" or "[!-a]", is invalid at the 1-based
                // position of the "-".
                if (!havePrevious) {
                    result.fail(int(p + 1));
                    return result;
                }
                ++p;
                if (p >= length)
                    break; // unclosed, reported below
                const char16_t last = mask.at(p).unicode();
                if (last == u']') {
                    // "[a-]": a "-" just before the closing bracket is itself.
                    set.ranges.append({u'-', u'-'});
                    break;
                }
                // A range's end becomes the next range's start: "[a-c-e]" holds a, a..c and c..e.
                set.ranges.append({previous, last});
                previous = last;
                ++p;
            }
            if (p >= length) {
                result.fail(int(length + 1));
                return result;
            }
            // Every item adds at least its own first character, so only a set
            // without items is empty.
            if (set.ranges.isEmpty()) {
                // "[]" and "[!]" end here: a "]" right after "[" or "[!" closes the set, so it
                // cannot be a member.
                result.fail(int(p + 1));
                return result;
            }
            if (!addElement(std::move(set), p + 1))
                return result;
            i = p; // the closing "]"
        } else {
            if (!addElement(Token{Kind::Literal, false, foldUpper(c), {}}, i + 1))
                return result;
        }
    }
    // The end of the mask is an element too when a star precedes it.
    if (afterStar && ++elementsAfterStar > MaxElementsAfterStar)
        result.fail(int(length + 1));
    return result;
}

void UrlMask::fail(int position)
{
    m_tokens.clear();
    m_errorPosition = position;
    // One-pass substitution: a "%1" inside the mask stays as it is.
    m_errorText = QStringLiteral("'%1' is an invalid mask at (%2)")
                      .arg(m_pattern, QString::number(position));
}

bool UrlMask::tokenMatches(const Token &token, char16_t c) const
{
    switch (token.kind) {
    case Kind::Any:
        return true;
    case Kind::Literal:
        return foldUpper(c) == token.literal;
    case Kind::Set: {
        // Ranges hold the mask's characters as written, so the text character is tried in both
        // cases: "[a-c]" accepts "B" through its partner "b", and "[!a]" rejects "A".
        const char16_t partner = otherCase(c);
        bool inSet = false;
        for (const Range &range : token.ranges) {
            if ((c >= range.first && c <= range.last)
                || (partner >= range.first && partner <= range.last)) {
                inSet = true;
                break;
            }
        }
        return inSet != token.negate;
    }
    case Kind::Star:
        break;
    }
    return false;
}

bool UrlMask::matches(QStringView text) const
{
    if (!isValid())
        return false;

    // Every element but the star takes exactly one character, so the greedy
    // walk that returns to the last star on a mismatch is complete.
    const qsizetype tokenCount = m_tokens.size();
    const qsizetype textLength = text.size();
    qsizetype t = 0;
    qsizetype k = 0;
    // starToken is the last star passed, and starText is where the text that star has taken ends.
    // On a mismatch the star takes one more character and the tokens after it are tried again.
    // Example: with "A*B" on "axbb", the star first takes "x", the first "b" matches, the second
    // finds no token left, so the star takes "xb" and the last "b" matches: true.
    qsizetype starToken = -1;
    qsizetype starText = 0;
    while (t < textLength) {
        if (k < tokenCount && m_tokens.at(k).kind == Kind::Star) {
            if (k == tokenCount - 1)
                return true; // a closing star takes the rest, whatever it is
            starToken = k++;
            starText = t;
        } else if (k < tokenCount && tokenMatches(m_tokens.at(k), text.at(t).unicode())) {
            ++k;
            ++t;
        } else if (starToken >= 0) {
            k = starToken + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Once the text is used up, only stars may remain: "a*" on "a" is true, "ab" on "a" is false.
    while (k < tokenCount && m_tokens.at(k).kind == Kind::Star)
        ++k;
    return k == tokenCount;
}

bool UrlMatchesMask(QStringView text, const QString &mask)
{
    return UrlMask::compile(mask).matches(text);
}

bool sessionPassesMask(const PageList &pages, const UrlMask &mask)
{
    const int count = pages.count();
    if (count == 0 || mask.matchesEverything())
        return true;
    if (!mask.isValid())
        return false;
    // The verdict is kept with the pages although they are const here. Pages below pagesTried have
    // already been asked, so a later call asks only the pages added since, and once a page has
    // matched, every later call returns at once.
    MaskVerdicts::Verdict &verdict = pages.maskVerdicts().verdictFor(mask.id());
    while (!verdict.matched && verdict.pagesTried < count)
        verdict.matched = mask.matches(pages.at(verdict.pagesTried++)->Url);
    return verdict.matched;
}

MaskVerdicts::Verdict &MaskVerdicts::verdictFor(quint64 maskId)
{
    for (Verdict &verdict : m_verdicts) {
        if (verdict.maskId == maskId)
            return verdict;
    }
    // Up to MaxMasks masks get a slot each. After that, slots are reused in turn, and a reused
    // slot starts over at page 0.
    if (m_verdicts.size() < MaxMasks) {
        m_verdicts.append({maskId, 0, false});
        return m_verdicts.back();
    }
    Verdict &reused = m_verdicts[m_next];
    m_next = (m_next + 1) % MaxMasks;
    reused = {maskId, 0, false};
    return reused;
}

UrlMask UrlMaskCache::mask(const QString &text)
{
    const auto found = m_masks.constFind(text);
    if (found != m_masks.constEnd())
        return found.value();

    UrlMask compiled = UrlMask::compile(text);
    // A full cache is emptied whole. Masks compiled again afterwards get new ids, so verdicts kept
    // under the old ids are no longer read.
    if (m_masks.size() >= MaxCachedMasks)
        m_masks.clear();
    m_masks.insert(text, compiled);
    // m_reported is not cleared along with the cache, so each invalid text's message is queued
    // only once, however often the text is compiled.
    if (!compiled.isValid() && !m_reported.contains(text)) {
        m_reported.insert(text);
        m_newErrors.append(compiled.errorText());
    }
    return compiled;
}

QStringList UrlMaskCache::takeNewErrors()
{
    // Hands over the queued messages and empties the queue, so each message is taken once.
    return std::exchange(m_newErrors, {});
}
