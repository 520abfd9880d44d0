#pragma once

// What the client asks about the terminal. Only the system can tell, each in
// its own way; this is the one place that asks.
namespace Terminal {

// Whether standard error is a terminal, where a line redrawn in place shows.
bool isStandardError();

} // namespace Terminal
