/*
 * Finds the files of one directory whose names carry a date, sorted oldest first. It then either
 * deletes the oldest of them beyond a kept minimum or reports the newest date.
 */
#include "core/datedfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace DatedFiles {

namespace {

// The dated files of the directory, oldest first (by date, then by name).
std::vector<std::pair<QDate, QString>> datedFiles(
    const QDir &directory, const QRegularExpression &name, const QString &dateFormat)
{
    std::vector<std::pair<QDate, QString>> files;
    for (const QString &file : directory.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        const QDate day
            = match.hasMatch() ? QDate::fromString(match.captured(1), dateFormat) : QDate();
        if (day.isValid())
            files.emplace_back(day, file);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int removeOlderThan(const QString &dir, const QRegularExpression &name, const QString &dateFormat,
    const QDate &oldestKept, int keptAlways)
{
    const QDir directory(dir);
    const auto files = datedFiles(directory, name, dateFormat);
    // With 5 dated files and keptAlways 2, only the first 3 may go. With keptAlways at or above
    // the count, none may go.
    const auto removable = files.size() > size_t(keptAlways) ? files.size() - keptAlways : 0;
    int removed = 0;
    // The list is sorted, so the first file dated on or after oldestKept ends the loop. A removal
    // that fails is not counted.
    for (size_t i = 0; i < removable && files[i].first < oldestKept; ++i)
        removed += QFile::remove(directory.filePath(files[i].second)) ? 1 : 0;
    return removed;
}

QDate newestDate(const QString &dir, const QRegularExpression &name, const QString &dateFormat)
{
    const auto files = datedFiles(QDir(dir), name, dateFormat);
    return files.empty() ? QDate() : files.back().first;
}

} // namespace DatedFiles
