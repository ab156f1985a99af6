/*
 * Shows a fixed-size dialog with one heading and one painted grid per period (Session, Today,
 * Total). Each grid pairs a label column with the traffic, chat count and online time of its
 * period. The grids keep no values: they call the supplied function at each paint and tooltip, so
 * they show whatever the counters hold at that moment. statisticCellText builds the text for both
 * painting and tooltips, so the two always agree. Close only hides the dialog, so it can be shown
 * again.
 */
#include "statistics_window.h"

#include "core/statistics.h"
#include "core/ui_seams.h"

#include <QFont>
#include <QGroupBox>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr quint64 SecondsPerMonth = 60ULL * 86400; // a month counts as 60 days
constexpr quint64 SecondsPerDay = 86400;
constexpr quint64 SecondsPerHour = 3600;
constexpr int ColumnWidths[StatisticGrid::ColumnCount] = {119, 120};

// Negative counts cannot come from the statistics store; they would show as
// the unsigned value of their bits, as any other out-of-range count.
quint64 asUnsigned(qint64 value)
{
    return static_cast<quint64>(value);
}

struct PeriodCounters
{
    qint64 traffic;
    qint64 chats;
    qint64 time;
};

// Total has no return of its own and falls out of the switch, so any period other than Session or
// Today gets the total counters.
PeriodCounters countersOf(const Statistics &statistic, StatisticPeriod period)
{
    switch (period) {
    case StatisticPeriod::Session:
        return {statistic.SessionTraffic, statistic.SessionChats, statistic.SessionTime};
    case StatisticPeriod::Today:
        return {statistic.TodayTraffic, statistic.TodayChats, statistic.TodayTime};
    case StatisticPeriod::Total:
        break;
    }
    return {statistic.TotalTraffic, statistic.TotalChats, statistic.TotalTime};
}

QFont headingFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

} // namespace

// Whole 60-day months come first, then days, hours and minutes of the remainder; seconds are
// dropped. Zero parts are left out except minutes. Example: 90061 s gives 0 months, 1 day, 3661 s
// left, so 1 hour and 1 minute: "1 Days 1 Hours 1 Min ", with a trailing space.
QString FormatDuration(quint64 seconds)
{
    const quint64 months = seconds / SecondsPerMonth;
    const quint64 rest = seconds % SecondsPerMonth;
    const quint64 days = rest / SecondsPerDay;
    const quint64 hours = (rest % SecondsPerDay) / SecondsPerHour;
    const quint64 minutes = (rest % SecondsPerHour) / 60;

    QString text;
    if (months != 0)
        text += QString::number(months) + QStringLiteral(" Months ");
    if (days != 0)
        text += QString::number(days) + QStringLiteral(" Days ");
    if (hours != 0)
        text += QString::number(hours) + QStringLiteral(" Hours ");
    text += QString::number(minutes) + QStringLiteral(" Min ");
    return text;
}

QString FormatTraffic(quint64 bytes)
{
    // Integer division truncates: 1500 bytes shows as "1 Kb" and anything under 1024 bytes as "0
    // Kb".
    return QString::number(bytes / 1024) + QStringLiteral(" Kb");
}

// Column 0 holds labels and column 1 values; any other column, or a row outside 0..2, gives an
// empty string. Chats are printed as signed, unlike traffic and time.
QString statisticCellText(const Statistics &statistic, StatisticPeriod period, int column, int row)
{
    if (column == 0) {
        switch (row) {
        case 0: return QStringLiteral("Traffic:");
        case 1: return QStringLiteral("Chats:");
        case 2: return QStringLiteral("Online time:");
        default: return {};
        }
    }
    if (column != 1)
        return {};
    const PeriodCounters counters = countersOf(statistic, period);
    switch (row) {
    case 0: return FormatTraffic(asUnsigned(counters.traffic));
    case 1: return QString::number(counters.chats);
    case 2: return FormatDuration(asUnsigned(counters.time));
    default: return {};
    }
}

// The function is called at each paint and tooltip, so what it refers to must live as long as the
// grid.
StatisticGrid::StatisticGrid(std::function<const Statistics &()> statistic, StatisticPeriod period,
                             QWidget *parent)
    : QWidget(parent)
    , m_statistic(std::move(statistic))
    , m_period(period)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // The value column takes the width the window gives, so that long
    // durations are cut off as late as possible.
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

QString StatisticGrid::cellText(int column, int row) const
{
    return statisticCellText(m_statistic(), m_period, column, row);
}

int StatisticGrid::rowHeight() const
{
    // A row is never shorter than 18 pixels; a taller font gives its height plus 2.
    return qMax(18, fontMetrics().height() + 2);
}

