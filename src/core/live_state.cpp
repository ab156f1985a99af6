/*
 * Implements LiveState's few methods: a mask test through the shared mask cache, dropping the
 * service session, reading the stored credentials, and copying the proxy and time-out settings
 * into a request.
 */
#include "live_state.h"

#include "password_cipher.h"

#include "platform/account_store.h"
#include "platform/codec.h"

#include <algorithm>

LiveState::LiveState(AppPaths paths, AccountStore &account)
    : paths(std::move(paths))
    , account(account)
{
}

bool LiveState::sessionPassesMask(const Session &session, const QString &mask)
{
    // The mask text is first looked up in the shared mask cache; the session's pages are then
    // tested against the result.
    return ::sessionPassesMask(*session.Pages, masks.mask(mask));
}

void LiveState::dropServiceSession()
{
    lastServiceTime = DateTime();
    serviceSessionId.clear();
    cookies.clear();
}

LiveState::Credentials LiveState::readCredentials() const
{
    Credentials credentials;
    credentials.userId = account.value(AccountStore::UserIdValue);
    // A password that cannot be deciphered reads as empty instead of failing the call.
    credentials.password = decipherPassword(account.value(AccountStore::PasswordValue)).value_or(QString());
    return credentials;
}

void LiveState::applyHttpSettings(HttpRequest &request) const
{
    // Proxy fields are set only when a proxy server is named; a port setting that yields no number
    // falls back to 8080.
    if (!settings.ProxyServer.isEmpty()) {
        request.proxyHost = Codec::toLocal8(settings.ProxyServer);
        request.proxyPort = Settings::proxyPortNumber(settings.ProxyPort).value_or(8080);
        request.proxyUser = Codec::toLocal8(settings.ProxyUserName);
        request.proxyPassword = Codec::toLocal8(settings.ProxyPassword);
    }
    request.readTimeoutSecs = readTimeoutSecs;
    request.totalTimeoutSecs = requestTimeLimitSecs;
    request.userAgent = "B";
}
