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

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString reasonForType(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("it is a link, which Brightquill does not follow to write its files");
    if (!S_ISREG(mode))
        return QStringLiteral("it is not a regular file");
    return {};
}

QString notSaved(const QString &path, const QString &reason)
{
    return QStringLiteral("%1 could not be saved: %2").arg(QDir::toNativeSeparators(path), reason);
}

// Writes all of `content`, going on after a partial write or a signal.
bool writeAll(int fd, QByteArrayView content)
{
    const char *data = content.data();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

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

QString whyNotARegularFile(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return reasonForType(info.st_mode);
}

bool preparePrivateFile(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Two rounds at most: a file (or a link) may appear between the attempt
    // to open an existing one and the attempt to create a new one.
    for (int round = 0; round < 2; ++round) {
        // Never blocks on a pipe, never follows a link.
        const int existing = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (existing >= 0) {
            struct stat info;
            bool ok = ::fstat(existing, &info) == 0;
            if (!ok)
                setError(error, qt_error_string(errno));
            else if (const QString reason = reasonForType(info.st_mode); !reason.isEmpty()) {
                setError(error, reason);
                ok = false;
            } else if ((info.st_mode & GroupAndOthers) != 0
                       && ::fchmod(existing, info.st_mode & ~GroupAndOthers & 07777) != 0) {
                setError(error, qt_error_string(errno));
                ok = false;
            }
            ::close(existing);
            return ok;
        }
        if (errno == ELOOP) { // the path is a link
            setError(error, reasonForType(S_IFLNK));
            return false;
        }
        if (errno != ENOENT) {
            setError(error, qt_error_string(errno));
            return false;
        }
        if (!makePrivatePath(QFileInfo(path).absolutePath())) {
            setError(error, QStringLiteral("its folder could not be created"));
            return false;
        }
        // O_EXCL fails on a link of any kind, a dangling one included.
        const int created =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OwnerOnlyFile);
        if (created >= 0) {
            const bool exact = ::fchmod(created, OwnerOnlyFile) == 0;
            if (!exact)
                setError(error, qt_error_string(errno));
            ::close(created);
            return exact;
        }
        if (errno != EEXIST) {
            setError(error, qt_error_string(errno));
            return false;
        }
        // Something is there now: a dangling link, or a file made meanwhile.
        if (const QString reason = whyNotARegularFile(path); !reason.isEmpty()) {
            setError(error, reason);
            return false;
        }
    }
    setError(error, QStringLiteral("it keeps changing while it is being opened"));
    return false;
}

bool replacePrivateFile(const QString &path, QByteArrayView content, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    mode_t mode = OwnerOnlyFile;
    struct stat info;
    if (::lstat(name.constData(), &info) == 0) {
        if (const QString reason = reasonForType(info.st_mode); !reason.isEmpty()) {
            setError(error, notSaved(path, reason));
            return false;
        }
        mode = info.st_mode & S_IRWXU;
    } else if (errno != ENOENT) {
        setError(error, notSaved(path, qt_error_string(errno)));
        return false;
    }

    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // created 0600, O_EXCL
    if (fd < 0) {
        setError(error, notSaved(path, qt_error_string(errno)));
        return false;
    }
    // Each step must succeed: a write cut short by a full disk, or a flush
    // that fails (some file systems say so only here), keeps the old file.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.constData(), name.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        setError(error, notSaved(path, qt_error_string(failure)));
    }
    return ok;
}
