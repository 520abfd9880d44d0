#pragma once

#include <QtGlobal>

class QFile;
class QFileDevice;
class QString;

// What it takes for written data to survive a power cut, beyond what Qt does,
// and the owners, links and free space of files that Qt does not tell: the
// system calls for them, in one place.
namespace FileSync {

// Waits until the file's data is on the disk (fdatasync).
bool syncData(QFileDevice &file);
// Waits until the directory's entries (a file just made or renamed) are on
// the disk.
bool syncDirectory(const QString &path);
// Gives an open file the owner, group and mode of the file at path, as far as
// this user may; nothing when there is no such file.
void copyOwnerAndMode(QFileDevice &file, const QString &path);

// Makes the directory when it is missing, with its entry in the parent on the
// disk; false with the system's reason when it cannot.
bool makeDirectory(const QString &path, QString *error);
// A second name for an existing file (a hard link); false with the system's
// reason. Neither name is synced: sync the directory.
bool link(const QString &existing, const QString &newName, QString *error);
// Opens a new, empty file at path as file, for appending, without a buffer.
// A regular file there that holds data or has another name is unlinked first,
// so that what it holds stays whole under its other names and, until the
// directory is synced, under this one after a power cut; where it cannot be
// unlinked, it is emptied in place. An empty one is reused.
// Anything else there (a device, a link) is opened as it stands. The new name
// is not synced: sync the directory. False with the system's reason.
bool openReplacing(QFile &file, const QString &path, QString *error);
// Makes target a second name of the file at existing, in place of what it
// named, in one step: a link under a temporary name renamed over it. Nothing
// to do when both already name one file. False with the system's reason.
// The directory is not synced.
bool linkOver(const QString &existing, const QString &target, QString *error);
// Whether path still names the open file and holds exactly size bytes: not
// deleted, replaced, cut short or added to behind the writer's back.
bool holds(QFileDevice &file, const QString &path, qint64 size);
// Whether the user is root or the one this program runs as (its effective
// user): the users who may have chosen what a file owned by them says.
bool isRootOrThisUser(uint userId);
// Bytes free to this user on the file system that holds path; -1 when unknown.
qint64 freeBytes(const QString &path);

} // namespace FileSync
