// simservice: runs the simulated service on 127.0.0.1 for a demonstration of
// Brightquill without a hosted service. Visitors come and go by themselves.
#include "simservice/sim_service.h"

#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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
                 "                  [--scenario popups|chat|busy] [--seed N] [--verbose]\n"
                 "Plays the Brightquill service scripts on 127.0.0.1 until interrupted.\n"
                 "Defaults: port 8080, 6 visitors, folder /site, user demo-1, password demo.\n"
                 "--scenario popups: instead of the automatic visitors, a short scripted scene\n"
                 "that makes the program raise every kind of notification within seconds.\n"
                 "--scenario chat: a visitor already chatting with the operator.\n"
                 "--scenario busy: about K visitors that arrive, browse, chat and leave, one step\n"
                 "at every poll instead of in real time (crash, fault and soak runs); every ten\n"
                 "seconds a line \"busy site: V visitors, C with a chat\" on the output.\n");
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

// Two visitors at the first login; once the program has polled twice, one
// browses on, the other leaves and a third arrives asking for a chat.
void playPopupScene(simservice::SimService &service, const std::atomic<bool> &stop)
{
    using namespace simservice;
    SimVisitor reader;
    reader.ip = QStringLiteral("203.0.113.240");
    reader.country = QStringLiteral("DE");
    reader.firstRefer = QStringLiteral("http://www.google.de/search?q=floor+lamps");
    reader.pages = {{QStringLiteral("http://www.lamps-and-more.example/"), {}, {}}};
    const QString readerId = service.addVisitor(reader);
    SimVisitor leaver;
    leaver.ip = QStringLiteral("198.151.100.177");
    leaver.country = QStringLiteral("GB");
    leaver.visits = 3;
    const QString leaverId = service.addVisitor(leaver);

    // The login poll, then the first poll with the session id.
    while (!service.waitForRequests(2, std::chrono::milliseconds(200))) {
        if (stop)
            return;
    }
    service.addPage(readerId, QStringLiteral("http://www.lamps-and-more.example/catalog/floor-lamps/"));
    service.removeVisitor(leaverId);
    SimVisitor asker;
    asker.ip = QStringLiteral("192.0.2.61");
    asker.country = QStringLiteral("US");
    asker.visits = 2;
    const QString askerId = service.addVisitor(asker);
    // Texts as long as visitors type them: the popup shows what fits, the tooltip the rest.
    service.raiseChatRequest(askerId, QStringLiteral("Maria"), QStringLiteral("maria.gonzalez@example-mail.com"),
                             QStringLiteral("Do you ship floor lamps to Canada, and how long does delivery take?"));
}

// A visitor already in a chat with the operator, typing the next line.
void playChatScene(simservice::SimService &service)
{
    using namespace simservice;
    SimVisitor visitor;
    visitor.ip = QStringLiteral("203.0.113.77");
    visitor.country = QStringLiteral("CA");
    visitor.visits = 2;
    visitor.firstRefer = QStringLiteral("http://www.google.ca/search?q=arc+floor+lamp");
    visitor.pages = {{QStringLiteral("http://www.lamps-and-more.example/"), {}, {}},
                     {QStringLiteral("http://www.lamps-and-more.example/product/arc-floor-lamp"), {}, {}}};
    visitor.chatName = QStringLiteral("Maria");
    visitor.chatEmail = QStringLiteral("maria@example.com");
    const QString id = service.addVisitor(visitor);
    service.startChat(id);
    const QDateTime start = service.serviceTime().addSecs(-120);
    service.addVisitorPhrase(id, QStringLiteral("Hello! Do you ship the arc floor lamp to Canada?"), start);
    service.addOperatorPhrase(id, QStringLiteral("Hello Maria, yes we do: delivery takes 5 to 7 days."),
                              start.addSecs(40));
    service.addVisitorPhrase(id, QStringLiteral("Great. Is the shade available in green?"), start.addSecs(90));
    service.setVisitorTyping(id, true);
    SimVisitor browsing;
    browsing.ip = QStringLiteral("198.51.100.23");
    browsing.country = QStringLiteral("DE");
    service.addVisitor(browsing);
}

} // namespace

