#pragma once

#include "core/failure.h"
#include "core/programfiles.h"

#include <QDateTime>
#include <QString>

#include <functional>

// archive/quordel-YYYYMMDD-HHMMSS.txt in the program directory: a copy of each
// acknowledged upload's import file, named by the local time of its "OK".
// Later copies of the same second carry a number, _02, _03 ... _99, then
// _99_100 ..., so that the names sort in the order of the uploads ("_" sorts
// after "."). Copies whose date is more than the days kept old are removed,
// but never the newest KeptAlways of them, so that a clock gone wrong cannot
// empty the archive; no other file there is ever touched.
class UploadArchive
{
public:
    static constexpr int KeptAlways = 30;

    explicit UploadArchive(const ProgramFiles &files);

    // 0 turns the archive off and leaves the copies there alone.
    void setDays(int days) { m_days = days; }
    bool enabled() const { return m_days > 0; }

    // The name (without ".txt") for a copy of an upload acknowledged now that
    // no copy has and that taken() does not claim either.
    QString newName(const QDateTime &now, const std::function<bool(const QString &)> &taken) const;
    QString path(const QString &name) const;
    bool has(const QString &name) const;
    // Writes the conversion of the received data as the copy of that name,
    // synced with its directory.
    bool write(const QString &receivedPath, const QString &name, Failure *failure) const;
    // The name as entries show it: archive/NAME.txt.
    static QByteArray shownName(const QString &name);

    // Removes what is older than the days kept; the number removed.
    int prune(const QDate &today) const;
    // The date of the newest copy; invalid when there is none.
    QDate newestDate() const;

private:
    const QString m_dir;
    int m_days = 0;
};
