#include "long_hints.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

LongHints::LongHints(QObject *parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

LongHints::~LongHints()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool LongHints::eventFilter(QObject *watched, QEvent *event)
{
    // A widget's own hint is shown with its hint duration; one set on
    // purpose is left alone.
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->toolTipDuration() < 0)
            widget->setToolTipDuration(HintDurationMs);
    }
    return false;
}
