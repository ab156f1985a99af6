#include "popup_form.h"

#include "artwork.h"
#include "text_for_width.h"

#include "core/text_utils.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>

namespace {

// Colour values are 0x00BBGGRR: red in the low byte.
QColor fromColourValue(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

Artwork::PopupButton artworkOf(PopupForm::Control button)
{
    switch (button) {
    case PopupForm::Accept:
        return Artwork::PopupButton::Accept;
    case PopupForm::Question:
        return Artwork::PopupButton::Question;
    default:
        return Artwork::PopupButton::Decline;
    }
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

PopupForm::PopupForm(const PopupRequest &request, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
    , m_kind(request.kind)
    , m_sessionId(request.sessionId)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // A small text size at which any IPv4 address fits beside any header.
    QFont small = font();
    small.setPixelSize(textPixelSize(small));
    setFont(small);

    // The bevel first, so that it lies behind every other part.
    auto *bevel = new QFrame(this);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bevel->setLineWidth(1);
    bevel->setGeometry(0, 0, PopupWidth, PopupHeight);
    m_controls[Bv] = bevel;

    QFont bold = small;
    bold.setBold(true);
    QLabel *header = makeLabel(request.header, QRect(0, 4, PopupWidth, 0), 1, bold);
    header->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Right-aligned at the right edge: a longer header grows to the left, and
    // the name line ends before it rather than running under it.
    header->move(HeaderRight - header->width(), 4);
    m_controls[Advanced] = header;

    m_controls[Nm] = makeLabel(request.name, QRect(TextLeft, 4, header->x() - HeaderGap - TextLeft, 0), 1, small);
    if (request.kind == PopupRequest::ChatRequest) {
        // The e-mail takes the line above the buttons, the whole width; the
        // question the two lines left of them, under the icon.
        m_controls[Advanced1] =
            makeLabel(request.line2, QRect(TextLeft, ChatEmailTop, HeaderRight - TextLeft, 0), 1, small);
        m_controls[Advanced2] =
            makeLabel(request.line3, QRect(ChatQuestionLeft, ChatQuestionTop, ButtonsLeft - 4 - ChatQuestionLeft,
                                           PopupHeight - ChatQuestionTop),
                      2, small);
    } else {
        m_controls[Advanced1] = makeLabel(request.line2, QRect(TextLeft, 20, HeaderRight - TextLeft, 0), 1, small);
        m_controls[Advanced2] = makeLabel(request.line3, QRect(TextLeft, 36, HeaderRight - TextLeft, 0), 1, small);
    }

    auto *icon = new QLabel(this);
    icon->setGeometry(10, 10, 16, 16);
    icon->setPixmap(request.iconSelector == -1 ? Artwork::userOfflineIcon() : Artwork::userIcon());
    m_controls[Im] = icon;

    makeButton(Accept, QPoint(125, 30), QStringLiteral("Accept"));
    makeButton(Question, QPoint(150, 30), QStringLiteral("Information"));
    makeButton(Decline, QPoint(175, 30), QStringLiteral("Decline"));

    // The header and the two lines are black for every kind; the name line
    // too, except on a new-page popup, which keeps the window-text colour.
    for (Control label : {Advanced, Advanced1, Advanced2})
        setTextColour(m_controls[label], Qt::black);
    if (m_kind == PopupRequest::NewUser || m_kind == PopupRequest::UserLeft || m_kind == PopupRequest::ChatRequest)
        setTextColour(m_controls[Nm], Qt::black);

    const QColor background = kindColour(m_kind);
    if (background.isValid()) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, background);
        setPalette(palette);
    }
    setAutoFillBackground(true);

    if (m_kind == PopupRequest::ChatRequest) {
        for (Control button : {Accept, Question, Decline}) {
            m_controls[button]->setEnabled(true);
            m_controls[button]->show();
        }
    }

    setFixedSize(PopupWidth, PopupHeight);

    const QMetaEnum names = QMetaEnum::fromType<Control>();
    for (int i = Bv; i <= Decline; ++i) {
        m_controls[i]->setObjectName(QString::fromLatin1(names.valueToKey(i)));
        m_controls[i]->installEventFilter(this);
    }
}

QLabel *PopupForm::makeLabel(const QString &text, QRect area, int lines, const QFont &font)
{
    // Names, addresses and questions come from visitors: never rich text.
    auto *label = new QLabel(this);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    // What does not fit ends in "..."; the whole text is the label's tooltip.
    const QString shown = fitText(text, font, area.width(), lines);
    label->setText(shown);
    if (shown != text)
        label->setToolTip(Qt::convertFromPlainText(shownStart(text)));
    label->move(area.topLeft());
    label->adjustSize();
    return label;
}

QString PopupForm::fitText(const QString &text, const QFont &font, int width, int lines)
{
    const QFontMetrics metrics(font);
    width = std::max(width, 0);
    const QString laidOut = textForWidth(text, width * std::max(lines, 1));
    if (lines <= 1 || metrics.horizontalAdvance(laidOut) <= width)
        return metrics.elidedText(laidOut, Qt::ElideRight, width);
    // Wrapped at blanks (within a word only where a word is wider than the
    // line), and cut with "..." only at the end of the last line.
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (shown.size() == lines - 1) {
            shown.append(metrics.elidedText(laidOut.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        shown.append(laidOut.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown.join(u'\n');
}

int PopupForm::textPixelSize(const QFont &base)
{
    // The widest IPv4 address: twelve of the widest digit and three dots.
    const QStringList headers = {QStringLiteral("New user"), QStringLiteral("New page"),
                                 QStringLiteral("User has left"), QStringLiteral("Chat request")};
    for (int size = LargestTextSize; size > SmallestTextSize; --size) {
        QFont font = base;
        font.setPixelSize(size);
        QFont bold = font;
        bold.setBold(true);
        const QFontMetrics metrics(font);
        const QFontMetrics boldMetrics(bold);
        int digit = 0;
        for (char d = '0'; d <= '9'; ++d)
            digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(d)));
        const int address = 12 * digit + 3 * metrics.horizontalAdvance(QLatin1Char('.'));
        int header = 0;
        for (const QString &text : headers)
            header = std::max(header, boldMetrics.horizontalAdvance(text));
        if (TextLeft + address + HeaderGap + header <= HeaderRight)
            return size;
    }
    return SmallestTextSize;
}

QLabel *PopupForm::makeButton(Control which, QPoint at, const QString &hint)
{
    auto *button = new QLabel(this);
    button->setGeometry(at.x(), at.y(), 20, 20);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(hint);
    button->setEnabled(false);
    button->hide();
    m_controls[which] = button;
    setButtonPicture(which, false);
    return button;
}

QColor PopupForm::kindColour(int kind)
{
    switch (kind) {
    case PopupRequest::NewUser:
        return fromColourValue(0xBDBDFF); // light pink
    case PopupRequest::NewPage:
        return fromColourValue(0xF0CAA6); // sky blue
    case PopupRequest::UserLeft:
        return fromColourValue(0xC0DCC0); // money green
    case PopupRequest::ChatRequest:
        return fromColourValue(0x80FFFF); // light yellow
    default:
        return {};
    }
}

QWidget *PopupForm::control(Control which) const
{
    return m_controls[which];
}

bool PopupForm::highlighted(Control button) const
{
    return isButton(button) && m_highlighted[button];
}

void PopupForm::setButtonPicture(Control which, bool highlighted)
{
    m_highlighted[which] = highlighted;
    static_cast<QLabel *>(m_controls[which])->setPixmap(Artwork::popupButton(artworkOf(which), highlighted));
}

int PopupForm::controlOf(const QObject *object) const
{
    for (int i = Bv; i <= Decline; ++i) {
        if (m_controls[i] == object)
            return i;
    }
    return -1;
}

bool PopupForm::eventFilter(QObject *watched, QEvent *event)
{
    const int which = controlOf(watched);
    if (which < 0)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        if (isButton(Control(which)))
            setButtonPicture(Control(which), event->type() == QEvent::Enter);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return handleMouse(Control(which), event);
    default:
        return false;
    }
}

bool PopupForm::handleMouse(Control which, QEvent *event)
{
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint global = mouse->globalPosition().toPoint();

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A new press forgets any earlier one (after a move handed to the
        // window system the release may never have come here).
        m_pressControl = -1;
        m_dragging = m_systemMove = false;
        if (mouse->button() == Qt::RightButton)
            return true;
        if (isButton(which) && mouse->button() != Qt::LeftButton)
            return true;
        m_pressControl = which;
        m_pressButton = mouse->button();
        m_pressGlobal = global;
        m_windowAtPress = pos();
        return true;

    case QEvent::MouseMove: {
        // The buttons only click; the rest of the popup drags the window.
        if (m_pressControl != which || isButton(which) || !(mouse->buttons() & m_pressButton))
            return true;
        if (m_systemMove)
            return true;
        const QPoint delta = global - m_pressGlobal;
        if (!m_dragging) {
            if (delta.manhattanLength() < QApplication::startDragDistance())
                return true;
            m_dragging = true;
            if (QWindow *window = windowHandle(); window && window->startSystemMove()) {
                m_systemMove = true;
                return true;
            }
        }
        move(m_windowAtPress + delta);
        return true;
    }

    case QEvent::MouseButtonRelease: {
        if (m_pressControl != which || mouse->button() != m_pressButton)
            return true;
        const bool wasDrag = m_dragging;
        m_pressControl = -1;
        m_dragging = m_systemMove = false;
        const bool inside = m_controls[which]->rect().contains(mouse->position().toPoint());
        if (!wasDrag && mouse->button() == Qt::LeftButton && inside)
            emit clicked(which); // the receiver may hide this popup; nothing here follows
        return true;
    }

    default:
        return false;
    }
}
