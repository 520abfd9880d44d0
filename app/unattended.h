#pragma once

#include "core/logfile.h"
#include "core/servicesettings.h"
#include "core/uploadcommand.h"

#include <QObject>

class TransferServer;

// What runs beside the server when it is left alone, in both front ends: the
// log file of every entry and error, and the on-upload command.
class Unattended : public QObject
{
    Q_OBJECT
public:
    Unattended(TransferServer &server, const ProgramFiles &files, QObject *parent = nullptr);

    // Puts its settings to use (at start, and again at each reload); the
    // server takes its own.
    void apply(const ServiceSettings &settings);
    // SIGUSR1: the log file is opened again (after a rotation tool moved it).
    void reopenLog() { m_log.reopen(); }

private:
    LogFile m_log;
    UploadCommand m_command;
};
