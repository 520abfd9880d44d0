#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The transfer protocol, in one place.
//
// One TCP connection per client. All text is 8-bit: one byte is one character
// and bytes pass through unchanged; there are no lengths and no escapes.
//
// Server to client, every message a text followed by CR LF:
//   "Welcome"                    at once after the connection is accepted
//   one export line, repeated    after "startricfile:"
//   "fineinvio:" count           after the last export line
//   "OK"                         after "startfile:" and after "endfile:"
//
// Client to server there is no delimiter: each arrival of data is one chunk,
// everything that has arrived and not yet been taken. A chunk is a command
// when it begins with the command's text, compared exactly and
// case-sensitively; whatever follows the command inside the chunk is not
// acted on. A command behind other data in the same chunk is not recognised.
//
//   "startricfile:"     send the export file, then "fineinvio:" with the count
//   "startfile:"        open a new, empty received-data file; answer "OK"
//   "endfile:"          close it; answer "OK"; rewrite the import file from it
//   "endoftrasmission"  close the connection; the next client waiting is greeted
//   anything else       stored while an upload is open, else only logged
//
// Every chunk is first logged. The order in which a chunk is tested against
// these commands is IncomingDataHandler::handle().
//
// A typical exchange:
//   client connects                 <- "Welcome"
//   "startricfile:"                 <- the export lines, "fineinvio:3"
//   "startfile:"                    <- "OK"
//   records, in any number of chunks (each stored followed by CR LF)
//   "endfile:"                      <- "OK"  (then the import file is rewritten)
//   "endoftrasmission"              the server closes; the next one waiting is greeted
namespace Protocol {

inline constexpr QByteArrayView Welcome = "Welcome";
inline constexpr QByteArrayView Ok = "OK";
inline constexpr QByteArrayView ExportEnd = "fineinvio:";
inline constexpr QByteArrayView MessageEnd = "\r\n";

inline constexpr QByteArrayView StartExport = "startricfile:";
inline constexpr QByteArrayView StartUpload = "startfile:";
inline constexpr QByteArrayView EndUpload = "endfile:";
inline constexpr QByteArrayView EndOfTransmission = "endoftrasmission";

// A message from the server: its text followed by CR LF.
inline QByteArray message(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() + MessageEnd.size());
    return bytes.append(text).append(MessageEnd);
}

inline bool isCommand(QByteArrayView chunk, QByteArrayView command)
{
    return chunk.startsWith(command);
}

} // namespace Protocol
