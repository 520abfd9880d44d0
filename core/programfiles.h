#pragma once

#include <QString>

// The files and folders the program keeps in its directory, named in this one
// place. Made once at start and handed to whatever uses them.
class ProgramFiles
{
public:
    // The names as entries show them, relative to the program directory.
    static constexpr char SettingsName[] = "parm01.txt";
    static constexpr char ServiceSettingsName[] = "quordel.ini";
    static constexpr char ReceivedName[] = "app_quordel.txt";
    static constexpr char IncompleteMarkName[] = "app_quordel.incomplete";
    static constexpr char LockName[] = "quordel.lock";
    static constexpr char PendingName[] = "pending";
    static constexpr char ArchiveName[] = "archive";
    static constexpr char LogName[] = "log";
    // The defaults of the import and export settings.
    static constexpr char ImportName[] = "quordel.txt";
    static constexpr char ExportName[] = "artwce.txt";

    explicit ProgramFiles(const QString &dir);

    QString dir() const { return m_dir; }
    // A file of the directory, joined with the platform's separator.
    QString file(const char *name) const;

    QString settings() const { return file(SettingsName); }
    QString serviceSettings() const { return file(ServiceSettingsName); }
    QString received() const { return file(ReceivedName); }
    QString incompleteMark() const { return file(IncompleteMarkName); }
    // When several clients are served at once, the received data of session
    // number N and its mark: app_quordel-N.txt, app_quordel-N.incomplete.
    QString sessionReceived(int session) const;
    QString sessionIncompleteMark(int session) const;
    QString lock() const { return file(LockName); }
    QString pendingDir() const { return file(PendingName); }
    QString archiveDir() const { return file(ArchiveName); }
    QString logDir() const { return file(LogName); }

private:
    QString m_dir;
};
