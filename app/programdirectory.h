#pragma once

#include <QString>

// The program directory named with --dir. It holds parm01.txt and the
// received data, so a missing one is created, with its parents, rather than
// leaving the server to run on defaults it cannot save.
namespace ProgramDirectory {

enum class Preparation { Existed, Created, Failed };

// Makes sure that `path` is a directory; on failure `reason` says why.
Preparation prepare(const QString &path, QString *reason);

} // namespace ProgramDirectory
