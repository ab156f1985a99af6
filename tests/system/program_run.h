#pragma once

// The real program, run by a test as the operator would run it: its binary
// linked into a folder of the test's own (a portable install, so that folder
// is its data folder), a home of its own for the account file, a separate
// process that the test starts, signals, kills and restarts.

#include <QByteArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace simservice {
class SimService;
}

class ProgramRun
{
public:
    // Lays the folders out under `root`; the binary is linked (or copied) in.
    explicit ProgramRun(const QString &root);
    ~ProgramRun();

    const QString &dataDir() const { return m_dataDir; }
    QString dataFile(const QString &relative) const;
    QString accountFile() const;

    // The account of the service's operator, as the first-run wizard stores it.
    void storeAccount(const simservice::SimService &service) const;
    // config.ini's bytes before the program starts.
    void writeConfig(const QByteArray &bytes) const;

    // Starts the program; with `probe`, the probe plugin is loaded into it and
    // connects back (see probe()). False when it did not start.
    bool start(bool probe = false);
    bool running() const;
    qint64 pid() const;
    void kill();      // SIGKILL, then waits until it has gone
    void terminate(); // SIGTERM: the program's own way down
    // Waits for the end; false when it did not end in time.
    bool waitForExit(std::chrono::milliseconds timeout);
    int exitCode() const;
    bool exitedNormally() const;
    // What the program wrote to its standard output and error (all runs).
    QString output() const;

    // One command to the probe and its answer; an empty object when the
    // probe did not answer within `timeout`. `elapsed` gets the round trip.
    QJsonObject ask(const QString &command, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    std::chrono::milliseconds *elapsed = nullptr);
    // Asks "state" until `done` holds for the answer or `timeout` passes
    // (a guard against hangs); the last answer.
    QJsonObject waitForState(const std::function<bool(const QJsonObject &)> &done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    QString m_root;
    QString m_dataDir;
    QString m_home;
    QString m_program;
    QString m_logFile;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QLocalServer> m_probeServer;
    QLocalSocket *m_probe = nullptr;
};

// One text field of a probe's "state" answer ("status", "connection", "window").
QString stateField(const QJsonObject &state, const char *name);
// The visitors' addresses of a probe's "state" answer.
QStringList visitorsOf(const QJsonObject &state);
// The texts of the message boxes open in a "state" answer.
QStringList boxesOf(const QJsonObject &state);
// A "state" answer as one line, for failure messages.
std::string describe(const QJsonObject &state);
