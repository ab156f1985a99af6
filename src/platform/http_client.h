#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <optional>

// One HTTP POST with a form-encoded body, made with a libcurl easy handle of
// its own. Everything a request needs is in the value below, built before the
// request starts, so a request can run on any thread.

using FormFields = QList<QPair<QByteArray, QByteArray>>; // name, value (raw bytes), in order
using Cookies = QList<QPair<QByteArray, QByteArray>>;    // name, value

// A cookie a reply sets, as the reply's last Set-Cookie line for its name has it.
struct SetCookie
{
    QByteArray name;
    QByteArray value;
    // How long the cookie lives from the reply on, in seconds: its Max-Age,
    // or else the time until its Expires date; none when it says neither
    // (it lives until the program ends). Zero or less: the reply deletes it.
    std::optional<qint64> lifetimeSecs;

    bool deletes() const { return lifetimeSecs && *lifetimeSecs <= 0; }
    bool operator==(const SetCookie &) const = default;
};

struct HttpRequest
{
    QByteArray url;
    FormFields fields;
    Cookies cookies;              // sent as one "Cookie:" line when not empty
    QList<QByteArray> headerLines; // further raw header lines ("Name: value")
    QByteArray userAgent;
    QByteArray basicAuthUser;     // HTTP Basic authentication when not empty
    QByteArray basicAuthPassword;
    QByteArray proxyHost;         // no proxy when empty
    int proxyPort = 8080;
    QByteArray proxyUser;         // proxy authentication when not empty
    QByteArray proxyPassword;
    int connectTimeoutSecs = 10;
    // The read time-out: once the request has gone out, the transfer fails
    // when no byte of the reply arrives for this many seconds.
    int readTimeoutSecs = 10;
    // The whole request, connecting included, fails after this many seconds
    // however slowly the reply still arrives; 0: no such limit.
    int totalTimeoutSecs = 0;
    qsizetype maxBodyBytes = 64 * 1024 * 1024;
};

struct HttpResponse
{
    bool ok = false;
    // When !ok: what went wrong. A refused connection says "Connection refused";
    // an HTTP error status gives the status line ("HTTP/1.1 404 Not Found"), a
    // redirect (never followed) the status line and its target; a reply
    // silent for longer than the read time-out "Read timed out", one that
    // took longer than the whole request may "Request timed out after <n> s".
    QString errorText;
    int status = 0;
    QByteArray body;
    // The reply's header lines after the status line, each followed by CR LF.
    QByteArray rawHeaders;
    // The cookies the reply sets or deletes, in the order of their last
    // Set-Cookie line: the last line for a name decides.
    QList<SetCookie> setCookies;
};

// Form encoding of one value: letters, digits and "*-._" stay, a blank
// becomes "+", every other byte "%XX".
QByteArray formEncode(const QByteArray &value);
QByteArray formEncodeFields(const FormFields &fields);

// Sends the request and waits for the whole reply. When abortFlag becomes
// true the transfer stops as soon as libcurl next looks at it.
HttpResponse performHttpPost(const HttpRequest &request, const std::atomic<bool> *abortFlag = nullptr);
