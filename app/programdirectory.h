#pragma once

#include <QString>

// The program directory: it holds parm01.txt and the received data. One named
// with --dir, or the per-user one of an installed program, is created with its
// parents when missing, rather than leaving the server to run on defaults it
// cannot save.
namespace ProgramDirectory {

enum class Preparation { Existed, Created, Failed };

// The directory used when --dir is not given. The program installed in the
// configured bin directory shares that directory with every user and may not
// write there, so it uses $XDG_DATA_HOME/quordel (by default
// ~/.local/share/quordel); run from anywhere else (the build tree, a copy
// beside its files), it keeps the directory of its executable.
QString defaultPath();

// The configured bin directory, as the help names it.
QString installedBinDir();

// Makes sure that `path` is a directory; on failure `reason` says why.
Preparation prepare(const QString &path, QString *reason);

} // namespace ProgramDirectory