int main(int argc, char **argv)
{
    int port = 8080;
    int visitors = 6;
    bool verbose = false;
    bool popupScene = false;
    bool chatScene = false;
    bool busyScene = false;
    int seed = 0;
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
        } else if (arg == "--scenario" && hasValue) {
            const char *scene = argv[++i];
            if (std::strcmp(scene, "popups") == 0) {
                popupScene = true;
            } else if (std::strcmp(scene, "chat") == 0) {
                chatScene = true;
            } else if (std::strcmp(scene, "busy") == 0) {
                busyScene = true;
            } else {
                std::fprintf(stderr, "simservice: the scenarios are \"popups\", \"chat\" and \"busy\"\n");
                return 2;
            }
        } else if (arg == "--port" && hasValue) {
            if (!toNumber(argv[++i], 1, 65535, port)) {
                std::fprintf(stderr, "simservice: --port wants a number from 1 to 65535\n");
                return 2;
            }
        } else if (arg == "--visitors" && hasValue) {
            if (!toNumber(argv[++i], 0, 20000, visitors)) {
                std::fprintf(stderr, "simservice: --visitors wants a number from 0 to 20000\n");
                return 2;
            }
        } else if (arg == "--seed" && hasValue) {
            if (!toNumber(argv[++i], 1, 1 << 30, seed)) {
                std::fprintf(stderr, "simservice: --seed wants a number from 1 to 1073741824\n");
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

    options.seed = static_cast<quint32>(seed);
    simservice::SimService service(options);
    if (!service.start(port)) {
        std::fprintf(stderr, "simservice: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::atomic<bool> stopScene{false};
    std::thread scene;
    if (popupScene)
        scene = std::thread([&service, &stopScene] { playPopupScene(service, stopScene); });
    else if (chatScene)
        playChatScene(service);
    else if (busyScene)
        // About one visitor in fifty leaves at each poll, and about one chat
        // starts; a chat runs for forty polls or so.
        service.startBusyScenario({.visitors = visitors,
                                   .leaveChance = 0.02,
                                   .pageChance = 0.2,
                                   .chatChance = 1.0 / std::max(visitors, 20),
                                   .lineChance = 0.5,
                                   .linesPerChat = 20});
    else
        service.startAutomatic(visitors);

    QTextStream out(stdout);
    // Under the labels of the wizard's fields, so that each line says where
    // it goes.
    out << "Brightquill simulated service is running.\n"
        << "In Brightquill's first-run wizard enter:\n"
        << "  Full path to system:  " << service.scriptAddress() << "\n"
        << "  Operator ID:          " << service.operatorId() << "\n"
        << "  Password:             " << service.password() << "\n"
        << "  Confirm password:     " << service.password() << "\n"
        << "About " << visitors << " visitors browse the shop. Press Ctrl+C to stop.\n";
    out.flush();

    // The busy site tells how many of its visitors have had a chat every ten
    // seconds: each has a chat window open in the program until they leave,
    // so a soak run knows when their number has settled.
    const timespec statusEvery{10, 0};
    while (true) {
        const int signal = busyScene ? sigtimedwait(&stopSignals, nullptr, &statusEvery)
                                     : sigwaitinfo(&stopSignals, nullptr);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        if (!busyScene)
            continue;
        const std::vector<simservice::SimVisitor> present = service.visitors();
        const auto withChat = std::count_if(present.begin(), present.end(),
                                            [](const simservice::SimVisitor &v) { return v.chatId != 0; });
        std::fprintf(stdout, "busy site: %zu visitors, %td with a chat\n", present.size(), withChat);
        std::fflush(stdout);
    }
    stopScene = true;
    if (scene.joinable())
        scene.join();
    service.stop();
    out << "simservice: stopped\n";
    return 0;
}
