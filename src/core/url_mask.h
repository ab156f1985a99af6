#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

class PageList;

// A URL mask, compiled once and matched against many URLs.
//
// The mask must match the whole text:
// - "*" matches any run of characters, the empty run included; stars in a row
//   act as one;
// - "?" matches exactly one character, except that a "?" following a star
//   (with nothing but stars or "?" between them) is dropped: "*?" is "*";
// - "[...]" matches one character of the set, "[!...]" one character not in
//   it; the set ends at the next "]". "x-y" inside a set adds every character
//   from x to y (x itself when y comes before x); a "-" just before the
//   closing "]" is itself a member;
// - any other character matches itself; the letters a-z and A-Z compare
//   without regard to case, every other character exactly.
// A mask is invalid when a set has no closing "]", holds no character, has a
// "-" with no character before it, or when more than 30 of its elements
// (characters, sets or the end of the mask) directly follow a star. An invalid
// mask matches nothing; errorText() says why.
class UrlMask
{
public:
    static constexpr int MaxElementsAfterStar = 30;

    // The empty mask: it matches only the empty text.
    UrlMask() = default;
    static UrlMask compile(const QString &mask);

    const QString &pattern() const { return m_pattern; }
    bool isValid() const { return m_errorPosition == 0; }
    // "'<mask>' is an invalid mask at (<position>)", empty for a valid mask.
    const QString &errorText() const { return m_errorText; }
    // 1-based position in the mask where compiling failed; 0 when valid.
    int errorPosition() const { return m_errorPosition; }

    // Runs in O(text length x mask length) at worst, without backtracking
    // blow-ups on masks like "*a*a*a*b".
    bool matches(QStringView text) const;
    // A mask that every text matches ("*", "**", "*?").
    bool matchesEverything() const { return m_tokens.size() == 1 && m_tokens.first().kind == Kind::Star; }
    // Tells one compiled mask from every other compiled in the run (copies
    // share it); 0 for the empty mask.
    quint64 id() const { return m_id; }

private:
    struct Range
    {
        char16_t first;
        char16_t last;
    };
    enum class Kind : quint8 { Star, Any, Literal, Set };
    struct Token
    {
        Kind kind = Kind::Literal;
        bool negate = false;
        char16_t literal = 0; // Literal: the character, folded to upper case
        QList<Range> ranges;  // Set
    };

    bool tokenMatches(const Token &token, char16_t c) const;
    void fail(int position);

    QString m_pattern;
    QList<Token> m_tokens;
    QString m_errorText;
    int m_errorPosition = 0;
    quint64 m_id = 0;
};

// True when the whole text matches the mask; an invalid mask matches nothing.
// Compiles the mask on every call: hold a UrlMask (or a UrlMaskCache) to match
// many texts.
bool UrlMatchesMask(QStringView text, const QString &mask);

// True when a session with these pages passes the mask: always for a session
// without pages; otherwise when the URL of any page matches, tried from the
// first page on. What was found is kept with the pages (MaskVerdicts), so
// that asking again tries only the pages added since: the filter box's counts
// and the tree ask of every session after every poll.
bool sessionPassesMask(const PageList &pages, const UrlMask &mask);

// What a page list was found to say of the masks asked of it, by mask id: how
// many of its pages were tried and whether one of them matched. Pages are
// only ever added to a visitor's list, so a match stays a match, and a list
// without one has only its newer pages left to try. Holds the last MaxMasks
// masks asked; a list whose pages are removed forgets them all.
class MaskVerdicts
{
public:
    static constexpr int MaxMasks = 32;
    struct Verdict
    {
        quint64 maskId = 0;
        qint32 pagesTried = 0;
        bool matched = false;
    };

    // The verdict kept for the mask, a fresh one (nothing tried) when none is.
    Verdict &verdictFor(quint64 maskId);

private:
    // The few masks of the filter box sit beside the count, read at once.
    QVarLengthArray<Verdict, 8> m_verdicts;
    int m_next = 0; // the slot a new mask takes once every slot is used
};

// Compiled masks by mask text. Masks are compiled once; an invalid mask's
// error is handed out once by takeNewErrors(), however often it is used.
class UrlMaskCache
{
public:
    UrlMask mask(const QString &text);
    // The error texts of invalid masks met since the last call, each once for
    // the life of the cache, in the order they were met.
    QStringList takeNewErrors();

private:
    static constexpr qsizetype MaxCachedMasks = 1024;

    QHash<QString, UrlMask> m_masks;
    QSet<QString> m_reported;
    QStringList m_newErrors;
};
