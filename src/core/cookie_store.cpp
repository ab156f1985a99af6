/*
 * Keeps one site's cookies oldest first. store first drops expired entries, then applies each
 * received cookie in turn, then trims the list to MaxCookies. liveCookies and cookies only read
 * the list.
 */
#include "cookie_store.h"

#include <algorithm>

void CookieStore::store(const QList<SetCookie> &received, qint64 nowMSecs)
{
    // Expired entries go first, so a name whose time is up is appended anew at the end rather than
    // reusing its old place.
    m_held.removeIf([nowMSecs](const Held &held) { return !held.aliveAt(nowMSecs); });
    for (const SetCookie &cookie : received) {
        const auto held = std::find_if(m_held.begin(), m_held.end(),
                                       [&](const Held &h) { return h.name == cookie.name; });
        if (cookie.deletes()) {
            if (held != m_held.end())
                m_held.erase(held);
            continue;
        }
        // Checked after deletions, so an oversized cookie is skipped and leaves any value held
        // under its name untouched.
        if (cookie.name.size() + cookie.value.size() > MaxCookieBytes)
            continue;
        std::optional<qint64> expiresAt;
        if (cookie.lifetimeSecs)
            expiresAt = nowMSecs + std::min(*cookie.lifetimeSecs, MaxLifetimeSecs) * 1000;
        if (held != m_held.end()) {
            held->value = cookie.value;
            held->expiresAtMSecs = expiresAt;
        } else {
            m_held.append({cookie.name, cookie.value, expiresAt});
        }
    }
    // With 53 held, the first 3 (the oldest) are removed.
    if (m_held.size() > MaxCookies)
        m_held.remove(0, m_held.size() - MaxCookies);
}

Cookies CookieStore::liveCookies(qint64 nowMSecs) const
{
    Cookies live;
    for (const Held &held : m_held) {
        if (held.aliveAt(nowMSecs))
            live.append({held.name, held.value});
    }
    return live;
}

Cookies CookieStore::cookies() const
{
    Cookies all;
    all.reserve(m_held.size());
    for (const Held &held : m_held)
        all.append({held.name, held.value});
    return all;
}
