// libFuzzer entry point: every input is one handler scenario (see
// handlerscenario.h). A scenario whose outcome breaks the rules aborts, so
// the fuzzer keeps the input as a crash.
#include "tests/support/handlerscenario.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray failures = HandlerScenario::run(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!failures.isEmpty()) {
        std::fwrite(failures.constData(), 1, size_t(failures.size()), stderr);
        std::abort();
    }
    return 0;
}
