#pragma once

#include <QString>
#include <QStringView>

// A QString over the view's characters without copying them, for looking a
// view up in a QHash keyed by QString. Use it only for the lookup itself:
// it is valid only while the view's characters are.
inline QString lookupKey(QStringView text)
{
    return QString::fromRawData(text.data(), text.size());
}
