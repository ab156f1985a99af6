#pragma once

#include "lookup_key.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <utility>

// Texts that the poll replies repeat for many visitors (page addresses,
// country codes, times on a page), each made once and handed out shared:
// ten thousand visitors on the same pages hold one copy of each address.
// Bounded: once it holds MaxTexts it starts afresh (texts handed out stay
// valid; they are only no longer shared with later ones), and a key longer
// than MaxLength is never kept, so that hostile replies cannot make it big.
class SharedTexts
{
public:
    static constexpr qsizetype MaxTexts = 4096;
    static constexpr qsizetype MaxLength = 1024;

    // What `make` makes of `key`, made only the first time the key is seen.
    template<typename Make>
    QString get(QStringView key, Make &&make)
    {
        if (key.size() > MaxLength)
            return std::forward<Make>(make)(key.toString());
        const auto found = m_texts.constFind(lookupKey(key));
        if (found != m_texts.constEnd())
            return found.value();
        if (m_texts.size() >= MaxTexts)
            m_texts.clear();
        QString text = key.toString();
        QString made = std::forward<Make>(make)(text);
        m_texts.insert(std::move(text), made); // one string when made is the key itself
        return made;
    }
    // The text itself, shared.
    QString get(QStringView text)
    {
        return get(text, [](const QString &same) { return same; });
    }

private:
    QHash<QString, QString> m_texts;
};
