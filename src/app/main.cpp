#include "session_end.h"
#include "startup.h"

#include "mainwindow/message_boxes.h"
#include "mainwindow/qt_sound_player.h"

#include "platform/account_store.h"
#include "platform/clock.h"

#include <QApplication>
#include <QScreen>
#include <QSessionManager>

#include <curl/curl.h>

int main(int argc, char *argv[])
{
    // From here on the end of the desktop session waits for the first event
    // loop to run, whichever it is, and ends the program from there.
    SessionEndSignals::installHandlers();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Brightquill"));
        QApplication::setOrganizationName(QStringLiteral("Brightquill"));
        QApplication::setQuitOnLastWindowClosed(false);

        AccountStore account;
        SystemClock clock;
        QtSoundPlayer sounds;
        WidgetMessageBoxes boxes;
        DesktopUrlOpener urls(boxes);
        Startup startup({AppPaths::forRunningProgram(), account, clock, sounds, urls, boxes,
                         [] {
                             const QScreen *screen = QGuiApplication::primaryScreen();
                             return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
                         },
                         {},
                         [&urls](const QString &file) { urls.openLocalFile(file); }});

        SessionEndSignals sessionEnd;
        QObject::connect(&sessionEnd, &SessionEndSignals::sessionEnded, &app, [&startup] { startup.endSession(); });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [&startup](QSessionManager &) { startup.endSession(); });

        if (startup.start(&exitCode) && !startup.sessionEnded()) {
            boxes.setOwner(&startup.mainWindow());
            exitCode = app.exec();
        }
        if (startup.sessionEnded())
            exitCode = 0;
    }
    curl_global_cleanup();
    return exitCode;
}
