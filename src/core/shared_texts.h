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

    // What `make` makes of `key` (given as a QString), made only the first
    // time the key is seen. `digest` is textDigest(key).
    template<typename Make>
    Value get(QUtf8StringView key, quint64 digest, Make &&make)
    {
        if (key.size() > MaxLength)
            return std::forward<Make>(make)(key.toString());
        const auto found = m_texts.constFind(hashedLookupKey(key, digest));
        if (found != m_texts.constEnd())
            return found.value();
        if (m_texts.size() >= MaxTexts)
            m_texts.clear();
        Value made = std::forward<Make>(make)(key.toString());
        m_texts.insert(HashedUtf8{QByteArray(key.data(), key.size()), digest}, made);
        return made;
    }
    // The same for a key in UTF-16.
    template<typename Make>
        requires std::invocable<Make, const QString &>
    Value get(QStringView key, Make &&make)
    {
        const QByteArray utf8 = key.toUtf8();
        return get(QUtf8StringView(utf8), textDigest(QUtf8StringView(utf8)), std::forward<Make>(make));
    }
    // The text itself, shared.
    QString get(QUtf8StringView text, quint64 digest)
        requires std::is_same_v<Value, QString>
    {
        return get(text, digest, [](const QString &same) { return same; });
    }
    QString get(QStringView text)
        requires std::is_same_v<Value, QString>
    {
        return get(text, [](const QString &same) { return same; });
    }

private:
    QHash<HashedUtf8, Value> m_texts;
};

using SharedTexts = TextCache<QString>;
