// libFuzzer entry point: every input is one handler scenario (see
// handlerscenario.h). A scenario whose outcome breaks the rules aborts, so
// the fuzzer keeps the input as a crash.
//
// All inputs run in one directory, made at start and emptied after each
// input, on a memory file system when there is one: the handler syncs files
// and directories, which would otherwise wait for a disk every time.
#include "tests/support/handlerscenario.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

QByteArray workDir;
QString workPath;

QString workBase()
{
    // TMPDIR, when set, was chosen on purpose (fuzz/run.sh sets it).
    if (!qEnvironmentVariableIsEmpty("TMPDIR"))
        return QDir::tempPath();
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

// Each run leaves the directory empty, failed ones too; a failure aborts the
// process, and then the empty directory stays behind in TMPDIR.
void removeWorkDir()
{
    ::rmdir(workDir.constData());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    workDir = QFile::encodeName(workBase()) + "/quordel-fuzz-XXXXXX";
    if (!::mkdtemp(workDir.data())) {
        std::perror("fuzz_handler: cannot make the working directory");
        std::exit(1);
    }
    workPath = QFile::decodeName(workDir);
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray failures = HandlerScenario::run(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), workPath);
    if (!failures.isEmpty()) {
        std::fwrite(failures.constData(), 1, size_t(failures.size()), stderr);
        std::abort();
    }
    return 0;
}