QRect StatisticGrid::cellRect(int column, int row) const
{
    if (column < 0 || column >= ColumnCount || row < 0 || row >= RowCount)
        return {};
    const int left = column == 0 ? 0 : ColumnWidths[0];
    // The value column keeps at least its default width, or else everything right of the label
    // column. Example: a 300-pixel grid gives 300 - 119 = 181.
    const int width = column == 0 ? ColumnWidths[0] : qMax(ColumnWidths[1], this->width() - ColumnWidths[0]);
    return QRect(left, row * rowHeight(), width, rowHeight());
}

QSize StatisticGrid::sizeHint() const
{
    return QSize(ColumnWidths[0] + ColumnWidths[1], RowCount * rowHeight());
}

// The minimum equals the default, so layouts never squeeze the grid below both columns' full
// widths and all rows.
QSize StatisticGrid::minimumSizeHint() const
{
    return sizeHint();
}

bool StatisticGrid::event(QEvent *event)
{
    // A value wider than its cell can still be read whole.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        for (int row = 0; row < RowCount; ++row) {
            for (int column = 0; column < ColumnCount; ++column) {
                const QRect cell = cellRect(column, row);
                if (!cell.contains(help->pos()))
                    continue;
                const QString text = cellText(column, row);
                // The +1 matches the one-pixel inset paintEvent gives the text, so a tooltip
                // appears only when the drawn text is actually cut off.
                if (fontMetrics().horizontalAdvance(text) + 1 > cell.width())
                    QToolTip::showText(help->globalPos(), text, this, cell, toolTipDuration()); // the program's hint time
                else
                    QToolTip::hideText();
                // Accepting the event stops QWidget from showing its own tooltip. A hit cell ends
                // the search, since cells do not overlap.
                return true;
            }
        }
        // Outside every cell, any tooltip still showing is hidden.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void StatisticGrid::paintEvent(QPaintEvent *)
{
    // Read once per paint: the counters of this moment, all nine cells alike.
    const Statistics &statistic = m_statistic();
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    for (int row = 0; row < RowCount; ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            // The one-pixel inset keeps the text off the cell's top and left edges.
            const QRect text = cellRect(column, row).adjusted(1, 1, 0, 0);
            painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             statisticCellText(statistic, m_period, column, row));
        }
    }
}

// The lambda captures the reference, not a copy, so the Statistics object must outlive the dialog.
// The grids then show its live values.
StatisticsWindow::StatisticsWindow(const Statistics &statistic, QWidget *parent)
    : StatisticsWindow([&statistic]() -> const Statistics & { return statistic; }, parent)
{
}

StatisticsWindow::StatisticsWindow(std::function<const Statistics &()> statistic, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(ApplicationCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *group = new QGroupBox(QStringLiteral("Statistic"), this);
    auto *scroll = new QScrollArea(group);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Base);

    auto *content = new QWidget;
    content->setBackgroundRole(QPalette::Base);
    content->setAutoFillBackground(true);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 4, 8, 4);
    contentLayout->setSpacing(2);

    const struct {
        StatisticPeriod period;
        const char *heading;
        const char *name;
    } periods[] = {
        {StatisticPeriod::Session, "Session", "ValueListEditor1"},
        {StatisticPeriod::Today, "Today", "ValueListEditor2"},
        {StatisticPeriod::Total, "Total", "ValueListEditor3"},
    };
    for (const auto &entry : periods) {
        auto *heading = new QLabel(QString::fromLatin1(entry.heading), content);
        heading->setFont(headingFont());
        auto *grid = new StatisticGrid(statistic, entry.period, content);
        grid->setObjectName(QString::fromLatin1(entry.name));
        // Grids are stored by the enum's integer value, the same index grid() reads them back
        // with.
        m_grids[static_cast<int>(entry.period)] = grid;
        // Spacing goes before every heading but the first.
        if (entry.period != StatisticPeriod::Session)
            contentLayout->addSpacing(6);
        contentLayout->addWidget(heading);
        contentLayout->addWidget(grid);
    }
    contentLayout->addStretch();
    scroll->setWidget(content);

    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(6, 6, 6, 6);
    groupLayout->addWidget(scroll);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    // Hiding keeps the dialog and its grids alive for the next time it is shown.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    // The size is fixed; content taller than the group scrolls inside the scroll area.
    setFixedSize(353, 374);
}

StatisticsWindow::~StatisticsWindow() = default;

StatisticGrid *StatisticsWindow::grid(StatisticPeriod period) const
{
    return m_grids[static_cast<int>(period)];
}
