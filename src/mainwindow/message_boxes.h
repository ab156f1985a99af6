#pragma once

#include "core/ui_seams.h"

#include <QPointer>
#include <QWidget>

// The message boxes the program shows: plain text always (the texts may come
// from the service), one OK button, owned by the given window.
class WidgetMessageBoxes final : public MessageBoxes
{
public:
    explicit WidgetMessageBoxes(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }

    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;

private:
    QPointer<QWidget> m_owner;
};
