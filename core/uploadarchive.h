#pragma once

#include <QDateTime>
#include <QString>

// archive/quordel-YYYYMMDD-HHMMSS.txt in the program directory: a copy of each
// import file as it was made from an upload, named by the local time it was
// made ("-2", "-3" ... before ".txt" when the name is taken). Copies whose
// date in the name is more than the days kept old are removed; no other file
// there is ever touched.
class UploadArchive
{
public:
    static constexpr char DirName[] = "archive";

    explicit UploadArchive(const QString &programDir);

    // 0 turns the archive off and leaves the copies there alone.
    void setDays(int days) { m_days = days; }
    bool enabled() const { return m_days > 0; }

    // A free name for a copy made now, with its directory made; empty, with
    // the reason in *error, when the directory cannot be made.
    QString newPath(const QDateTime &now, QString *error) const;
    // The name as entries show it: archive/NAME.
    static QString shownName(const QString &path);
    void prune(const QDateTime &now) const;

private:
    const QString m_dir;
    int m_days = 0;
};
