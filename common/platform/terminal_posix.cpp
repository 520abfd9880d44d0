/*
 * Asks the system, through isatty, whether standard error is a terminal.
 */
#include "common/platform/terminal.h"

#include <unistd.h>

namespace Terminal {

bool isStandardError()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace Terminal
