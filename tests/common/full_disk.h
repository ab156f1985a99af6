#pragma once

// A full disk under a test's files: a small file system of the test's own
// (tmpfs) mounted on a folder where the system allows mounting, filled to its
// last byte; elsewhere the file size limit of the process that writes (this
// one, or a program the test runs, which must ignore SIGXFSZ) set to 0 stands
// in, so that every write that would grow a file fails (EFBIG) as it would
// on a full disk.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

class FullDisk
{
public:
    // Mounts a tmpfs of `kib` KiB on `folder` (which must exist and be empty)
    // when the system allows it.
    explicit FullDisk(QString folder, int kib = 512)
        : m_folder(std::move(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~FullDisk()
    {
        free();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isMounted() const { return m_mounted; }

    // From here on no byte more fits, for this process or for `writer`.
    void fill(pid_t writer = 0)
    {
        if (m_full)
            return;
        m_full = true;
        if (!m_mounted) {
            m_writer = writer;
            ::prlimit(m_writer, RLIMIT_FSIZE, nullptr, &m_limit);
            if (m_writer == 0)
                m_previousHandler = std::signal(SIGXFSZ, SIG_IGN); // fail the write, do not end the process
            const rlimit none{0, m_limit.rlim_max};
            ::prlimit(m_writer, RLIMIT_FSIZE, &none, nullptr);
            return;
        }
        // Large blocks first, then single bytes into the last partial block.
        int index = 0;
        for (const qsizetype block : {qsizetype(64 * 1024), qsizetype(4096), qsizetype(1)}) {
            const QByteArray bytes(block, 'x');
            const QByteArray name = QFile::encodeName(fillerPath(index++));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            while (::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()) {
            }
            ::close(fd);
        }
    }

    // Room again.
    void free()
    {
        if (!m_full)
            return;
        m_full = false;
        if (!m_mounted) {
            ::prlimit(m_writer, RLIMIT_FSIZE, &m_limit, nullptr); // fails harmlessly once the writer has ended
            if (m_writer == 0)
                std::signal(SIGXFSZ, m_previousHandler);
            return;
        }
        QDir folder(m_folder);
        for (const QString &name : folder.entryList({QStringLiteral(".filler-*")}, QDir::Files | QDir::Hidden))
            folder.remove(name);
    }

private:
    QString fillerPath(int index) const { return QDir(m_folder).filePath(QStringLiteral(".filler-%1").arg(index)); }

    QString m_folder;
    bool m_mounted = false;
    bool m_full = false;
    pid_t m_writer = 0;
    rlimit m_limit{};
    void (*m_previousHandler)(int) = SIG_DFL;
};
