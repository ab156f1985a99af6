// simservice: runs the simulated service on 127.0.0.1 for a demonstration of
// Brightquill without a hosted service. Visitors come and go by themselves.
#include "simservice/sim_service.h"

#include <QTextStream>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: simservice [--port N] [--visitors K] [--folder /site] [--user ID] [--password PW]\n"
                 "                  [--verbose]\n"
                 "Plays the Brightquill service scripts on 127.0.0.1 until interrupted.\n"
                 "Defaults: port 8080, 6 visitors, folder /site, user demo-1, password demo.\n");
}

bool toNumber(const char *text, int low, int high, int &out)
{
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (text[used] != '\0' || value < low || value > high)
            return false;
        out = value;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    int port = 8080;
    int visitors = 6;
    bool verbose = false;
    simservice::SimServiceOptions options;
    // The operator's author id in chats is the number after the "-": keep one there.
    options.operatorId = QStringLiteral("demo-1");
    options.password = QStringLiteral("demo");

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--port" && hasValue) {
            if (!toNumber(argv[++i], 1, 65535, port)) {
                std::fprintf(stderr, "simservice: --port wants a number from 1 to 65535\n");
                return 2;
            }
        } else if (arg == "--visitors" && hasValue) {
            if (!toNumber(argv[++i], 0, 1000, visitors)) {
                std::fprintf(stderr, "simservice: --visitors wants a number from 0 to 1000\n");
                return 2;
            }
        } else if (arg == "--folder" && hasValue) {
            options.folder = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--user" && hasValue) {
            options.operatorId = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--password" && hasValue) {
            options.password = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "simservice: unknown or incomplete argument %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (verbose) {
        options.requestObserver = [](const simservice::SimRequest &r) {
            std::fprintf(stdout, "%s %s%s%s (%zu fields)\n", r.method.constData(), r.path.constData(),
                         r.query.isEmpty() ? "" : "?", r.query.constData(), r.fields.size());
            std::fflush(stdout);
        };
    }

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    simservice::SimService service(options);
    if (!service.start(port)) {
        std::fprintf(stderr, "simservice: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    service.startAutomatic(visitors);

    QTextStream out(stdout);
    out << "Brightquill simulated service is running.\n"
        << "Enter these in Brightquill's first-run wizard:\n"
        << "  Script address: " << service.scriptAddress() << "\n"
        << "  Operator id:    " << service.operatorId() << "\n"
        << "  Password:       " << service.password() << "\n"
        << "About " << visitors << " visitors browse the shop. Press Ctrl+C to stop.\n";
    out.flush();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    out << "simservice: stopped\n";
    return 0;
}
