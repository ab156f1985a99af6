/*
 * Presents the core's session list as a tree: one top-level row per session in the order
 * VisitorTreeState gives, each with a keywords row and a pages row whose children are the
 * session's pages. rebuild lays every node out in the flat m_nodes vector, session node first,
 * then keywords, pages and page nodes; an index's internal id is the node's position there,
 * m_sessionNodes maps top-level rows to nodes and m_rowBySession maps session indexes back to
 * rows. Nodes hold only indexes and two flags; texts, icons, fills and hints are read from the
 * live session in data(), so refreshTimes and setAlternativeRowColour just announce changes.
 */
#include "visitor_tree_model.h"

#include "artwork.h"

#include "core/console_core.h"
#include "core/console_view.h"
#include "core/session_model.h"
#include "core/text_utils.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

#include <algorithm>

namespace {

const char *const Captions[VisitorTreeModel::ColumnCount] = {"IP", "V", "P", "On Site", "Refer"};
// Shown both by a pages row with no pages and by a page row whose page is no longer in the
// session.
const QString NoPagesText = QStringLiteral("[Have no visited pages]");

int pageCount(const Session &session)
{
    return session.Pages ? session.Pages->count() : 0;
}

// The page's URL, or null when the index is outside the session's pages.
const QString *pageUrl(const Session &session, int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageCount(session))
        return nullptr;
    return &session.Pages->at(pageIndex)->Url;
}

