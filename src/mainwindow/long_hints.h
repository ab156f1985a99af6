#pragma once

#include <QObject>

// Hints (tooltips) stay up for a minute in every window of the program, not
// for the few seconds the toolkit gives them by default.
inline constexpr int HintDurationMs = 60000;

// Gives every widget of the application that shows a hint the long
// duration. Installed by the main window; ends with its parent.
class LongHints : public QObject
{
public:
    explicit LongHints(QObject *parent);
    ~LongHints() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
