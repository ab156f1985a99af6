#pragma once

// An address opener that opens nothing and records what it was asked to open.

#include "core/ui_seams.h"

#include <QList>
#include <QUrl>

class FakeUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};
