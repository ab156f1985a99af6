// Applying the reply's session elements ("sn") to the session model: the
// visitor's fields, pages and chat request, the history row and the
// notifications of a new visitor.
#include "reply_reader.h"

#include "country_names.h"
#include "lookup_key.h"
#include "text_utils.h"

#include <QRegularExpression>

namespace {

// A field as the reply has it again: most are unchanged, and are then kept
// as they are instead of being copied again.
void assign(QString &field, QUtf8StringView text)
{
    if (!sameText(field, text))
        field = text.toString();
}

// The same, shared with other visitors whose reply has the same text.
void assign(QString &field, const ReplyDocument &doc, int node, SharedTexts &shared)
{
    const QUtf8StringView text = doc.textUtf8(node);
    if (!sameText(field, text))
        field = shared.get(text, doc.textHash(node));
}

// The last child of `node` named `name`, or -1.
int lastChildNamed(const ReplyDocument &doc, int node, ReplyName name)
{
    int found = -1;
    for (const int child : doc.children(node)) {
        if (doc.isNamed(child, name))
            found = child;
    }
    return found;
}

} // namespace

ReplyReader::ReplyReader(LiveState &state, ConsoleView &view, const Clock &clock)
    : m_state(state)
    , m_view(view)
    , m_clock(clock)
    , m_database(state.database)
    , m_charSets(state.charSets)
    , m_statistics(state.statistics)
    , m_settings(state.settings)
    , m_sessions(state.sessions)
    , m_replyTree(state.replyTree)
    , m_replyNumber(state.replyNumber)
    , m_replyAnswersLogin(state.replyAnswersLogin)
    , m_recordedInReply(state.recordedInReply)
    , m_hourOffset(state.hourOffset)
    , m_repeatPoll(state.repeatPoll)
    , m_currentFilter(state.currentFilter)
{
}

void ReplyReader::clearDueSounds()
{
    m_chatRequestSoundDue = false;
    m_newUserSoundDue = false;
    m_newMessageSoundDue = false;
}

void ReplyReader::startReply()
{
    clearDueSounds();
    m_windowsOpenedInReply = 0;
    m_windowsOpenAtReplyStart = -1;
    m_applyStopped = false;
}

bool ReplyReader::stopRequested()
{
    if (!m_applyStopped && m_state.sessionEndPending && m_state.sessionEndPending())
        m_applyStopped = true;
    return m_applyStopped;
}

