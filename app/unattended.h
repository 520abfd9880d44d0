#pragma once

#include "core/log/logfile.h"
#include "core/settings/servicesettings.h"

#include <QObject>

class SettingsStore;
class TransferServer;

// What runs beside the server when it is left alone, in both front ends: the
// log file of every entry and error.
class Unattended : public QObject
{
    Q_OBJECT
public:
    // Follows the store's settings from now on, as the server follows its own.
    Unattended(TransferServer &server, SettingsStore &store, QObject *parent = nullptr);

    // SIGUSR1: the log file is opened again (after a rotation tool moved it).
    void reopenLog() { m_log.reopen(); }

private:
    void apply(const ServiceSettings &settings);

    LogFile m_log;
};
