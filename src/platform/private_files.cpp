#include "private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OwnerOnlyFolder = S_IRWXU;
constexpr mode_t OwnerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t GroupAndOthers = S_IRWXG | S_IRWXO;

} // namespace

bool makePrivatePath(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makePrivatePath(parent))
        return false;
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), OwnerOnlyFolder) != 0)
        return errno == EEXIST && QFileInfo(absolute).isDir();
    // The umask may have taken bits off; the mode is exactly the owner's.
    return ::chmod(name.constData(), OwnerOnlyFolder) == 0;
}

QFileDevice::Permissions privateFilePermissions(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFileDevice::Permissions permissions;
    if (info.st_mode & S_IRUSR)
        permissions |= QFileDevice::ReadOwner;
    if (info.st_mode & S_IWUSR)
        permissions |= QFileDevice::WriteOwner;
    if (info.st_mode & S_IXUSR)
        permissions |= QFileDevice::ExeOwner;
    return permissions;
}

bool preparePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) == 0) {
        if ((info.st_mode & GroupAndOthers) == 0)
            return true;
        return ::chmod(name.constData(), info.st_mode & ~GroupAndOthers & 07777) == 0;
    }
    if (!makePrivatePath(QFileInfo(path).absolutePath()))
        return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnerOnlyFile);
    if (fd < 0)
        return errno == EEXIST && preparePrivateFile(path); // made meanwhile: tighten that one
    const bool exact = ::fchmod(fd, OwnerOnlyFile) == 0;
    ::close(fd);
    return exact;
}
