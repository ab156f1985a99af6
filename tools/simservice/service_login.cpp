/*
 * Checks the operator's credentials and keeps the service sessions and the test cookies. A poll
 * either names a known session or logs in with the operator id and the hex MD5 credential, which
 * adds a new 26-character session id. The other scripts compare a Basic header against the same id
 * and credential.
 */
#include "service_login.h"

#include "simservice/random_source.h"
#include "simservice/service_text.h"

#include <QCryptographicHash>

namespace simservice {

ServiceLogin::ServiceLogin(const SimServiceOptions &options, RandomSource &random)
    : m_operatorId(toCodePage(options.operatorId)),
      m_credential(QCryptographicHash::hash(toCodePage(options.password), QCryptographicHash::Md5).toHex()),
      m_random(random)
{
}

ServiceLogin::PollLogin ServiceLogin::checkPoll(const SimRequest &request)
{
    QByteArray sessionId;
    bool hasSessionId = false;
    // When the query names PHPSESSID more than once, the last one counts; a known session passes
    // without a new cookie.
    for (const auto &q : parseFormFields(request.query)) {
        if (q.first == "PHPSESSID") {
            hasSessionId = true;
            sessionId = q.second;
        }
    }
    if (hasSessionId) {
        if (!m_sessions.contains(QString::fromLatin1(sessionId)))
            return {QStringLiteral("Session expired"), {}};
        return {};
    }
    // Both are compared as raw bytes, so the pass field must be the lower-case hex digest, not the
    // password itself.
    if (request.field("user") != m_operatorId || request.field("pass") != m_credential)
        return {QStringLiteral("Wrong operator id or password"), {}};
    const QString id = m_random.id(26, "abcdefghijklmnopqrstuvwxyz0123456789");
    m_sessions.append(id);
    return {std::nullopt, "PHPSESSID=" + id.toStdString() + "; path=/"};
}

bool ServiceLogin::authorised(const SimRequest &request) const
{
    const QByteArray auth = request.header("Authorization").trimmed();
    // The scheme is matched case-insensitively; everything after the first colon must again be the
    // hex digest.
    if (!auth.left(6).toLower().startsWith("basic "))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(auth.mid(6).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    return decoded.left(colon) == m_operatorId && decoded.mid(colon + 1) == m_credential;
}

QList<QByteArray> ServiceLogin::replyCookies(SimScript script) const
{
    QList<QByteArray> values;
    for (const auto &[forScript, setCookieValues] : m_replyCookies)
        if (forScript == script || forScript == SimScript::Any)
            values += setCookieValues;
    return values;
}

void ServiceLogin::setReplyCookies(SimScript script, const QList<QByteArray> &setCookieValues)
{
    // Each script has at most one entry, so new values replace the old ones, and an empty list
    // just removes them.
    std::erase_if(m_replyCookies, [script](const auto &entry) { return entry.first == script; });
    if (!setCookieValues.isEmpty())
        m_replyCookies.emplace_back(script, setCookieValues);
}

} // namespace simservice
