#include "core/platform/filesync.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FileSync {

namespace {

// fdatasync leaves out what only the file's times need; a system without it
// syncs everything.
int syncDataOnly(int fd)
{
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

} // namespace

bool syncData(QFileDevice &file)
{
    // A device or pipe (EINVAL) has nothing to wait for.
    return file.flush() && (syncDataOnly(file.handle()) == 0 || errno == EINVAL);
}

bool syncDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void copyOwnerAndMode(QFileDevice &file, const QString &path)
{
    struct stat existing;
    if (::stat(QFile::encodeName(path).constData(), &existing) != 0)
        return;
    // Only root may give a file away; a group of our own is still kept, and
    // failing both the file keeps the owner and group it was made with.
    [[maybe_unused]] const bool owned
        = ::fchown(file.handle(), existing.st_uid, existing.st_gid) == 0
        || ::fchown(file.handle(), uid_t(-1), existing.st_gid) == 0;
    (void)::fchmod(file.handle(), existing.st_mode & 07777);
}

bool makeDirectory(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) != 0) {
        struct stat existing;
        if (errno == EEXIST && ::stat(name.constData(), &existing) == 0
            && S_ISDIR(existing.st_mode))
            return true;
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

bool link(const QString &existing, const QString &newName, QString *error)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(newName).constData())
        == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool openReplacing(QFile &file, const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat standing;
    // An empty file with no other name has nothing to keep: it is reused, which
    // spares a client that starts again and again the making of a file.
    if (::lstat(name.constData(), &standing) == 0 && S_ISREG(standing.st_mode)
        && (standing.st_size > 0 || standing.st_nlink > 1))
        ::unlink(name.constData()); // where it cannot be, it is emptied in place
    const int fd
        = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Append costs Qt one seek; without it Qt would also ask the file's type
    // and position.
    file.setFileName(path);
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::AutoCloseHandle))
        return true;
    *error = file.errorString();
    ::close(fd);
    return false;
}

bool linkOver(const QString &existing, const QString &target, QString *error)
{
    const QByteArray from = QFile::encodeName(existing);
    const QByteArray to = QFile::encodeName(target);
    struct stat source;
    struct stat standing;
    if (::stat(from.constData(), &source) == 0 && ::stat(to.constData(), &standing) == 0
        && source.st_dev == standing.st_dev && source.st_ino == standing.st_ino)
        return true;
    const QByteArray temporary = to + ".link";
    ::unlink(temporary.constData()); // one a stop left
    if (::link(from.constData(), temporary.constData()) != 0
        || ::rename(temporary.constData(), to.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool holds(QFileDevice &file, const QString &path, qint64 size)
{
    struct stat open;
    struct stat named;
    return ::fstat(file.handle(), &open) == 0
        && ::stat(QFile::encodeName(path).constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino && named.st_size == size;
}

bool isRootOrThisUser(uint userId)
{
    return userId == 0 || userId == ::geteuid();
}

qint64 freeBytes(const QString &path)
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

} // namespace FileSync
