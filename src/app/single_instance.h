#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running copy per data folder: two copies on the same files would
// write over each other's statistics and fight for the history. The first
// copy holds a lock file in the data folder and listens on a local socket
// named after the folder; a second start finds the lock, asks the running
// copy to come forward, and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this copy now holds the data folder (a lock left by a copy
    // that died is taken over); it then listens for later starts.
    bool claim();
    // Asks the copy that holds the folder to bring its window forward. False
    // when it could not be reached.
    bool bringRunningCopyForward() const;

    QString lockFilePath() const;
    QString serverName() const;

signals:
    // A later start on the same data folder asked for the window.
    void showRequested();

private:
    QString m_dataDir;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