Qt::Alignment columnAlignment(int column)
{
    switch (column) {
    case VisitorTreeModel::VisitsColumn:
    case VisitorTreeModel::PagesColumn:
    case VisitorTreeModel::OnSiteColumn:
        return Qt::AlignCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

// The alternative fill starts as the base colour, so odd sessions look like even ones until
// setAlternativeRowColour is called.
VisitorTreeModel::VisitorTreeModel(ConsoleCore &core, QObject *parent)
    : QAbstractItemModel(parent)
    , m_core(core)
    , m_alternativeRowColour(QGuiApplication::palette().color(QPalette::Base))
{
}

bool VisitorTreeModel::rebuild(const VisitorTreeState &state)
{
    if (keepRows(state))
        return false;

    beginResetModel();
    m_nodes.clear();
    m_sessionNodes.clear();
    const SessionList &sessions = m_core.sessions();
    // Every session index starts with no row; an index given twice keeps its first row only, and
    // an index with no session is skipped.
    m_rowBySession.assign(size_t(std::max(sessions.count(), 0)), -1);
    for (const int sessionIndex : state.sessionIndexes) {
        const Session *const session = sessions.value(sessionIndex);
        if (!session || m_rowBySession[size_t(sessionIndex)] >= 0)
            continue;
        const int pages = pageCount(*session);
        const int first = int(m_nodes.size());

        Node sessionNode;
        sessionNode.data = sessionRowData(sessionIndex, *session);
        sessionNode.row = int(m_sessionNodes.size());
        // Children are found as firstChild + row: the keywords node at first + 1, the pages node
        // at first + 2, then page p at first + 3 + p, so a session with 3 pages takes six nodes.
        sessionNode.firstChild = first + 1;
        sessionNode.childCount = 2;
        m_nodes.push_back(sessionNode);

        Node keywords;
        keywords.data.SessionIndex = sessionIndex;
        keywords.data.NodeKind = KeywordsRow;
        keywords.parent = first;
        keywords.row = KeywordsRowPosition;
        m_nodes.push_back(keywords);

        Node pagesNode;
        pagesNode.data.SessionIndex = sessionIndex;
        pagesNode.data.NodeKind = PagesRow;
        pagesNode.parent = first;
        pagesNode.row = PagesRowPosition;
        // With no pages there is no first child, and childCount 0 keeps index() from asking for
        // one.
        pagesNode.firstChild = pages > 0 ? first + 3 : -1;
        pagesNode.childCount = pages;
        m_nodes.push_back(pagesNode);

        for (int p = 0; p < pages; ++p) {
            Node page;
            page.data.SessionIndex = sessionIndex;
            page.data.NodeKind = PageRow;
            page.data.PageIndex = p;
            page.parent = first + 2;
            page.row = p;
            m_nodes.push_back(page);
        }
        // Taken before the append, so the row is the position the session node gets in
        // m_sessionNodes.
        m_rowBySession[size_t(sessionIndex)] = int(m_sessionNodes.size());
        m_sessionNodes.append(first);
    }
    endResetModel();
    return true;
}

VisitorNodeData VisitorTreeModel::sessionRowData(int sessionIndex, const Session &session)
{
    VisitorNodeData data;
    data.SessionIndex = sessionIndex;
    data.NodeKind = SessionRow;
    data.HasRequest = session.Request && session.Request->Id != 0;
    data.InChat = session.Chat && session.Chat->ChatId != 0;
    return data;
}

bool VisitorTreeModel::keepRows(const VisitorTreeState &state)
{
    // The rows stay when the same sessions stand in the same order with as
    // many pages each (the usual poll): the indexes the view holds stay
    // valid, and only the flags taken at the rebuild are taken again. A
    // session's other rows follow from its session row and its page count.
    const SessionList &sessions = m_core.sessions();
    // A change in the length of the session list forces a rebuild even when the shown sessions
    // match, since m_rowBySession is sized by it.
    if (state.sessionIndexes.size() != m_sessionNodes.size() || m_rowBySession.size() != size_t(sessions.count()))
        return false;
    for (int row = 0; row < m_sessionNodes.size(); ++row) {
        const int sessionIndex = state.sessionIndexes[row];
        const Session *const session = sessions.value(sessionIndex);
        const size_t first = size_t(m_sessionNodes[row]);
        // The pages node is the child at PagesRowPosition, so its node lies at first + 1 +
        // PagesRowPosition; its childCount is the page count taken at the rebuild.
        if (!session || m_nodes[first].data.SessionIndex != sessionIndex
            || m_nodes[first + PagesRowPosition + 1].childCount != pageCount(*session))
            return false;
    }
    // Flags are refreshed only after every row has passed, so a failed check leaves the nodes
    // untouched for rebuild to replace.
    for (int row = 0; row < m_sessionNodes.size(); ++row) {
        Node &node = m_nodes[size_t(m_sessionNodes[row])];
        node.data = sessionRowData(node.data.SessionIndex, *sessions.at(node.data.SessionIndex));
    }
    return true;
}

void VisitorTreeModel::refreshTimes()
{
    const int rows = int(m_sessionNodes.size());
    if (rows == 0)
        return;
    // Only session rows show the time on site and the blinking icon, so the changes cover the top
    // level; the icon sits in the IP column.
    emit dataChanged(index(0, OnSiteColumn), index(rows - 1, OnSiteColumn),
                     {Qt::DisplayRole, RawValueRole});
    emit dataChanged(index(0, IpColumn), index(rows - 1, IpColumn), {Qt::DecorationRole});
}

void VisitorTreeModel::setAlternativeRowColour(const QColor &colour)
{
    if (colour == m_alternativeRowColour)
        return;
    m_alternativeRowColour = colour;
    // The fills of the whole tree change; a change over all session rows
    // repaints the whole view.
    if (!m_sessionNodes.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_sessionNodes.size()) - 1, ColumnCount - 1),
                         {Qt::BackgroundRole});
}

QModelIndex VisitorTreeModel::sessionRow(int sessionIndex) const
{
    // -1, an index past the list, or a session the tree does not show all give an invalid index.
    if (sessionIndex < 0 || size_t(sessionIndex) >= m_rowBySession.size() || m_rowBySession[size_t(sessionIndex)] < 0)
        return {};
    return index(m_rowBySession[size_t(sessionIndex)], 0);
}

VisitorNodeData VisitorTreeModel::nodeData(const QModelIndex &index) const
{
    const Node *node = nodeAt(index);
    return node ? node->data : VisitorNodeData{};
}

