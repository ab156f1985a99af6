/*
 * Sends one form-encoded POST through a libcurl easy handle and gathers the reply into an
 * HttpResponse. performHttpPost builds the body and header list, then shares one Transfer on its
 * stack with libcurl's callbacks: readHeader and writeBody fill the response and note each byte's
 * time, requestGoesOut starts timing silence, and progress stops the transfer on the abort flag or
 * too long a silence. Afterwards the flags those callbacks set choose the error text, and statuses
 * of 300 and above fail with their status line.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reaches every callback of one transfer through its userData pointer; it lives on
// performHttpPost's stack, so it outlives curl_easy_perform.
struct Transfer
{
    HttpResponse *response = nullptr;
    qsizetype maxBodyBytes = 0;
    // Set only by writeBody, so a refused chunk is told apart from other write errors.
    bool bodyTooLarge = false;
    const std::atomic<bool> *abortFlag = nullptr;
    // The last "HTTP/" line, used only to word a failure; location likewise holds that response's
    // Location value.
    QByteArray statusLine;
    QByteArray location;
    // The read time-out times the silence itself: from the moment the
    // request goes out, and again from every byte of the reply.
    SteadyClock::duration readTimeout{};
    // Until set, silence is not timed, so a slow connect falls under the connect time-out alone.
    bool requestSent = false;
    SteadyClock::time_point lastHeard;
    // Tells a read time-out from a cancellation; both end with CURLE_ABORTED_BY_CALLBACK.
    bool silentTooLong = false;
};

void heardFrom(Transfer &transfer)
{
    transfer.lastHeard = SteadyClock::now();
}

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto *transfer = static_cast<Transfer *>(userData);
    const size_t bytes = size * count;
    heardFrom(*transfer);
    // The chunk is refused whole: with a limit of 100, 60 bytes stored and 50 arriving, 110 > 100
    // and nothing of the 50 is kept.
    if (transfer->response->body.size() + qsizetype(bytes) > transfer->maxBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0; // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    transfer->response->body.append(data, qsizetype(bytes));
    return bytes;
}

// How long a Set-Cookie line's attributes let the cookie live, in seconds
// from now: its Max-Age, which wins, or the time to its Expires date; none
// when neither says. Attributes that cannot be read are ignored, as browsers
// do.
std::optional<qint64> cookieLifetime(const QList<QByteArray> &attributes)
{
    std::optional<qint64> byMaxAge;
    std::optional<qint64> byExpires;
    for (const QByteArray &attribute : attributes) {
        const qsizetype eq = attribute.indexOf('=');
        // An attribute without "=", such as Secure, gets an empty value and matches neither name.
        const QByteArray name = attribute.left(eq < 0 ? attribute.size() : eq).trimmed();
        const QByteArray value = eq < 0 ? QByteArray() : attribute.mid(eq + 1).trimmed();
        if (name.compare("max-age", Qt::CaseInsensitive) == 0) {
            // Digits, with a "-" in front for a past time; anything else is
            // not a Max-Age.
            const bool past = value.startsWith('-');
            const QByteArray digits = past ? value.mid(1) : value;
            const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
            // Thus "+60", "60s" or a bare "-" are skipped, leaving an earlier Max-Age in force.
            if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit))
                continue;
            // toLongLong reads the sign too, so "-5" gives -5; digits that overflow qint64
            // saturate in the sign's direction, still deleting or keeping the cookie.
            bool ok = false;
            const qlonglong seconds = value.toLongLong(&ok);
            if (ok)
                byMaxAge = seconds;
            else // too large a number either way
                byMaxAge = past ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        } else if (name.compare("expires", Qt::CaseInsensitive) == 0) {
            // curl_getdate gives -1 for a date it cannot read; a date already past gives a
            // negative lifetime, which deletes the cookie.
            const time_t when = curl_getdate(value.constData(), nullptr);
            if (when != time_t(-1))
                byExpires = qint64(when) - qint64(std::time(nullptr));
        }
    }
    // Max-Age wins whatever the order: "Expires=...; Max-Age=60" gives 60.
    return byMaxAge ? byMaxAge : byExpires;
}

// One Set-Cookie line. Within one reply the last line for a name decides.
void parseSetCookie(const QByteArray &value, HttpResponse &response)
{
    QList<QByteArray> parts = value.split(';');
    const QByteArray pair = parts.isEmpty() ? QByteArray() : parts.takeFirst();
    const int eq = pair.indexOf('=');
    // No "=", or nothing before it as in "=x": not a cookie, and the line is dropped.
    if (eq <= 0)
        return;
    const QByteArray name = pair.left(eq).trimmed();
    if (name.isEmpty())
        return;
    // Removing the earlier entry before appending puts the name where its last line stands.
    response.setCookies.removeIf([&](const SetCookie &cookie) { return cookie.name == name; });
    response.setCookies.append({name, pair.mid(eq + 1).trimmed(), cookieLifetime(parts)});
}

size_t readHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *transfer = static_cast<Transfer *>(userData);
    const size_t bytes = size * count;
    heardFrom(*transfer);
    QByteArray line(data, qsizetype(bytes));
    // libcurl hands each line with its line end; the blank line closing the headers then becomes
    // empty and is neither stored nor parsed.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response begins (for instance after "100 Continue"): only the
        // last one's headers count.
        transfer->statusLine = line;
        transfer->location.clear();
        transfer->response->rawHeaders.clear();
        transfer->response->setCookies.clear();
    } else if (!line.isEmpty()) {
        transfer->response->rawHeaders += line + "\r\n";
        const int colon = line.indexOf(':');
        // A line without a colon keeps its place in rawHeaders but names no header.
        const QByteArray name = colon > 0 ? line.left(colon).trimmed() : QByteArray();
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            parseSetCookie(line.mid(colon + 1).trimmed(), *transfer->response);
        else if (name.compare("location", Qt::CaseInsensitive) == 0)
            transfer->location = line.mid(colon + 1).trimmed();
    }
    return bytes;
}

// The connection is made and the request is about to go out: from here on
// the silence of the service is timed.
int requestGoesOut(void *userData, char *, char *, int, int)
{
    auto *transfer = static_cast<Transfer *>(userData);
    transfer->requestSent = true;
    heardFrom(*transfer);
    return CURL_PREREQFUNC_OK;
}

int progress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(userData);
    // Cancellation is checked first, so a cancelled transfer that was also silent reads as
    // cancelled. libcurl calls this periodically even while no data flows, and a non-zero return
    // ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (transfer->abortFlag && transfer->abortFlag->load())
        return 1;
    if (transfer->requestSent && SteadyClock::now() - transfer->lastHeard >= transfer->readTimeout) {
        transfer->silentTooLong = true;
        return 1;
    }
    return 0;
}

// What a failed request's message says of a redirect's target: no more
// than a status bar can show.
QString redirectTarget(const QByteArray &location)
{
    constexpr qsizetype MaxShown = 300;
    // At most 301 bytes are read and blanks squeezed; a text still over 300 characters is cut to
    // 300 and gets "...".
    const QString target = QString::fromLatin1(location.left(MaxShown + 1)).simplified();
    return target.size() > MaxShown ? target.left(MaxShown) + QStringLiteral("...") : target;
}

// With these the handle and header list are freed on every return path of performHttpPost.
struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

QByteArray formEncode(const QByteArray &value)
{
    // For example "a b/" becomes "a+b%2F": the blank turns to "+", and '/' (0x2F) to '%', hex[2]
    // and hex[15].
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*'
            || b == '-' || b == '.' || b == '_') {
            out += char(b);
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

QByteArray formEncodeFields(const FormFields &fields)
{
    QByteArray body;
    // Fields keep their order: {n, 1} and {x y, empty} give "n=1&x+y="; no fields give an empty
    // body.
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += formEncode(name) + '=' + formEncode(value);
    }
    return body;
}

HttpResponse performHttpPost(const HttpRequest &request, const std::atomic<bool> *abortFlag)
{
    HttpResponse response;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        response.errorText = QStringLiteral("Could not create an HTTP client");
        return response;
    }
    CURL *h = curl.get();
    // libcurl keeps pointers to transfer, body, errorBuffer and the header list until
    // curl_easy_perform returns, so all of them live to the end of this function.
    Transfer transfer;
    transfer.response = &response;
    transfer.maxBodyBytes = request.maxBodyBytes;
    transfer.abortFlag = abortFlag;
    transfer.readTimeout = std::chrono::seconds(request.readTimeoutSecs);

    const QByteArray body = formEncodeFields(request.fields);
    // Zeroed so that a failure libcurl leaves unexplained is seen as an empty message below.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_slist *rawList = nullptr;
    for (const QByteArray &line : request.headerLines)
        rawList = curl_slist_append(rawList, line.constData());
    rawList = curl_slist_append(rawList, "Content-Type: application/x-www-form-urlencoded");
    // Together with CURLOPT_FORBID_REUSE every request uses a connection of its own.
    rawList = curl_slist_append(rawList, "Connection: close");
    rawList = curl_slist_append(rawList, "Expect:"); // no "100-continue" round trip
    if (!request.cookies.isEmpty()) {
        QByteArray cookieLine = "Cookie: ";
        // {a, 1} and {b, 2} give "Cookie: a=1; b=2"; names and values go unencoded.
        for (qsizetype i = 0; i < request.cookies.size(); ++i) {
            if (i > 0)
                cookieLine += "; ";
            cookieLine += request.cookies[i].first + '=' + request.cookies[i].second;
        }
        rawList = curl_slist_append(rawList, cookieLine.constData());
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(rawList);

    curl_easy_setopt(h, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.constData());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // libcurl then uses no signals, so a request can run on any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.connectTimeoutSecs));
    if (request.totalTimeoutSecs > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(request.totalTimeoutSecs));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Without this libcurl never calls progress, and neither the abort flag nor the read time-out
    // would be checked.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, requestGoesOut);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    // Only the plain http scheme is ever asked for; refuse anything a
    // redirect or a crafted address could switch to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!request.basicAuthUser.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basicAuthUser.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basicAuthPassword.constData());
    }
    if (!request.proxyHost.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxyHost.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, long(request.proxyPort));
        if (!request.proxyUser.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUser.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.constData());
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, ""); // no proxy from the environment either
    }

    const auto started = std::chrono::steady_clock::now();
    // Blocks until the whole reply is in or the transfer fails.
    const CURLcode code = curl_easy_perform(h);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);

    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        // The order of the checks matters: a too-large body ends as a write error, and the two
        // abort cases differ only by silentTooLong. With a 30 s limit, a time-out after 29.8 s
        // counts as the whole request's, since 29.8 + 0.25 >= 30.
        if (osErrno == ECONNREFUSED)
            response.errorText = QStringLiteral("Connection refused");
        else if (transfer.bodyTooLarge)
            response.errorText = QStringLiteral("The reply is larger than %1 bytes").arg(request.maxBodyBytes);
        else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.silentTooLong)
            response.errorText = QStringLiteral("Read timed out");
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            response.errorText = QStringLiteral("Request cancelled");
        // libcurl's own count of the time may end a little before ours.
        else if (code == CURLE_OPERATION_TIMEDOUT && request.totalTimeoutSecs > 0
                 && elapsed + std::chrono::milliseconds(250) >= std::chrono::seconds(request.totalTimeoutSecs))
            response.errorText = QStringLiteral("Request timed out after %1 s").arg(request.totalTimeoutSecs);
        else if (code == CURLE_OPERATION_TIMEDOUT)
            response.errorText = QStringLiteral("Read timed out");
        else if (errorBuffer[0] != '\0')
            response.errorText = QString::fromLocal8Bit(errorBuffer);
        else
            response.errorText = QString::fromLatin1(curl_easy_strerror(code));
        return response;
    }
    // A redirect is not followed (the operator's credentials go to the
    // address the operator gave, nowhere else): it fails as an error status
    // does, naming where the service has moved.
    if (status >= 300) {
        // libcurl does not fail on an HTTP error status, so it is checked here: "HTTP/1.1 302
        // Found" with Location "/new" gives "HTTP/1.1 302 Found, moved to /new".
        response.errorText = transfer.statusLine.isEmpty()
                                 ? QStringLiteral("HTTP error %1").arg(status)
                                 : QString::fromLatin1(transfer.statusLine).trimmed();
        // A status line that lacks the number gets it appended, as in " (404)".
        if (!response.errorText.contains(QString::number(status)))
            response.errorText += QStringLiteral(" (%1)").arg(status);
        // Only 3xx replies name a target; a 404 with a Location header does not.
        if (status < 400 && !transfer.location.isEmpty())
            response.errorText += QStringLiteral(", moved to ") + redirectTarget(transfer.location);
        return response;
    }
    // ok is true only here, for a completed transfer with a status below 300.
    response.ok = true;
    return response;
}
