/*
 * Turns stored settings and screen sizes into window rectangles and writes the window's bounds
 * back. startupGeometry builds its rectangle from four [MainWindowFull] values through the helpers
 * above, and keepTitleBarOnScreen checks a frame against the screens. WindowPlacement keeps the
 * mode and the maximised flag, which decide whether saveWindowParams writes and to which section.
 * Until loadWindowParams runs, the mode stays "Full".
 */
#include "window_placement.h"

#include "platform/ini_file.h"

#include <algorithm>

namespace {

const QString MainSection = QStringLiteral("MainWindow");
const QString FullMode = QStringLiteral("Full");
const QString StartupSection = QStringLiteral("MainWindowFull");
constexpr int DefaultOffset = 20;
constexpr int EdgeMargin = 50;

int readCoordinate(const IniFile &config, const QString &key, int limit)
{
    const int value = config.readInteger(StartupSection, key, DefaultOffset);
    if (value > WindowPlacement::MaxCoordinate || value < -WindowPlacement::MaxCoordinate)
        return DefaultOffset;
    // Keeps at least EdgeMargin pixels of the window on screen: with a 1920-wide screen, Left 1869
    // stands but 1870 becomes 20.
    return value < limit - EdgeMargin ? value : DefaultOffset;
}

int readExtent(const IniFile &config, const QString &key, int defaultValue, int minimum)
{
    // Missing and non-numeric values come back as the minimum - 1, i.e. "use
    // the default"; the default itself is kept usable on a tiny screen.
    const int value = config.readInteger(StartupSection, key, minimum - 1);
    if (value >= minimum && value <= WindowPlacement::MaxCoordinate)
        return value;
    // Example: a 200-pixel-wide screen gives a default of 160, which the clamp raises to
    // MinimumWidth, 250.
    return std::clamp(defaultValue, minimum, WindowPlacement::MaxCoordinate);
}

bool validMode(const QString &mode)
{
    if (mode.isEmpty())
        return false;
    // Only ASCII letters and digits pass, because saveWindowParams builds a section name from the
    // mode.
    return std::all_of(mode.cbegin(), mode.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

} // namespace

QRect startupGeometry(const IniFile &config, QSize screenSize)
{
    const int left = readCoordinate(config, QStringLiteral("Left"), screenSize.width());
    const int top = readCoordinate(config, QStringLiteral("Top"), screenSize.height());
    const int width = readExtent(config, QStringLiteral("Width"), screenSize.width() - 40,
                                 WindowPlacement::MinimumWidth);
    const int height = readExtent(config, QStringLiteral("Height"), screenSize.height() - 60,
                                  WindowPlacement::MinimumHeight);
    return QRect(left, top, width, height);
}

QRect keepTitleBarOnScreen(const QRect &frame, const QList<QRect> &availableScreens)
{
    if (availableScreens.isEmpty())
        return frame;
    const QRect titleBar(frame.left(), frame.top(), frame.width(), WindowPlacement::TitleBarHeight);
    // A frame narrower than GrabWidth must show its whole width, and max(1, …) keeps a zero or
    // negative width from needing nothing: a 30-wide frame needs 30, and a 0-wide frame needs 1.
    const int needed = std::min(WindowPlacement::GrabWidth, std::max(1, frame.width()));
    for (const QRect &screen : availableScreens) {
        const QRect visible = titleBar.intersected(screen);
        // The visible strip must lie on one screen; strips on two screens are not added together.
        if (!visible.isEmpty() && visible.width() >= needed)
            return frame;
    }
    QRect moved = frame;
    moved.moveTopLeft(availableScreens.first().topLeft() + QPoint(DefaultOffset, DefaultOffset));
    return moved;
}

WindowPlacement::WindowPlacement(IniFile *config)
    : m_config(config)
{
}

void WindowPlacement::loadWindowParams(bool)
{
    if (!m_config)
        return;
    const QString mode = m_config->readString(MainSection, QStringLiteral("Mode"), FullMode);
    m_mode = validMode(mode) ? mode : FullMode;
}

bool WindowPlacement::saveWindowParams(const QRect &bounds)
{
    if (!m_config || m_maximised)
        return false;
    // In the default mode this is "MainWindowFull", the section startupGeometry reads.
    const QString section = MainSection + m_mode;
    IniFile::Batch batch(*m_config);
    m_config->writeInteger(section, QStringLiteral("Left"), bounds.left());
    m_config->writeInteger(section, QStringLiteral("Top"), bounds.top());
    m_config->writeInteger(section, QStringLiteral("Width"), bounds.width());
    m_config->writeInteger(section, QStringLiteral("Height"), bounds.height());
    m_config->writeString(MainSection, QStringLiteral("Mode"), m_mode);
    return m_config->save();
}

void WindowPlacement::windowMaximised()
{
    m_maximised = true;
}

void WindowPlacement::windowRestoredOrOther()
{
    m_maximised = false;
    if (m_config && m_mode == FullMode)
        m_config->writeString(MainSection, QStringLiteral("SubMode"), QString());
}