// A chat outranks a request; a request alternates between its two icons by blink phase, phase 0
// showing the request icon.
QPixmap VisitorTreeModel::sessionIcon(bool inChat, bool hasRequest, int blinkPhase)
{
    if (inChat)
        return Artwork::chatIcon();
    if (hasRequest)
        return blinkPhase == 0 ? Artwork::chatRequestIcon() : Artwork::chatRequestFreeIcon();
    return Artwork::userIcon();
}

QString VisitorTreeModel::hintText(const Session &session) const
{
    const int pages = pageCount(session);
    const QString lastPage = pages > 0 ? session.Pages->at(pages - 1)->Url : QStringLiteral("Unknown");
    const QString firstPage = pages > 0 ? session.Pages->at(0)->Url : QStringLiteral("Unknown");
    // Duration is whole seconds from the session's start to the core's last service time.
    const QString duration = formatTimeOnSite(session.StartTime.msecsTo(m_core.lastServiceTime()) / 1000);
    return QStringLiteral("User IP: %1\nDuration: %2\nCurrent page: %3\nReferrer: %4\nEntry page: %5\n")
        .arg(session.Ip, duration, lastPage, session.FirstRefer, firstPage);
}

// ------------------------------------------------------------ the model

const VisitorTreeModel::Node *VisitorTreeModel::nodeAt(const QModelIndex &index) const
{
    // Rejects indexes of another model and ids past m_nodes, which an index kept from before a
    // reset can hold.
    if (!index.isValid() || index.model() != this || index.internalId() >= m_nodes.size())
        return nullptr;
    return &m_nodes[index.internalId()];
}

const Session *VisitorTreeModel::sessionOf(const VisitorNodeData &data) const
{
    // Looked up on each call; a node whose index no longer names a session gives null.
    return m_core.sessions().value(data.SessionIndex);
}

QModelIndex VisitorTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid()) {
        if (row >= m_sessionNodes.size())
            return {};
        // Top-level rows carry the session node's position as internal id; child rows use
        // firstChild + row.
        return createIndex(row, column, quintptr(m_sessionNodes[row]));
    }
    const Node *node = nodeAt(parent);
    // Only column 0 has children, as rowCount also answers.
    if (!node || parent.column() != 0 || row >= node->childCount)
        return {};
    return createIndex(row, column, quintptr(node->firstChild + row));
}

QModelIndex VisitorTreeModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeAt(child);
    if (!node || node->parent < 0)
        return {};
    // The parent's row is the row stored in its node: a session node's position in m_sessionNodes,
    // or a child's place under its own parent.
    return createIndex(m_nodes[node->parent].row, 0, quintptr(node->parent));
}

int VisitorTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sessionNodes.size());
    if (parent.column() != 0)
        return 0;
    const Node *node = nodeAt(parent);
    return node ? node->childCount : 0;
}

int VisitorTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QString VisitorTreeModel::cellText(const VisitorNodeData &data, const Session &session, int column) const
{
    switch (data.NodeKind) {
    case SessionRow:
        switch (column) {
        case IpColumn:
            return session.Ip + QStringLiteral(" (") + session.Country + QLatin1Char(')');
        case VisitsColumn:
            return QString::number(session.Visits);
        case PagesColumn:
            return QString::number(pageCount(session));
        case OnSiteColumn:
            return session.OnSiteTime;
        case ReferColumn:
            return session.ReferrerHost.isEmpty() ? QStringLiteral("Direct request") : session.ReferrerHost;
        }
        break;
    case KeywordsRow:
        if (column == IpColumn) {
            return QStringLiteral("Keywords: ")
                + (session.SearchPhrase.isEmpty() ? QStringLiteral("None") : session.SearchPhrase);
        }
        break;
    case PagesRow:
        if (column == IpColumn) {
            const int pages = pageCount(session);
            if (pages == 0)
                return NoPagesText;
            // The pages row shows the count in brackets and the last page: with 3 pages, "[3] "
            // and page 2's URL.
            return QStringLiteral("[%1] ").arg(pages) + session.Pages->at(pages - 1)->Url;
        }
        break;
    case PageRow:
        if (column == IpColumn) {
            const QString *url = pageUrl(session, data.PageIndex);
            return url ? *url : NoPagesText;
        }
        break;
    }
    // Child rows have text only in the IP column; their other cells are empty.
    return {};
}

