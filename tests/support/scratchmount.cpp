/*
 * Mounts a size-limited tmpfs with setuid and device files disabled. The mount point is remembered
 * only after the mount succeeded, and the destructor then detaches it.
 */
#include "tests/support/scratchmount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

ScratchMount::~ScratchMount()
{
    // MNT_DETACH takes the mount away even while files on it are still open.
    if (!m_path.isEmpty())
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

QByteArray ScratchMount::mount(const QString &path, const QByteArray &size)
{
    if (::geteuid() != 0)
        return "mounting a tmpfs needs root";
    if (!QDir().mkpath(path))
        return "cannot make the mount point";
    const QByteArray options = "size=" + size;
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
            options.constData())
        != 0)
        return QByteArray("mount -t tmpfs failed: ") + std::strerror(errno);
    m_path = path;
    return {};
}

bool ScratchMount::makeReadOnly()
{
    // The remount states MS_NOSUID and MS_NODEV again alongside MS_RDONLY, so that they stay set.
    return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs",
               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
        == 0;
}
