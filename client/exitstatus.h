#pragma once

#include <QString>

// How quordel-client ends: its exit status and the one line that says why.
enum class ExitStatus {
    // Done. A transfer that is complete when only the closing
    // "endoftrasmission" cannot be delivered is done too, with a warning.
    Success = 0,
    // The server answered what the exchange does not allow, or its line count
    // does not match the lines it sent.
    Mismatch = 1,
    // A bad command line, or a local file that cannot be read, written or sent.
    Usage = 2,
    // No connection (nothing listening, or the host not reached), a
    // connection lost, or a wait that ran out of time.
    Unreachable = 3,
    // Connected, but not greeted in the time allowed: the server is serving
    // another client, and this one may simply try again later.
    Busy = 4,
};

struct Outcome
{
    ExitStatus status = ExitStatus::Success;
    QString message;

    bool ok() const { return status == ExitStatus::Success; }
};

inline Outcome succeeded(const QString &message = {})
{
    return { ExitStatus::Success, message };
}

inline Outcome failed(ExitStatus status, const QString &message)
{
    return { status, message };
}
