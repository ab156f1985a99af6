#pragma once

#include "lookup_key.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <concepts>
#include <type_traits>
#include <utility>

// Texts that the poll replies repeat for many visitors (page addresses,
// country codes, times on a page), each made once and handed out shared:
// ten thousand visitors on the same pages hold one copy of each address.
// Bounded: once it holds MaxTexts it starts afresh (texts handed out stay
// valid; they are only no longer shared with later ones), and a key longer
// than MaxLength is never kept, so that hostile replies cannot make it big.
// Keys are looked up by their textDigest, which the reply document has made
// for every text already. TextCache keeps what is made of a text, of any
// type; SharedTexts keeps texts.
template<typename Value>
class TextCache
{
public:
    static constexpr qsizetype MaxTexts = 4096;
    static constexpr qsizetype MaxLength = 1024;

    // What `make` makes of `key` (a text of a reply, in UTF-8), made only
    // the first time the key is seen. `digest` is textDigest(key).
    template<typename Make>
        requires std::invocable<Make, QUtf8StringView>
    Value get(QUtf8StringView key, quint64 digest, Make &&make)
    {
        if (key.size() > MaxLength)
            return std::forward<Make>(make)(key);
        const auto found = m_texts.constFind(hashedLookupKey(key, digest));
        if (found != m_texts.constEnd())
            return found.value();
        if (m_texts.size() >= MaxTexts)
            m_texts.clear();
        Value made = std::forward<Make>(make)(key);
        m_texts.insert(HashedUtf8{QByteArray(key.data(), key.size()), digest}, made);
        return made;
    }
    // The text itself, shared.
    QString get(QUtf8StringView text, quint64 digest)
        requires std::is_same_v<Value, QString>
    {
        return get(text, digest, [](QUtf8StringView same) { return same.toString(); });
    }

private:
    QHash<HashedUtf8, Value> m_texts;
};

using SharedTexts = TextCache<QString>;
