#pragma once

class QFileDevice;
class QString;

// What it takes for written data to survive a power cut, beyond what Qt does:
// the system calls for it, in one place.
namespace FileSync {

// Waits until the file's data is on the disk (fdatasync).
bool syncData(QFileDevice &file);
// Waits until the directory's entries (a file just made or renamed) are on
// the disk.
bool syncDirectory(const QString &path);
// Gives an open file the owner, group and mode of the file at path, as far as
// this user may; nothing when there is no such file.
void copyOwnerAndMode(QFileDevice &file, const QString &path);

} // namespace FileSync
