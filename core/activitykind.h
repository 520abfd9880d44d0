#pragma once

// What an activity entry is, for the outputs that treat entries apart: the
// log file keeps a ceiling for received data, and the journal and standard
// error carry the problems at err priority.
enum class ActivityKind {
    Chunk,   // a chunk as the client sent it
    Sent,    // an export's closing count ("Record(s) inviati : N")
    Status,  // everything the server does: listen, connect, archive, settings
    Problem, // the server cannot do part of its job (cannot listen, cannot log)
};