QVariant VisitorTreeModel::rawValue(const VisitorNodeData &data, const Session &session, int column) const
{
    // The two count columns give ints rather than text; every other cell gives its display text.
    if (data.NodeKind == SessionRow) {
        if (column == VisitsColumn)
            return session.Visits;
        if (column == PagesColumn)
            return pageCount(session);
    }
    return cellText(data, session, column);
}

QVariant VisitorTreeModel::background(const VisitorNodeData &data) const
{
    // Fills follow the session, not the visible row: the selected session's own row takes the
    // selected row colour and its child rows the selected session colour, and every row of an odd
    // session index takes the alternative colour, so session 3's keywords and pages share its
    // fill.
    if (data.SessionIndex == m_core.selectedIndex())
        return data.NodeKind == SessionRow ? selectedRowColour() : selectedSessionColour();
    if (data.SessionIndex % 2 != 0)
        return m_alternativeRowColour;
    return QGuiApplication::palette().color(QPalette::Base);
}

QVariant VisitorTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeAt(index);
    if (!node)
        return {};
    const VisitorNodeData &data = node->data;
    switch (role) {
    // These roles need no session, so a stale node still reports what it is.
    case NodeKindRole:
        return data.NodeKind;
    case SessionIndexRole:
        return data.SessionIndex;
    case PageIndexRole:
        return data.PageIndex;
    default:
        break;
    }

    const Session *session = sessionOf(data);
    if (!session) {
        // A node that went stale: the empty texts and nothing else.
        if (role == Qt::DisplayRole || role == RawValueRole)
            return QString();
        return {};
    }
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(data, *session, column);
    case RawValueRole:
        return rawValue(data, *session, column);
    case HintRole:
        return hintText(*session);
    case Qt::ToolTipRole:
        // Service text is plain text: escaped, so that a tooltip never
        // renders markup a visitor sent.
        if (!m_core.settings().ShowSessionHint)
            return {};
        // Bounded as well: a tooltip lays out all it is given.
        return Qt::convertFromPlainText(shownStart(hintText(*session)), Qt::WhiteSpaceNormal);
    case Qt::DecorationRole:
        if (column != IpColumn)
            return {};
        if (data.NodeKind == SessionRow)
            return sessionIcon(data.InChat, data.HasRequest, m_core.blinkPhase());
        if (data.NodeKind == PageRow)
            return Artwork::pageIcon();
        return {};
    case Qt::BackgroundRole:
        return background(data);
    case Qt::FontRole: {
        QFont font;
        // Session rows are bold, the others use a default QFont.
        font.setBold(data.NodeKind == SessionRow);
        return font;
    }
    case Qt::ForegroundRole:
        // Only the selected session's own row changes its text colour; every other row keeps the
        // style's.
        if (data.NodeKind == SessionRow && data.SessionIndex == m_core.selectedIndex())
            return selectedSessionTextColour();
        return {};
    case Qt::TextAlignmentRole:
        // Child rows are always left-aligned; session rows follow their column, with the three
        // count columns centred.
        if (data.NodeKind == SessionRow)
            return int(columnAlignment(column));
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant VisitorTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal sections inside the column range have a caption.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Captions[section]);
    if (role == Qt::TextAlignmentRole)
        return int(columnAlignment(section));
    return {};
}

Qt::ItemFlags VisitorTreeModel::flags(const QModelIndex &index) const
{
    const Node *node = nodeAt(index);
    if (!node)
        return Qt::NoItemFlags;
    // Told so, the view lays out the rows without children (most rows of an
    // open tree are pages) without asking for them.
    if (node->data.NodeKind == PageRow || node->data.NodeKind == KeywordsRow)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
