#pragma once

#include <QString>

// The programs the tests drive, as this build made them. Each test program
// depends on both (tests/CMakeLists.txt), so building a test builds them
// first, and a test run alone needs no setting to find them.
namespace BuiltPrograms {

// quordel: the server, with its windows where the build has them.
QString server();
// quordel-client: the command-line client.
QString client();

} // namespace BuiltPrograms
