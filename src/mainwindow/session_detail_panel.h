#pragma once

#include <QPoint>
#include <QWidget>

#include <array>

class ConsoleCore;
class QLineEdit;
class UrlOpener;

// The details of the selected session under the visitor tree: IP address
// and start on the first line, then the current and entry pages and the two
// referrers, one per line. The four address fields are links: underlined
// under the mouse, and a click opens the field's own address in the browser
// (web addresses only: everything in them came from the visitor). The panel
// keeps no state: showSession writes all six fields at once.
class SessionDetailPanel : public QWidget
{
    Q_OBJECT

public:
    enum Field { SessionIp, StartedAt, CurrentPage, EntryUrl, Referrer, FirstRefer, FieldCount };

    SessionDetailPanel(ConsoleCore &core, UrlOpener &urls, QWidget *parent = nullptr);

    // The session at this index of the session list; -1 or out of range
    // empties every field.
    void showSession(int index);

    QString fieldText(Field field) const;
    QLineEdit *field(Field field) const { return m_fields[field]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool isLink(Field field) { return field >= CurrentPage; }
    void setLinkHover(QLineEdit *edit, bool hovered);
    void openLink(Field field);

    ConsoleCore &m_core;
    UrlOpener &m_urls;
    std::array<QLineEdit *, FieldCount> m_fields{};
    QPoint m_pressPos;
    QLineEdit *m_pressed = nullptr;
};
