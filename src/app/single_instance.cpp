#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {

constexpr QByteArrayView ShowCommand = "show\n";
constexpr int ConnectTimeoutMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , m_dataDir(QDir::cleanPath(QFileInfo(dataDir).absoluteFilePath()))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("brightquill.lock"));
}

QString SingleInstance::serverName() const
{
    // A socket path must stay short, so the folder is named by its digest;
    // the user's runtime folder keeps it out of other users' reach.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(m_dataDir), QCryptographicHash::Sha1).toHex().left(20);
    return QDir(folder).filePath(QStringLiteral("brightquill-") + QString::fromLatin1(digest));
}

bool SingleInstance::claim()
{
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Only a copy that is no longer running gives its lock up; a lock is
    // never taken over for its age, however long the running copy has run.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Held by a running copy, or not to be made here at all (a folder
        // that cannot be written): only the first keeps this copy out.
        return m_lock->error() != QLockFile::LockFailedError;
    }
    QFile::setPermissions(lockFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever socket is left there belonged to a copy that is gone: the lock
    // is ours.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName()))
        qWarning("Brightquill: later starts cannot reach this copy: %s", qPrintable(m_server->errorString()));
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == ShowCommand.toByteArray())
                    emit showRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::bringRunningCopyForward() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    socket.write(ShowCommand.data(), ShowCommand.size());
    if (!socket.waitForBytesWritten(ConnectTimeoutMs))
        return false;
    // The running copy closes the connection once it has read the request.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.waitForDisconnected(ConnectTimeoutMs);
    return true;
}
