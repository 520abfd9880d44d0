#pragma once

#include "settings/settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the incoming-data handler and the export sender need from the server
// around them. The transfer server provides it over its socket; tests and the
// fuzzer provide it in memory.
class HandlerHost
{
public:
    virtual ~HandlerHost() = default;

    // Queues bytes for the client without waiting. False when no client is
    // connected, so nothing was queued (its disconnection is logged anyway).
    virtual bool send(QByteArrayView bytes) = 0;
    // Whether more can be queued now without holding too much in memory. An
    // export waits while this is false and goes on when the host resumes it.
    virtual bool hasRoom() const { return true; }
    virtual void addActivity(const QByteArray &entry) = 0;
    virtual void setCaption(const QByteArray &caption) = 0;
    // Shows "Errore : number - description". A front end may wait here until
    // the user has read it; false means the program is ending meanwhile and
    // the handler must stop at once.
    virtual bool reportError(int number, const QByteArray &description) = 0;
    // Presses "Listen": drops the client and listens again.
    virtual void pressListen() = 0;
    virtual const Settings &params() const = 0;
    // The program directory, which holds the received-data file.
    virtual QString programDir() const = 0;
};

// The caption of the transfer window when no export is running.
inline constexpr QByteArrayView TransferCaption = "Quordel - File(s) Transfer";

// A failed step: the number shown after "Errore : " and what went wrong.
struct Failure
{
    int number = 0;
    QByteArray description;
};

// The numbers shown after "Errore : ".
namespace HandlerError {
enum Number {
    ExportNotOpened = 1,
    ExportEmpty = 2,
    ExportNotRead = 3,
    ReceivedNotCreated = 5,
    ReceivedNotWritten = 6,
    ReceivedNotRead = 7,
    ImportNotWritten = 8,
};
} // namespace HandlerError