void ReplyReader::readSession(int node)
{
    const ReplyDocument &doc = m_replyTree.document();
    // Every reply lists every visitor again, mostly unchanged: an element
    // read before that held nothing to act on again is not read again, and
    // its session is found by the element's hash, not by its id.
    const quint64 elementHash = doc.contentHash(node);
    if (Session *unchanged = m_sessions.sessionWithUnchangedElement(elementHash);
        unchanged && unchanged->HistoryRecorded) {
        markInReply(*unchanged, node);
        return;
    }
    const QUtf8StringView id = doc.textUtf8(node);
    Session *session = m_sessions.findSession(id, doc.textHash(node));
    if (session)
        markInReply(*session, node);

    // Without its "sid" the element is malformed: skipped whole, and the
    // session counts as not present.
    // A "sid" naming another session is as malformed: the element would be
    // added and, counted absent by its "sid", removed again on every poll.
    const int sid = lastChildNamed(doc, node, ReplyName::Sid);
    if (sid < 0 || QByteArrayView(doc.textUtf8(sid)) != QByteArrayView(id))
        return;

    bool isNew = false;
    if (!session) {
        // A session new to the list without an IP address reveals that the
        // service lost our session: nothing of it is applied.
        const int ip = lastChildNamed(doc, node, ReplyName::Ip);
        if (ip < 0 || doc.textUtf8(ip).isEmpty()) {
            // The answer to a login cannot reveal a lost login: such an
            // element is only malformed. Dropping the session again would
            // send login after login without end.
            if (!m_replyAnswersLogin)
                loseServiceSession();
            return;
        }
        auto fresh = std::make_unique<Session>(id.toString());
        fresh->Request = std::make_unique<ChatRequest>();
        fresh->Expanded = m_settings.ExpandNewSession;
        fresh->PagesExpanded = m_settings.ExpandNewPages;
        session = fresh.get();
        // Listed before its children are read: a chat window opened by its
        // first line finds the session by id at once.
        m_sessions.Add(std::move(fresh));
        markInReply(*session, node);
        isNew = true;
    }

    // A chat or a chat request acts on every reading (lines, the chat's
    // history link, a request with id 0): such an element is always read.
    bool actsOnEveryReading = false;
    int firstRefer = -1; // the element the first referrer was read from
    for (const int child : doc.children(node)) {
        switch (doc.knownName(child)) {
        case ReplyName::Country:
            assign(session->Country, doc, child, m_sharedTexts);
            break;
        case ReplyName::State:
            assign(session->State, doc, child, m_sharedTexts);
            break;
        case ReplyName::Ts:
            session->StartTime = TimestampToDateTime(doc.textUtf8(child), 0);
            break;
        case ReplyName::Ip:
            assign(session->Ip, doc.textUtf8(child));
            break;
        case ReplyName::FirstRefer:
            firstRefer = child;
            session->FirstRefer = decodedThrice(doc, child);
            break;
        case ReplyName::SessionRefer:
            session->SessionRefer = decodedThrice(doc, child);
            break;
        case ReplyName::Visits:
            // Not a number: this element only is skipped.
            readDecimal(lookupKey(Utf16Text(doc.textUtf8(child)).view()), session->Visits);
            break;
        case ReplyName::Pages:
            readPages(child, *session);
            break;
        case ReplyName::Chat:
            actsOnEveryReading = true;
            readChat(child, *session);
            if (m_applyStopped)
                return; // the reply is not finished: nothing more of it is applied
            break;
        case ReplyName::Request:
            actsOnEveryReading = true;
            if (session->Request && session->Request->Id == 0 && readRequest(child, *session)) {
                m_chatRequestSoundDue = true;
                if (m_settings.ShowPopups && m_settings.ChatRequestPopup) {
                    PopupRequest popup;
                    popup.kind = PopupRequest::ChatRequest;
                    popup.name = session->Request->Name;
                    popup.header = QStringLiteral("Chat request");
                    popup.line2 = session->Request->Email;
                    popup.line3 = session->Request->Question;
                    popup.iconSelector = session->Visits;
                    popup.sessionId = session->SessionId;
                    m_view.raisePopup(popup);
                }
            }
            break;
        default:
            break;
        }
    }

    m_sessions.setUnchangedElementHash(*session, actsOnEveryReading ? 0 : elementHash);
    if (!isNew) {
        // A known session: its referrer and "New user" stay those of its
        // first reading. Its history row is written again only when the
        // first write was lost (the row lookup keeps it from being stored twice).
        if (!session->HistoryRecorded)
            recordSession(*session);
        return;
    }

    parseReferrer(*session, firstRefer);
    recordSession(*session);
    if (m_state.sessionPassesMask(*session, m_currentFilter)) {
        m_newUserSoundDue = true;
        if (m_settings.ShowPopups && m_settings.NewUserPopup) {
            PopupRequest popup;
            popup.kind = PopupRequest::NewUser;
            popup.name = session->Ip;
            popup.header = QStringLiteral("New user");
            GetFullCountryName(session->Country, popup.line2);
            popup.line3 = session->ReferrerHost.isEmpty() ? QStringLiteral("Direct request") : session->ReferrerHost;
            popup.iconSelector = session->Visits;
            popup.sessionId = session->SessionId;
            m_view.raisePopup(popup);
        }
    }
}

void ReplyReader::markInReply(Session &session, int node)
{
    session.replyMark = m_replyNumber;
    session.statusInReply = m_replyTree.document().statusOfSessionElement(node);
}

void ReplyReader::loseServiceSession()
{
    m_state.dropServiceSession();
    m_view.closeAllPopups();
    m_repeatPoll = true;
}

void ReplyReader::recordSession(Session &session)
{
    try {
        m_database.recordSession(session.Ip, session.SessionId, session.ReferrerHost, session.Visits,
                                 DateTimeToTimestamp(session.StartTime, 0));
        session.HistoryRecorded = true;
        if (m_database.transactionDepth() > 0)
            m_recordedInReply.append(&session); // final only once the reply's transaction commits
    } catch (const DatabaseError &e) {
        reportDatabaseError(e);
    }
}

void ReplyReader::recordAgain(Session &session)
{
    session.HistoryRecorded = false;
    recordSession(session);
    if (session.HistoryRecorded && session.Chat && session.Chat->ChatId != 0)
        recordChatLink(session);
}

void ReplyReader::reportDatabaseError(const DatabaseError &error)
{
    // The poll goes on: the visitor is still shown, only the history misses
    // the row. One message per run is enough; the status bar keeps the last.
    m_view.setConnectionText(error.message());
    if (!m_databaseErrorShown) {
        m_databaseErrorShown = true;
        m_view.showError(error.message());
    }
}

void ReplyReader::readPages(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    // Whether the session passes the filter, worked out over its pages once
    // and then kept up page by page: with many new pages in one reply, each
    // would otherwise look at every page before it.
    std::optional<bool> passesFilter;
    // Every page the element names, mostly held already: room for them at
    // once instead of growing the list page by page.
    const std::span<const int> pages = doc.children(node);
    session.Pages->reserve(std::max(session.Pages->count(), int(pages.size())));
    for (const int child : pages) {
        if (doc.isNamed(child, ReplyName::Page))
            readPage(child, session, passesFilter);
    }
}

