#pragma once

#include "chat_model.h"
#include "lookup_key.h"
#include "owning_list.h"
#include "reply_tree.h"
#include "platform/date_time.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <memory>

class MaskVerdicts;

// One page view of a visitor.
class Page
{
public:
    QString Url;        // decoded
    QString TimeOn;     // "timeon" text as received
    DateTime Timestamp; // service time
};

// What makes two pages the same: the timestamp and the URL, byte for byte.
// The time on the page changes from reply to reply and takes no part.
struct PageKey
{
    qint64 msecs = 0;
    QString url;
    bool operator==(const PageKey &) const = default;
};
size_t qHash(const PageKey &key, size_t seed = 0);
PageKey pageKey(const Page &page);

// The same page: equal keys.
bool samePage(const Page &a, const Page &b);
struct IsSamePage
{
    bool operator()(const Page &a, const Page &b) const { return samePage(a, b); }
};

// A visitor's pages in the order they were first seen. Every reply lists all
// of them again, so each is looked up by its key, not searched for. The
// pages lie side by side (a busy site holds hundreds of thousands of them):
// a page moves when one is added, so nothing keeps a pointer to one across
// the reading of a reply.
class PageList final : public KeyedOwningList<Page, PageKey, pageKey, IsSamePage, AdjacentItems>
{
    using Base = KeyedOwningList<Page, PageKey, pageKey, IsSamePage, AdjacentItems>;

public:
    PageList();
    ~PageList();

    // Whether the list holds this page (samePage).
    bool hasPage(const Page &page) const { return containsEqual(page); }

    // Removing pages makes the list forget what it said of masks.
    void remove(int index);
    std::unique_ptr<Page> takeAt(int index);
    void clear();

    // What the pages were found to say of URL masks (sessionPassesMask);
    // made when first asked.
    MaskVerdicts &maskVerdicts() const;

private:
    mutable std::unique_ptr<MaskVerdicts> m_maskVerdicts;
};

// A visitor's chat request; Id 0 means none pending.
class ChatRequest
{
public:
    int Id = 0;
    QString Name;
    QString Email;
    QString Question;
};

// One URL push for one visitor, queued for the next poll request.
class SendUrl
{
public:
    QString Url;
    QString SessionId;
};

class SendUrlList final : public OwningList<SendUrl>
{
};

// One visitor session. The id is fixed at construction so that the session
// list's index by id can never go stale.
class Session
{
public:
    explicit Session(QString sessionId = {});
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // Frees what the session still owns, in releaseOwned() order.
    ~Session();

    const QString SessionId;
    int CharSetIndex = 0;      // 1-based entry of the character-set list; 0 none
    bool Expanded = true;      // node expanded in the visitor tree
    bool Invited = false;
    bool PagesExpanded = false;
    // The history holds the session's row: its write succeeded and was
    // committed. A write lost to a failure is made again with a later reply.
    bool HistoryRecorded = false;
    // The content hash of the reply element last read into the session, when
    // reading that element again would change nothing (it holds no chat and
    // no chat request); 0 when the next element is to be read whatever it
    // holds. The poll skips an element with this hash. Set through
    // SessionList::setUnchangedElementHash, which finds sessions by it.
    quint64 unchangedElementHash() const { return m_unchangedElementHash; }
    // What the reply being applied says of the session, when the reply named
    // it in an element of its own (replyMark is then the reply's number).
    quint64 replyMark = 0;
    SessionStatus statusInReply;
    QString OnSiteTime;        // "hh:mm:ss"
    QString State;
    DateTime StartTime;        // service time
    QString Ip;
    QString FirstRefer;        // decoded
    int Visits = 0;
    QString SessionRefer;      // decoded
    QString Country;
    QString ReferrerHost;
    QString SearchPhrase;
    std::unique_ptr<PageList> Pages;     // created by the constructor
    std::unique_ptr<ChatRequest> Request; // created with the session by the reader
    std::unique_ptr<::Chat> Chat;       // from the first chat or invitation

    // Releases what the session owns, in this order: the chat's hold on its
    // window (the chat layer closes the window itself), the chat, the pages,
    // the request. Safe to call more than once.
    void releaseOwned();

private:
    friend class SessionList;
    quint64 m_unchangedElementHash = 0;
};

// The live sessions. Lookups by id and by object are hashed: the poll looks
// every session up once per reply.
class SessionList final : private OwningList<Session>
{
    using Base = OwningList<Session>;

public:
    SessionList() = default;

    using Base::at;
    using Base::begin;
    using Base::const_iterator;
    using Base::count;
    using Base::end;
    using Base::isEmpty;
    using Base::operator[];
    using Base::value;
    using Base::assertionText;

    int Add(std::unique_ptr<Session> session);
    // Room for `count` sessions in the list and its indexes, made at once
    // (a reply that brings thousands of visitors grows nothing by steps).
    void reserve(int count);
    void remove(int index);
    std::unique_ptr<Session> takeAt(int index);
    void clear();

    // The session whose SessionId equals `id` exactly (case-sensitive); with
    // duplicates, the one with the lowest index. Null when none has it.
    Session *findSession(QStringView id) const;
    // The same for an id of a reply, with its textDigest.
    Session *findSession(QUtf8StringView id, quint64 digest) const;
    // -1 when the session is not in the list.
    int indexOf(const Session *session) const;

    // The session whose unchanged element has this hash (0: none), found
    // without its id; null when none has.
    Session *sessionWithUnchangedElement(quint64 hash) const;
    void setUnchangedElementHash(Session &session, quint64 hash);

private:
    void forget(const Session *session, int index);

    // id -> the lowest-index session with that id
    QHash<HashedText, Session *> m_byId;
    // unchanged element hash -> session
    QHash<quint64, Session *> m_byUnchangedElement;
    // session -> index; rebuilt on demand after a removal shifts indexes
    mutable QHash<const Session *, int> m_positions;
    mutable bool m_positionsValid = true;
};
