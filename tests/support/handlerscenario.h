#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One run of the incoming-data handler, decoded from arbitrary bytes, checked
// against a model of the protocol's rules that shares no code with the
// handler. The fuzzer feeds it whatever it likes; the test suite replays the
// corpus through it.
//
// The input, byte by byte:
//   [0] export file:  0 a regular file, 1 a regular file with a UTF-8 name,
//                     2 missing, 3 a directory, 4 a path under a regular file,
//                     5 an empty path                              (value % 6)
//   [1] import file:  0 a regular file holding an older import, 1 a directory in
//                     its place, 2 a path under a regular file, 3 a path in a
//                     missing directory                            (value % 4)
//   [2] flags:        0x01 app_quordel.txt is a directory
//                     0x02 app_quordel.txt is there before the run
//                     0x04 the client is gone: nothing can be sent
//                     0x08 unused (inputs that set it run as without it)
//                     0x10 the export content is repeated past 257 KiB, so
//                          that it takes more than one read block (256 KiB)
//                     0x20 the connection holds one block: after each send
//                          the host has no room until it drains
//   then sections separated by 0x1E: the export file's content,
//   app_quordel.txt's content before the run, and the chunks in order. 0x1D
//   takes the byte after it as it is, so a section can hold 0x1D and 0x1E.
//   Empty chunks are dropped, as the server never hands one over. Missing
//   bytes and sections count as zero and empty.
namespace HandlerScenario {

inline constexpr char Separator = '\x1e';
inline constexpr char Escape = '\x1d';

struct Input
{
    int exportKind = 0;
    int importKind = 0;
    unsigned flags = 0;
    QByteArray exportContent;
    QByteArray receivedBefore;
    QList<QByteArray> chunks;
};

enum Flag : unsigned {
    ReceivedIsDirectory = 0x01,
    ReceivedExists = 0x02,
    ClientGone = 0x04,
    LargeExport = 0x10,
    NarrowConnection = 0x20,
};

Input decode(QByteArrayView bytes);
// The bytes that decode() turns back into the input: for writing seeds.
QByteArray encode(const Input &input);

// Runs the handler on the input in a fresh temporary directory and checks
// every outcome. Returns what did not hold, one line each; empty when all did.
QByteArray run(QByteArrayView bytes);
// The same in dir, which must be empty, and is emptied again before this
// returns: a long series of runs (the fuzzer's) can share one directory.
QByteArray run(QByteArrayView bytes, const QString &dir);

} // namespace HandlerScenario
