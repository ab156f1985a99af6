#pragma once

#include <QObject>

class QSocketNotifier;

// The end of the desktop session (SIGTERM, SIGINT) as a Qt signal on the GUI
// thread. A signal handler may do next to nothing: it writes a byte to a
// socket pair, and the notifier reads it from whichever event loop runs,
// a modal window's during start-up included.
class SessionEndSignals : public QObject
{
    Q_OBJECT

public:
    // Catches SIGTERM and SIGINT from here on; a signal that comes before an
    // event loop runs waits for it. Done once, as early as can be. False when
    // the socket pair could not be made (the signals then end the process as
    // they would by default).
    static bool installHandlers();
    // Gives the signals back their default action (tests that raise them).
    static void removeHandlers();
    // A signal has been caught that no event loop has taken up yet: work
    // that holds the GUI thread for long asks this to stop early.
    static bool pending();

    // Reports the signals caught since installHandlers(); needs the
    // application object.
    explicit SessionEndSignals(QObject *parent = nullptr);
    ~SessionEndSignals() override;

signals:
    void sessionEnded();

private:
    QSocketNotifier *m_notifier = nullptr;
};
