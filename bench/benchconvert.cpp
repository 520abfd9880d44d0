// benchconvert RECEIVED IMPORT: the import conversion, once, as the server
// runs it, with nothing around it.
#include "core/upload/importconversion.h"

#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: benchconvert RECEIVED IMPORT\n", stderr);
        return 2;
    }
    Failure failure;
    if (!ImportConversion::convert(
            QFile::decodeName(argv[1]), QFile::decodeName(argv[2]), &failure)) {
        std::fprintf(stderr, "benchconvert: %s\n", failure.description.constData());
        return 1;
    }
    return 0;
}
