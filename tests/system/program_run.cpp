/*
 * Runs the real program as a child process inside a test's own folder tree and drives it. The
 * constructor lays out the data folder, a private home and a runtime folder, and links the binary
 * in. start builds an environment that points home and the XDG folders into that tree and selects
 * the offscreen platform; when asked, it listens on a local socket that the probe plugin connects
 * back to. ask and waitForState talk to that probe one line at a time, while kill, terminate and
 * waitForExit control the process; the free functions at the end pick fields out of "state"
 * answers.
 */
#include "program_run.h"

#include "core/password_cipher.h"
#include "platform/account_store.h"

#include "simservice/sim_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <unistd.h>

ProgramRun::ProgramRun(const QString &root)
    : m_root(root)
    , m_dataDir(QDir(root).filePath(QStringLiteral("program")))
    , m_home(QDir(root).filePath(QStringLiteral("home")))
    , m_logFile(QDir(root).filePath(QStringLiteral("program.log")))
{
    QDir().mkpath(m_dataDir);
    QDir().mkpath(m_home);
    QDir().mkpath(QDir(root).filePath(QStringLiteral("runtime")));
    // Owner-only access, which XDG_RUNTIME_DIR requires.
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program's folder is where it keeps its data: a link of the binary
    // there makes the test's folder the program's own.
    m_program = QDir(m_dataDir).filePath(QStringLiteral("brightquill"));
    // A hard link fails across file systems; a copy then stands in its place.
    if (::link(BQ_PROGRAM, QFile::encodeName(m_program).constData()) != 0)
        QFile::copy(QStringLiteral(BQ_PROGRAM), m_program);
}

ProgramRun::~ProgramRun()
{
    // Ends the child so that no program outlives its test.
    if (running())
        kill();
}

QString ProgramRun::dataFile(const QString &relative) const
{
    return QDir(m_dataDir).filePath(relative);
}

QString ProgramRun::accountFile() const
{
    return QDir(m_home).filePath(QStringLiteral(".config/Brightquill/Brightquill.conf"));
}

void ProgramRun::storeAccount(const simservice::SimService &service) const
{
    // Goes through the program's own AccountStore and encipherPassword, so the file has the format
    // the program reads.
    AccountStore account(accountFile());
    account.setValue(AccountStore::UserIdValue, service.operatorId());
    account.setValue(AccountStore::ServerNameValue, service.scriptAddress());
    account.setValue(AccountStore::PasswordValue, encipherPassword(service.password()));
}

void ProgramRun::writeConfig(const QByteArray &bytes) const
{
    QFile file(dataFile(QStringLiteral("config.ini")));
    // Truncate keeps an older, longer file from leaving a tail; when the open fails, the file is
    // left as it was.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool ProgramRun::start(bool probe)
{
    // A second start while running returns false and keeps the current process.
    if (running())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(m_home).filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(m_home).filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(m_home).filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(m_root).filePath(QStringLiteral("runtime")));
    // Without a display or session bus, the program cannot reach the tester's desktop.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Cleared so that the probe loads only when start is asked for it.
    env.remove(QStringLiteral("QT_QPA_GENERIC_PLUGINS"));
    // The socket from nextPendingConnection is a child of the server, so resetting the server
    // deletes it; m_probe is cleared first so that it does not dangle.
    m_probe = nullptr;
    m_probeServer.reset();
    if (probe) {
        m_probeServer = std::make_unique<QLocalServer>();
        const QString socket = QDir(m_root).filePath(QStringLiteral("probe.sock"));
        // Removes a socket file left by an earlier killed run, which would make listen fail.
        QLocalServer::removeServer(socket);
        if (!m_probeServer->listen(socket))
            return false;
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(BQ_PROBE_PLUGINS));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("bqprobe"));
        env.insert(QStringLiteral("BQ_PROBE_SOCKET"), socket);
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(m_dataDir);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending lets output() hold every run's output, not only the last run's.
    m_process->setStandardOutputFile(m_logFile, QIODevice::Append);
    // Standard input is the null device, so the program reads end of file at once.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start(m_program, {});
    if (!m_process->waitForStarted(30000))
        return false;
    if (probe) {
        // If the plugin never connects, start returns false while the process still runs; kill or
        // the destructor ends it.
        if (!m_probeServer->waitForNewConnection(60000))
            return false;
        m_probe = m_probeServer->nextPendingConnection();
    }
    return true;
}

bool ProgramRun::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ProgramRun::pid() const
{
    // 0 before the first start.
    return m_process ? m_process->processId() : 0;
}

void ProgramRun::kill()
{
    if (!running())
        return;
    ::kill(pid_t(m_process->processId()), SIGKILL);
    // Waits up to 60 s, so that running() is false and the process has gone when kill returns.
    m_process->waitForFinished(60000);
}

void ProgramRun::terminate()
{
    // Returns at once; waitForExit waits for the end.
    if (running())
        ::kill(pid_t(m_process->processId()), SIGTERM);
}

bool ProgramRun::waitForExit(std::chrono::milliseconds timeout)
{
    if (!running())
        return true;
    return m_process->waitForFinished(int(timeout.count()));
}

int ProgramRun::exitCode() const
{
    // -1 before the first start.
    return m_process ? m_process->exitCode() : -1;
}

bool ProgramRun::exitedNormally() const
{
    // A signal death counts as CrashExit, so this is false after kill.
    return m_process && m_process->state() == QProcess::NotRunning
           && m_process->exitStatus() == QProcess::NormalExit;
}

QString ProgramRun::output() const
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QJsonObject ProgramRun::ask(const QString &command, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds *elapsed)
{
    // No probe, or a lost connection, gives the same empty object as a timeout.
    if (!m_probe || m_probe->state() != QLocalSocket::ConnectedState)
        return {};
    QElapsedTimer clock;
    clock.start();
    m_probe->write(command.toUtf8() + '\n');
    m_probe->flush();
    // One readyRead may bring only part of a line, so the wait repeats with the time left: 4 000
    // ms spent of 10 000 leaves 6 000.
    while (!m_probe->canReadLine()) {
        const qint64 left = timeout.count() - clock.elapsed();
        if (left <= 0 || !m_probe->waitForReadyRead(int(left)))
            break;
    }
    if (elapsed)
        *elapsed = std::chrono::milliseconds(clock.elapsed());
    if (!m_probe->canReadLine())
        return {};
    // Text that is not a JSON object also gives an empty object.
    return QJsonDocument::fromJson(m_probe->readLine()).object();
}

QJsonObject ProgramRun::waitForState(const std::function<bool(const QJsonObject &)> &done,
                                     std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    QJsonObject state;
    for (;;) {
        state = ask(QStringLiteral("state"));
        // Empty answers never satisfy done; the loop ends on a satisfied answer, when the timeout
        // has passed or when the program has exited, asking every 50 ms.
        if ((!state.isEmpty() && done(state)) || clock.elapsed() > timeout.count() || !running())
            return state;
        QThread::msleep(50);
    }
}

QString stateField(const QJsonObject &state, const char *name)
{
    // A missing field gives an empty string.
    return state.value(QLatin1String(name)).toString();
}

QStringList visitorsOf(const QJsonObject &state)
{
    QStringList visitors;
    for (const QJsonValue &value : state.value(QStringLiteral("visitors")).toArray())
        visitors.append(value.toString());
    return visitors;
}

QStringList boxesOf(const QJsonObject &state)
{
    QStringList texts;
    for (const QJsonValue &value : state.value(QStringLiteral("boxes")).toArray())
        texts.append(value.toString());
    return texts;
}

std::string describe(const QJsonObject &state)
{
    return QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString();
}
