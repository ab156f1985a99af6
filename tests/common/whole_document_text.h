#pragma once

// Markup rendered in one whole document, without resources, as the program
// rendered it before it bounded what reaches the document: what its reading
// of long and deep markup is compared with (tests and the fuzz target).

#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <string>

class NoResourcesDocument final : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

inline QString wholeDocumentText(const QString &html)
{
    const NoResourcesDocument resources;
    return QTextDocumentFragment::fromHtml(QStringLiteral("<l>") + html, &resources).toPlainText();
}

// The freedom the rendering has: where white space and line breaks fall.
// What is left must be the same, in the same order.
inline QString withoutWhiteSpace(QString text)
{
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

// Where two texts first differ, with a little around it.
inline std::string firstDifference(const QString &a, const QString &b)
{
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 40);
    return QStringLiteral("at %1:\n  [%2]\n  [%3]").arg(at).arg(a.mid(from, 80), b.mid(from, 80)).toStdString();
}
