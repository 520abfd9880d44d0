#pragma once

// Standard output and error as descriptors, for writing them without
// blocking, and whether one of them is the systemd journal. Needs no
// libsystemd: the journal says which stream is its own in the environment.
namespace StandardStreams {

// The same numbers on every system Qt runs on.
inline constexpr int Output = 1;
inline constexpr int Error = 2;

// Whether the descriptor is the stream systemd handed the service for the
// journal (JOURNAL_STREAM), where a line may start with its priority.
bool isJournal(int descriptor);

// Puts the descriptor in non-blocking mode. Returns what restore() puts back,
// or -1 when the system cannot tell.
int setNonBlocking(int descriptor);
// The mode belongs to the open file, which others may share (a terminal).
void restore(int descriptor, int savedFlags);

} // namespace StandardStreams
