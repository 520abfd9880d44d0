#include "gui/activitylog.h"

#include "common/escaping.h"

void ActivityLog::append(const QByteArray &entry)
{
    if (m_entries.size() >= Capacity) {
        beginRemoveRows({}, 0, 0);
        m_entries.removeFirst();
        endRemoveRows();
    }
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append({ entry.left(ShownEntryBytes), entry.size() });
    endInsertRows();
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
