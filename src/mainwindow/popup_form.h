#pragma once

#include "core/console_view.h"

#include <QColor>
#include <QPoint>
#include <QWidget>

class QFrame;
class QLabel;

// One notification popup: a small frameless window that stays on top, never
// takes the focus and can be dragged with the mouse. It refers to its
// session by id only; what a click does is up to the list that raised it.
class PopupForm : public QWidget
{
    Q_OBJECT

public:
    // The window's parts, as a click reports them.
    enum Control { Bv, Im, Nm, Advanced, Advanced1, Advanced2, Accept, Question, Decline };
    Q_ENUM(Control)

    static constexpr int PopupWidth = 200;
    static constexpr int PopupHeight = 55;
    static constexpr int TextLeft = 34;                 // where the name and the lines start
    static constexpr int HeaderRight = PopupWidth - 4;  // where the header and the lines end
    static constexpr int HeaderGap = 3;                 // between the name and the header
    static constexpr int ButtonsLeft = 125;
    // A chat request: the e-mail above the buttons, the question left of them.
    static constexpr int ChatEmailTop = 17;
    static constexpr int ChatQuestionLeft = 10;
    static constexpr int ChatQuestionTop = 30;

    // Builds the popup from the request; it is not placed or shown.
    explicit PopupForm(const PopupRequest &request, QWidget *parent = nullptr);

    int popupKind() const { return m_kind; }
    int popupIndex() const { return m_index; }
    void setPopupIndex(int index) { m_index = index; }
    const QString &sessionId() const { return m_sessionId; }

    // The background colour of a kind (kinds without one: an invalid colour).
    static QColor kindColour(int kind);
    // The pixel size of the popups' texts for a font: the largest at which
    // the widest IPv4 address fits whole beside the widest header.
    static int textPixelSize(const QFont &base);
    // `text` as shown in `lines` lines of `width` pixels: wrapped at blanks,
    // cut with "..." only at the end.
    static QString fitText(const QString &text, const QFont &font, int width, int lines);

    QWidget *control(Control which) const;
    // Whether a button shows its highlighted picture (the pointer is over it).
    bool highlighted(Control button) const;
    // Whether a press is being followed by the mouse to move the window.
    bool dragging() const { return m_dragging; }

signals:
    // A left click (press and release without moving the window) on a part.
    void clicked(PopupForm::Control control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int LargestTextSize = 11;
    static constexpr int SmallestTextSize = 8;

    // A label at the top left of `area`, its text fitted to the area's width
    // in at most `lines` lines; the whole text is its tooltip when cut.
    QLabel *makeLabel(const QString &text, QRect area, int lines, const QFont &font);
    QLabel *makeButton(Control which, QPoint at, const QString &hint);
    void setButtonPicture(Control which, bool highlighted);
    bool isButton(Control which) const { return which == Accept || which == Question || which == Decline; }
    int controlOf(const QObject *object) const;
    bool handleMouse(Control which, QEvent *event);

    int m_kind = 0;
    int m_index = 0;
    QString m_sessionId;

    QWidget *m_controls[Decline + 1] = {};
    bool m_highlighted[Decline + 1] = {};

    // The press being followed: which part, which button, where (global).
    int m_pressControl = -1;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPoint m_pressGlobal;
    QPoint m_windowAtPress;
    bool m_dragging = false;
    bool m_systemMove = false;
};
