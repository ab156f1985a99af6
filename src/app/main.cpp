#include "session_end.h"
#include "single_instance.h"
#include "startup.h"

#include "mainwindow/message_boxes.h"
#include "mainwindow/qt_sound_player.h"

#include "platform/account_store.h"
#include "platform/clock.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSessionManager>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // From here on the end of the desktop session waits for the first event
    // loop to run, whichever it is, and ends the program from there.
    SessionEndSignals::installHandlers();
    // A file size limit then fails the write that passes it, which every save
    // handles and reports, instead of ending the program in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Brightquill"));
        QApplication::setOrganizationName(QStringLiteral("Brightquill"));
        QApplication::setQuitOnLastWindowClosed(false);

        WidgetMessageBoxes boxes;
        const AppPaths paths = AppPaths::forRunningProgram();
        SingleInstance instance(paths.dataDir());
        if (!instance.claim()) {
            // Another copy works on these files: it comes forward instead.
            if (instance.bringRunningCopyForward()) {
                std::fprintf(stderr, "Brightquill is already running with its files in %s; its window was brought forward.\n",
                             qPrintable(QDir::toNativeSeparators(paths.dataDir())));
            } else {
                boxes.error(ApplicationCaption, QStringLiteral("Brightquill is already running with its files in %1.")
                                                    .arg(QDir::toNativeSeparators(paths.dataDir())));
            }
            curl_global_cleanup();
            return 0;
        }

        AccountStore account;
        SystemClock clock;
        QtSoundPlayer sounds;
        DesktopUrlOpener urls(boxes);
        Startup startup({paths, account, clock, sounds, urls, boxes,
                         [] {
                             const QScreen *screen = QGuiApplication::primaryScreen();
                             return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
                         },
                         {},
                         [&urls](const QString &file) { urls.openLocalFile(file); }});

        QObject::connect(&instance, &SingleInstance::showRequested, &app, [&startup] { startup.bringForward(); });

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
