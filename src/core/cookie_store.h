#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The program's one cookie store, kept as a browser keeps the cookies of one
// site, so that cookies a service or its front end sets with every reply
// cannot pile up until the request headers grow too large for the server:
// - a cookie set again replaces the value held and keeps its place;
// - a cookie a reply deletes, or whose Max-Age or Expires time is up, is
//   dropped;
// - a cookie longer than MaxCookieBytes (name and value) is refused, and one
//   held under its name stays;
// - beyond MaxCookies the oldest give way.
// Times are readings of the monotonic clock (Clock::monotonicMSecs), so a
// wall clock that is set forward or back expires nothing.
class CookieStore
{
public:
    static constexpr qsizetype MaxCookieBytes = 4096;
    static constexpr qsizetype MaxCookies = 50;
    // A cookie that claims to live longer lives this long.
    static constexpr qint64 MaxLifetimeSecs = 400LL * 24 * 60 * 60;

    // Takes in the cookies a reply sets or deletes, at `nowMSecs`.
    void store(const QList<SetCookie> &received, qint64 nowMSecs);
    // The cookies alive at `nowMSecs`, oldest first: those to send.
    Cookies liveCookies(qint64 nowMSecs) const;
    // Every cookie held, oldest first, whether its time is up or not.
    Cookies cookies() const;
    void clear() { m_held.clear(); }
    bool isEmpty() const { return m_held.isEmpty(); }

private:
    struct Held
    {
        QByteArray name;
        QByteArray value;
        std::optional<qint64> expiresAtMSecs; // none: lives until the program ends
        bool aliveAt(qint64 nowMSecs) const { return !expiresAtMSecs || *expiresAtMSecs > nowMSecs; }
    };

    QList<Held> m_held; // oldest first
};
