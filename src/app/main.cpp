#include "startup.h"

#include "mainwindow/message_boxes.h"
#include "mainwindow/qt_sound_player.h"

#include "platform/account_store.h"
#include "platform/clock.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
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
        DesktopUrlOpener urls;
        WidgetMessageBoxes boxes;
        Startup startup({AppPaths::forRunningProgram(), account, clock, sounds, urls, boxes,
                         [] {
                             const QScreen *screen = QGuiApplication::primaryScreen();
                             return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
                         },
                         {},
                         [](const QString &file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); }});

        // The end of the desktop session (SIGTERM, SIGINT) goes down the one
        // shutdown path, from the event loop.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
            auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &app, [&startup] {
                char byte;
                [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
                startup.mainWindow().actApplicationCloseExecute();
            });
            std::signal(SIGTERM, onTerminationSignal);
            std::signal(SIGINT, onTerminationSignal);
        }

        // A termination asked for during start-up (while a message box ran its
        // own event loop) has already shut everything down.
        if (startup.start(&exitCode) && !startup.mainWindow().core().closing()) {
            boxes.setOwner(&startup.mainWindow());
            QObject::connect(&app, &QGuiApplication::commitDataRequest, &startup.mainWindow(),
                             [&startup](QSessionManager &) { startup.mainWindow().actApplicationCloseExecute(); });
            exitCode = app.exec();
        }
    }
    curl_global_cleanup();
    return exitCode;
}
