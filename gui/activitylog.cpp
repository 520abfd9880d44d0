#include "gui/activitylog.h"

#include "common/escaping.h"

#include <algorithm>

namespace {

// Drops up to count entries of the list, the oldest first (record data only,
// with chunksOnly), telling dropped of each, and lowers count by as many.
template <typename Entries, typename Dropped>
void dropOldest(Entries &entries, qsizetype &count, bool chunksOnly, const Dropped &dropped)
{
    const auto firstKept = std::remove_if(entries.begin(), entries.end(), [&](const auto &entry) {
        if (count == 0 || (chunksOnly && entry.kind != ActivityKind::Chunk))
            return false;
        --count;
        dropped(entry);
        return true;
    });
    entries.erase(firstKept, entries.end());
}

} // namespace

ActivityLog::ActivityLog(QObject *parent)
    : QAbstractListModel(parent)
    // Its pages take memory only once written.
    , m_pool(Capacity * ShownEntryBytes, Qt::Uninitialized)
{
    m_entries.reserve(Capacity);
    m_freeSlots.reserve(Capacity);
    for (int slot = Capacity - 1; slot >= 0; --slot)
        m_freeSlots.append(slot);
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
    const int first = int(m_entries.size());
    if (excess > 0) {
        beginResetModel();
        drop(excess);
    } else {
        beginInsertRows({}, first, first + int(m_pending.size()) - 1);
    }
    for (const Pending &pending : std::as_const(m_pending)) {
        const int headSize = int(pending.head.size());
        if (headSize <= ShortEntryBytes) {
            m_entries.append({ pending.head, -1, headSize, pending.size, pending.kind });
            continue;
        }
        const int slot = m_freeSlots.takeLast();
        std::copy(pending.head.cbegin(), pending.head.cend(),
            m_pool.data() + qsizetype(slot) * ShownEntryBytes);
        m_entries.append({ {}, slot, headSize, pending.size, pending.kind });
    }
    m_pending.clear();
    if (excess > 0)
        endResetModel();
    else
        endInsertRows();
}

// Room for the batch, made before it comes in so that the pool never holds
// more than Capacity: the oldest record data goes first, kept or in the batch,
// then the oldest of the rest. The slots of the entries kept are free again.
void ActivityLog::drop(qsizetype count)
{
    const auto freeSlot = [this](const Entry &entry) {
        if (entry.slot >= 0)
            m_freeSlots.append(entry.slot);
    };
    const auto nothingHeld = [](const Pending &) {};
    for (const bool chunksOnly : { true, false }) {
        dropOldest(m_entries, count, chunksOnly, freeSlot);
        dropOldest(m_pending, count, chunksOnly, nothingHeld);
    }
}

QByteArrayView ActivityLog::head(const Entry &entry) const
{
    if (entry.slot < 0)
        return entry.shortHead;
    return QByteArrayView(
        m_pool.constData() + qsizetype(entry.slot) * ShownEntryBytes, entry.headSize);
}

int ActivityLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QString ActivityLog::text(int row) const
{
    const Entry &entry = m_entries.at(row);
    QString shown = QString::fromLatin1(escapeBytes(head(entry)));
    if (entry.size > entry.headSize)
        shown += QString::fromUtf8(cutEntryMark(entry.size));
    return shown;
}

QVariant ActivityLog::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_entries.size())
        return {};
    return text(index.row());
}
