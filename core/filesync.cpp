#include "core/filesync.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSync {

bool syncData(QFileDevice &file)
{
    // A device or pipe (EINVAL) has nothing to wait for.
    return file.flush() && (::fdatasync(file.handle()) == 0 || errno == EINVAL);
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

} // namespace FileSync
