/*
 * Builds a grid of six read-only line edits with their labels and fills them from one session of
 * the core's list. The constructor records each edit in m_fields by its Field position and makes
 * the panel the event filter of the four link edits. eventFilter turns hover into an underline and
 * a hand cursor, and a press and release close together on the same edit into openLink, which
 * hands only a web address to the UrlOpener. showSession writes only the texts that differ from
 * those shown.
 */
#include "session_detail_panel.h"

#include "core/console_core.h"
#include "core/session_model.h"
#include "core/text_utils.h"
#include "core/ui_seams.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QUrl>

namespace {

struct FieldInfo
{
    const char *label;
    const char *objectName;
};

// One entry per Field, in the enum's order, since m_fields and the loop below are indexed by it.
const FieldInfo Fields[SessionDetailPanel::FieldCount] = {
    {"IP", "sessionip"},          {"Started", "startedat"}, {"Current page", "currentpage"},
    {"Entry page", "entryurl"},   {"Referrer", "referrer"}, {"First refer", "firstrefer"},
};

} // namespace

SessionDetailPanel::SessionDetailPanel(ConsoleCore &core, UrlOpener &urls, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_urls(urls)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(4);

    for (int i = 0; i < FieldCount; ++i) {
        auto *label = new QLabel(QString::fromLatin1(Fields[i].label), this);
        label->setTextFormat(Qt::PlainText);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(Fields[i].objectName));
        edit->setReadOnly(true);
        edit->setFrame(false);
        // Click focus only: a click can place the cursor to select and copy, but tabbing through
        // the window skips the fields.
        edit->setFocusPolicy(Qt::ClickFocus);
        label->setBuddy(edit);
        m_fields[i] = edit;
        if (isLink(Field(i))) {
            QPalette colours = edit->palette();
            colours.setColor(QPalette::Text, Qt::blue);
            edit->setPalette(colours);
            edit->installEventFilter(this);
        }
        // IP and Started share row 0, the start time's label right-aligned in column 2; each later
        // field takes its own row, from 1 for CurrentPage (i = 2) to 4 for FirstRefer (i = 5), its
        // edit spanning columns 1 to 3.
        switch (i) {
        case SessionIp:
            grid->addWidget(label, 0, 0);
            grid->addWidget(edit, 0, 1);
            break;
        case StartedAt:
            grid->addWidget(label, 0, 2, Qt::AlignRight);
            grid->addWidget(edit, 0, 3);
            break;
        default:
            grid->addWidget(label, i - 1, 0);
            grid->addWidget(edit, i - 1, 1, 1, 3);
            break;
        }
    }
    // Columns 1 and 3 share the spare width, so both edits of the first row grow with the panel.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(FieldCount - 1, 1);
}

void SessionDetailPanel::showSession(int index)
{
    std::array<QString, FieldCount> texts;
    // With no session at this index every text stays empty, so the loop below clears each field.
    if (const Session *const shown = m_core.sessions().value(index)) {
        const Session &session = *shown;
        // A session with no page list counts as zero pages, giving the "No page" and "Unknown"
        // texts.
        const int pages = session.Pages ? session.Pages->count() : 0;
        texts[SessionIp] = session.Ip;
        texts[StartedAt] = serviceTimeAsLocalText(session.StartTime, m_core.hourOffset());
        texts[CurrentPage] = pages > 0 ? session.Pages->at(pages - 1)->Url : QStringLiteral("No page");
        texts[EntryUrl] = pages > 0 ? session.Pages->at(0)->Url : QStringLiteral("Unknown");
        texts[Referrer] = session.SessionRefer;
        texts[FirstRefer] = session.FirstRefer;
    }
    for (int i = 0; i < FieldCount; ++i) {
        // Every poll refills the panel: a field whose text stays is left as
        // it is, neither repainted nor scrolled back.
        if (m_fields[i]->text() == texts[i])
            continue;
        m_fields[i]->setText(texts[i]);
        m_fields[i]->setCursorPosition(0); // long addresses show their start
    }
}

QString SessionDetailPanel::fieldText(Field field) const
{
    if (field < 0 || field >= FieldCount)
        return {};
    return m_fields[field]->text();
}

void SessionDetailPanel::setLinkHover(QLineEdit *edit, bool hovered)
{
    QFont font = edit->font();
    font.setUnderline(hovered);
    edit->setFont(font);
    if (hovered)
        edit->setCursor(Qt::PointingHandCursor);
    else
        edit->unsetCursor();
}

void SessionDetailPanel::openLink(Field field)
{
    // Only a web address is opened; "No page", "Unknown", an empty field or
    // any other scheme (file:, javascript:, ...) a visitor sent opens nothing.
    const QUrl url(fieldText(field), QUrl::TolerantMode);
    if (isOpenableWebAddress(url))
        m_urls.open(url);
}

bool SessionDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<QLineEdit *>(watched);
    int field = -1;
    // Only the link fields, from CurrentPage on, are matched; any other watched object, or a
    // non-link edit, goes straight to the base filter.
    for (int i = CurrentPage; i < FieldCount; ++i) {
        if (m_fields[i] == edit)
            field = i;
    }
    if (field < 0)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::Enter:
        setLinkHover(edit, true);
        break;
    case QEvent::Leave:
        setLinkHover(edit, false);
        break;
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = edit;
            m_pressPos = mouse->position().toPoint();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A click opens the link; a drag (selecting text to copy) does not.
        const bool click = mouse->button() == Qt::LeftButton && m_pressed == edit
            && (mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance()
            && edit->rect().contains(mouse->position().toPoint());
        // Cleared on every release, so a later release without its own press on this edit never
        // opens a link.
        m_pressed = nullptr;
        if (click)
            openLink(Field(field));
        break;
    }
    default:
        break;
    }
    // The event is never consumed: the edit still handles presses and releases itself, so text in
    // a link field can be selected.
    return QWidget::eventFilter(watched, event);
}