void ReplyReader::readPage(int node, Session &session, std::optional<bool> &passesFilter)
{
    const ReplyDocument &doc = m_replyTree.document();
    // A repeated child counts as its last one.
    int urlNode = -1;
    int timeOnNode = -1;
    int timestampNode = -1;
    for (const int child : doc.children(node)) {
        switch (doc.knownName(child)) {
        case ReplyName::Url:
            urlNode = child;
            break;
        case ReplyName::TimeOn:
            timeOnNode = child;
            break;
        case ReplyName::Ts:
            timestampNode = child;
            break;
        default:
            break;
        }
    }
    // Every reply names every page again: a page already held is found by
    // its key before anything else of it is made.
    Page read;
    if (urlNode >= 0)
        read.Url = decodedThrice(doc, urlNode);
    if (timestampNode >= 0)
        read.Timestamp = TimestampToDateTime(doc.textUtf8(timestampNode), 0);
    if (session.Pages->hasPage(read))
        return;
    if (timeOnNode >= 0)
        read.TimeOn = m_sharedTexts.get(doc.textUtf8(timeOnNode), doc.textHash(timeOnNode));
    const QString url = read.Url;
    session.Pages->Add(std::move(read));
    // The switches first: the filter looks at the session's pages.
    if (!m_settings.ShowPopups || !m_settings.NewPagePopup)
        return;
    passesFilter = passesFilter ? *passesFilter || m_state.masks.mask(m_currentFilter).matches(url)
                                : m_state.sessionPassesMask(session, m_currentFilter);
    if (*passesFilter) {
        PopupRequest popup;
        popup.kind = PopupRequest::NewPage;
        popup.name = session.Ip;
        popup.header = QStringLiteral("New page");
        popup.line2 = url;
        popup.line3 = QStringLiteral("Page number: %1").arg(session.Pages->count());
        popup.iconSelector = 0;
        popup.sessionId = session.SessionId;
        m_view.raisePopup(popup);
    }
}

QString ReplyReader::decodedThrice(const ReplyDocument &doc, int node)
{
    return m_decodedAddresses.get(doc.textUtf8(node), doc.textHash(node), UrlDecodeThrice);
}

bool ReplyReader::readRequest(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    // Read into a copy: a request whose id is not a number is skipped whole.
    ChatRequest request = *session.Request;
    if (!readDecimal(doc.text(node), request.Id))
        return false;
    for (const int child : doc.children(node)) {
        switch (doc.knownName(child)) {
        case ReplyName::Id:
            if (!readDecimal(doc.text(child), request.Id))
                return false;
            break;
        case ReplyName::Name:
            request.Name = GetTextFromHTMLEntities(UrlDecode(doc.text(child)));
            break;
        case ReplyName::Email:
            request.Email = GetTextFromHTMLEntities(decodedThrice(doc, child));
            break;
        case ReplyName::Question:
            request.Question = GetTextFromHTMLEntities(UrlDecode(GetTextFromHTMLEntities(UrlDecode(doc.text(child)))));
            break;
        default:
            break;
        }
    }
    *session.Request = request;
    return true;
}

void ReplyReader::parseReferrer(Session &session, int firstRefer)
{
    if (session.FirstRefer.isEmpty()) {
        session.ReferrerHost = QStringLiteral("Direct request");
        return;
    }
    // Found by the element's text: the decoded referrer follows from it.
    const ReplyDocument &doc = m_replyTree.document();
    const auto parts = m_referrers.get(doc.textUtf8(firstRefer), doc.textHash(firstRefer), [&](QUtf8StringView) {
        const QString &text = session.FirstRefer;
        static const QRegularExpression hostPattern(
            QStringLiteral("(?:ftp|https?)://([_a-z\\d\\-]+(\\.[_a-z\\d\\-]+)+)"),
            QRegularExpression::CaseInsensitiveOption);
        ReferrerParts made;
        const QRegularExpressionMatch host = hostPattern.match(text);
        if (host.hasMatch())
            made.host = host.captured(1);

        // The search phrase is the value of the engine's own query parameter,
        // named exactly so (not a parameter whose name only ends so).
        struct Engine
        {
            const char *name;
            const char *parameter;
        };
        static const Engine engines[] = {{"google", "q"}, {"yahoo", "p"}, {"mywebsearch", "searchfor"}};
        for (const Engine &engine : engines) {
            if (!made.host.contains(QLatin1String(engine.name)))
                continue;
            made.searchPhrase.emplace();
            const QString key = QLatin1String(engine.parameter) + QLatin1Char('=');
            const qsizetype query = text.indexOf(QLatin1Char('?'));
            if (query >= 0) {
                for (const QStringView parameter : QStringView(text).mid(query + 1).split(QLatin1Char('&'))) {
                    if (parameter.startsWith(key) && parameter.size() > key.size())
                        made.searchPhrase = parameter.mid(key.size()).toString();
                }
            }
            break;
        }
        return made;
    });
    session.ReferrerHost = parts.host;
    if (parts.searchPhrase)
        session.SearchPhrase = *parts.searchPhrase;
}
