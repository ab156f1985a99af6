#include "reply_tree.h"

#include "lookup_key.h"

#include <QLocale>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace {

bool isXmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool onlyXmlSpace(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return isXmlSpace(static_cast<unsigned char>(c)); });
}

void trimXmlSpace(QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isXmlSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isXmlSpace(text.at(end - 1).unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return;
    text = text.sliced(begin, end - begin);
}

} // namespace

ReplyDocument::ReplyDocument()
    : m_nodes(1), m_names{QString()}
{
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, QString *error)
{
    return parse(bytes, MaxElements, error);
}

std::optional<ReplyDocument> ReplyDocument::parse(QByteArrayView bytes, int maxElements, QString *error)
{
    if (onlyXmlSpace(bytes))
        return ReplyDocument();

    const auto fail = [error](const QString &reason) -> std::optional<ReplyDocument> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    QXmlStreamReader reader(QByteArray::fromRawData(bytes.data(), bytes.size()));
    // Prefixes are part of the name here; nothing in a reply uses namespaces.
    reader.setNamespaceProcessing(false);

    ReplyDocument document;
    document.m_nodes.clear();
    // Views into m_names: a QString's characters stay put when the list grows.
    QHash<QStringView, int> nameIds;
    std::vector<int> open;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (open.size() >= MaxDepth) {
                return fail(QStringLiteral("The reply nests elements deeper than %1 levels (line %2).")
                                .arg(MaxDepth)
                                .arg(reader.lineNumber()));
            }
            if (document.m_nodes.size() >= std::size_t(std::max(maxElements, 0))) {
                return fail(QStringLiteral("The reply holds more than %1 elements (line %2).")
                                .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(maxElements))
                                .arg(reader.lineNumber()));
            }
            const QStringView name = reader.qualifiedName();
            int nameId;
            const auto found = nameIds.constFind(name);
            if (found != nameIds.constEnd()) {
                nameId = found.value();
            } else {
                nameId = static_cast<int>(document.m_names.size());
                document.m_names.append(name.toString());
                nameIds.insert(QStringView(document.m_names.constLast()), nameId);
            }
            Node node;
            node.name = nameId;
            node.level = static_cast<int>(open.size());
            node.parent = open.empty() ? -1 : open.back();
            document.m_nodes.push_back(std::move(node));
            open.push_back(static_cast<int>(document.m_nodes.size()) - 1);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty()) {
                trimXmlSpace(document.m_nodes[open.back()].text);
                open.pop_back();
            }
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty()) {
                QString &text = document.m_nodes[open.back()].text;
                // Leading white space would be trimmed anyway: skip the
                // indentation of container elements without storing it.
                if (text.isEmpty() && reader.isWhitespace())
                    break;
                text += reader.text();
            }
            break;
        default:
            break;
        }
    }

    if (reader.hasError()) {
        return fail(QStringLiteral("Malformed XML at line %1, column %2: %3")
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber())
                        .arg(reader.errorString()));
    }
    if (document.m_nodes.empty())
        return fail(QStringLiteral("The reply holds no element."));

    document.indexChildren();
    return document;
}

void ReplyDocument::indexChildren()
{
    for (const Node &node : m_nodes) {
        if (node.parent >= 0)
            ++m_nodes[node.parent].childCount;
    }
    int offset = 0;
    for (Node &node : m_nodes) {
        node.firstChild = offset;
        offset += node.childCount;
        node.childCount = 0;
    }
    m_childIndexes.assign(offset, 0);
    // Nodes come in document order, so each node's children do too.
    for (int i = 0; i < nodeCount(); ++i) {
        const int parent = m_nodes[i].parent;
        if (parent >= 0) {
            Node &p = m_nodes[parent];
            m_childIndexes[p.firstChild + p.childCount++] = i;
        }
    }
}

std::span<const int> ReplyDocument::children(int node) const
{
    const Node &n = m_nodes.at(node);
    return std::span<const int>(m_childIndexes.data() + n.firstChild, n.childCount);
}

ReplyTree::ReplyTree() = default;

void ReplyTree::BuildReplyTree(ReplyDocument &&document)
{
    m_document = std::move(document);
    m_statusById.clear();

    const ReplyDocument &d = m_document;
    for (int i = 0; i < d.nodeCount(); ++i) {
        if (d.level(i) != 3)
            continue;
        const QString &name = d.name(i);
        const bool sid = name == u"sid";
        const bool request = name == u"request";
        const bool chat = name == u"chat";
        if (!sid && !request && !chat)
            continue;
        const int session = d.parent(i);
        if (d.name(session) != u"sn" || d.name(d.parent(session)) != u"ss")
            continue;
        if (sid)
            m_statusById[d.text(i)].present = true;
        else if (request)
            m_statusById[d.text(session)].hasRequest = true;
        else
            m_statusById[d.text(session)].hasChat = true;
    }
}

SessionStatus ReplyTree::GetSessionStatus(QStringView id) const
{
    return m_statusById.value(lookupKey(id));
}
