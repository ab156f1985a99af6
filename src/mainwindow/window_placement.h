#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class IniFile;

// Where the main window goes at start-up and how its bounds are kept in
// "config.ini" from one run to the next. Works on plain rectangles (the
// window's outer bounds, frame included) so that it needs no widget.

// The bounds to start with, from [MainWindowFull] (always that section,
// whatever the window mode) and the size of the primary screen:
//   Left: the stored value (default 20) if less than the screen width - 50, else 20;
//   Top:  likewise with the height; smaller and negative values stand;
//   Width: the stored value, default the screen width - 40;
//   Height: the stored value, default the screen height - 60.
// A damaged value (not a number, a coordinate beyond MaxCoordinate, a Width or
// Height below the minimum or beyond MaxCoordinate) reads as its default; a
// default that comes out below the minimum (a tiny screen) is raised to it.
QRect startupGeometry(const IniFile &config, QSize screenSize);

// A window whose title bar lies off every screen cannot be grabbed: unless at
// least 50 pixels of the width of the frame's top 30 pixels (all of it, for a
// narrower frame) lie on one of the available screens, the window is moved,
// size unchanged, to (20, 20) from the top-left corner of the first (primary)
// screen. With no screens the frame is returned as it is.
QRect keepTitleBarOnScreen(const QRect &frame, const QList<QRect> &availableScreens);

class WindowPlacement
{
public:
    static constexpr int MinimumWidth = 250;
    static constexpr int MinimumHeight = 100;
    // Beyond any real desktop: window systems keep coordinates in 16 bits.
    static constexpr int MaxCoordinate = 32767;
    static constexpr int TitleBarHeight = 30;
    static constexpr int GrabWidth = 50;

    // config may be null while "config.ini" is not open; nothing is read or
    // written then. The file must outlive this object.
    explicit WindowPlacement(IniFile *config);
    explicit WindowPlacement(IniFile &config) : WindowPlacement(&config) {}

    // Reads the window mode, [MainWindow] "Mode", default "Full". A mode that
    // is not a plain word of letters and digits (it names a section) reads as
    // "Full". The argument is not used.
    void loadWindowParams(bool unused = false);
    const QString &mode() const { return m_mode; }
    bool isMaximised() const { return m_maximised; }

    // Writes the bounds as Left, Top, Width, Height under "MainWindow" + mode,
    // then the mode under [MainWindow] "Mode", in one save. Nothing is written
    // while the window is maximised (the file keeps the last normal bounds) or
    // while no file is open. True when written and saved.
    bool saveWindowParams(const QRect &bounds);

    // The window was maximised: bounds are no longer saved.
    void windowMaximised();
    // Any other change of the window's state (restore, minimise): bounds are
    // saved again; in the "Full" mode an empty [MainWindow] "SubMode" is
    // written.
    void windowRestoredOrOther();

private:
    IniFile *m_config;
    QString m_mode = QStringLiteral("Full");
    bool m_maximised = false;
};
