#pragma once

#include <QByteArray>

// A failed step: the number shown after "Errore : " and what went wrong.
struct Failure
{
    int number = 0;
    QByteArray description;
};

// The numbers shown after "Errore : ", one for each step that can fail.
namespace HandlerError {
enum Number {
    ExportNotOpened = 1,
    ExportEmpty = 2,
    ExportNotRead = 3,
    ReceivedNotCreated = 5,
    ReceivedNotWritten = 6,
    ReceivedNotRead = 7,
    ImportNotWritten = 8,
    ArchiveNotWritten = 9,
    UploadNotStored = 10,   // "endfile:" for records not all stored: no "OK"
    UploadNotRecorded = 11, // the acknowledgement could not be recorded: no "OK"
};
} // namespace HandlerError
