#include "gui/activitylog.h"

#include "common/escaping.h"

#include <algorithm>

ActivityLog::ActivityLog(QObject *parent)
    : QAbstractListModel(parent)
{
    m_batch.setSingleShot(true);
    m_batch.setInterval(FlushMs);
    connect(&m_batch, &QTimer::timeout, this, [this] {
        if (m_pending.isEmpty())
            return;
        flush();
        m_batch.start(); // still busy: the next batch gathers
    });
}

void ActivityLog::append(const QByteArray &entry, ActivityKind kind)
{
    m_pending.append({ entry.left(ShownEntryBytes), entry.size(), kind });
    if (m_batch.isActive())
        return;
    flush();
    m_batch.start();
}

void ActivityLog::flush()
{
    if (m_pending.isEmpty())
        return;
    const qsizetype excess = m_entries.size() + m_pending.size() - Capacity;
    if (excess <= 0) {
        const int first = int(m_entries.size());
        beginInsertRows({}, first, first + int(m_pending.size()) - 1);
        m_entries.append(std::move(m_pending));
        m_pending = {};
        endInsertRows();
        return;
    }
    beginResetModel();
    m_entries.append(std::move(m_pending));
    m_pending = {};
    drop(excess);
    endResetModel();
}

// The oldest record data goes first, then the oldest of the rest.
void ActivityLog::drop(qsizetype count)
{
    const auto firstKept = std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        if (count == 0 || e.kind != ActivityKind::Chunk)
            return false;
        --count;
        return true;
    });
    m_entries.erase(firstKept, m_entries.end());
    m_entries.remove(0, count);
}

int ActivityLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QString ActivityLog::text(int row) const
{
    const Entry &entry = m_entries.at(row);
    QString shown = QString::fromLatin1(escapeBytes(entry.head));
    if (entry.size > entry.head.size())
        shown += QString::fromUtf8(cutEntryMark(entry.size));
    return shown;
}

QVariant ActivityLog::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_entries.size())
        return {};
    return text(index.row());
}
