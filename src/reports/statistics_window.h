#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>

struct Statistics;

// Online time as months (of 60 days), days, hours and minutes, e.g.
// "1 Days 1 Hours 1 Min ". Zero parts are left out except the minutes, the
// seconds are dropped and every part ends with a blank.
QString FormatDuration(quint64 seconds);
// Bytes as whole kilobytes, the remainder dropped: "1 Kb" for 1024 to 2047.
QString FormatTraffic(quint64 bytes);

enum class StatisticPeriod { Session, Today, Total };

// The text of one cell of a period's grid: column 0 names the row ("Traffic:",
// "Chats:", "Online time:"), column 1 holds the counter's value. Empty text
// outside the three rows and two columns.
QString statisticCellText(const Statistics &statistic, StatisticPeriod period, int column, int row);

// Three rows and two columns of one period's counters, without border or
// grid lines. It keeps no values: every paint reads the counters anew. The
// columns are 119 and at least 120 pixels wide; the second takes any width
// beyond, and a value still too wide shows whole in a tool tip.
class StatisticGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RowCount = 3;
    static constexpr int ColumnCount = 2;

    StatisticGrid(std::function<const Statistics &()> statistic, StatisticPeriod period,
                  QWidget *parent = nullptr);

    StatisticPeriod period() const { return m_period; }
    QString cellText(int column, int row) const;
    QRect cellRect(int column, int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int rowHeight() const;

    std::function<const Statistics &()> m_statistic;
    StatisticPeriod m_period;
};

// Shows the traffic, chat and online-time counters for this run, today and
// in total. Shown without being modal; "Close" and the close box hide it.
// The grids are named ValueListEditor1 (this run), ValueListEditor2 (today)
// and ValueListEditor3 (in total).
class StatisticsWindow : public QDialog
{
    Q_OBJECT

public:
    // The statistic must outlive the window.
    explicit StatisticsWindow(const Statistics &statistic, QWidget *parent = nullptr);
    // For a statistic that may be replaced while the window lives, such as
    // the one the console core holds: asked at every paint.
    explicit StatisticsWindow(std::function<const Statistics &()> statistic, QWidget *parent = nullptr);
    ~StatisticsWindow() override;

    StatisticGrid *grid(StatisticPeriod period) const;

private:
    StatisticGrid *m_grids[3] = {};
};
