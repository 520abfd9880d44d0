#pragma once

#include "core/net/addressfilter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The settings for running unattended: the optional INI file quordel.ini
// (keys at top level) and the command-line options of the same names, which
// beat the file. parm01.txt, which the settings window edits, is apart.
struct ServiceSettings
{
    int archiveDays = 30;     // archive copies older than this go; 0: no archive
    int logDays = 30;         // log files older than this go; 0: no log file
    int logMaxMb = 64;        // a day's log file at most; 0: no ceiling
    int logMinFreeMb = 64;    // nothing is logged with less free space; 0: no floor
    QStringList onUpload;     // program and arguments run after each import; empty: none
    int onUploadTimeout = 60; // seconds before a running command is ended
    int idleTimeout = 0;      // seconds a client may stay silent; 0: for ever
    AddressFilter allow;      // the addresses let in; by default every one
    int deadPeerTimeout = 60; // seconds before a silent, unanswering host counts as gone
    int maxClients = 1;       // clients served at the same time
    int waitingClients = 8;   // clients that may wait while others are served
    int maxWait = 300;        // seconds a client may wait for its turn

    struct Key
    {
        QString name;      // in the file and as an option: "archive-days"
        QString valueName; // in the help: "DAYS"
        QString help;      // what it does, with its default
    };
    // The keys, in the order the README and --help give them.
    static const QList<Key> &keyHelp();
    static bool isKey(const QString &name);
    // Sets the value of one key, read as written. Returns why it is bad (and
    // leaves the setting as it was), or nothing.
    std::optional<QString> set(const QString &key, const QString &value);
    // The setting of one key from another set of settings.
    void copy(const QString &key, const ServiceSettings &from);
};

// One reading of the INI file and the command line.
struct ServiceSettingsReading
{
    ServiceSettings settings;
    // Every bad value or line, one sentence each, naming the file and line.
    QStringList problems;
    // A problem whose fallback would let in more than the file asks: the
    // program must not start (or must keep its running value).
    bool refused = false;
};

namespace ServiceSettingsFile {

// Reads the file (a missing one is empty) and then the command line's values,
// which must be good already. A bad value in the file leaves the fallback's:
// the defaults at start, the running values at a reload. The on-upload command
// is only taken from a file that nobody but root or the server's own user
// may write. The allow list fails closed: a file that cannot be read or is not
// UTF-8 text, and an allow line not taken as written (a bad or empty value, a
// key in another case, a line under a section or without "="), make the
// reading refused and keep the fallback's list.
ServiceSettingsReading read(const QString &path,
    const QList<std::pair<QString, QString>> &commandLine, const ServiceSettings &fallback);

} // namespace ServiceSettingsFile
