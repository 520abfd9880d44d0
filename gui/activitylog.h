#pragma once

#include "core/activitykind.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QTimer>

// The activity list as the windows show it: entries appended in order, at
// most Capacity of them. Each entry is shown on one line, with line breaks
// and other control bytes made visible. Of a long entry (a large upload) only
// the first ShownEntryBytes are kept, so the list cannot fill the memory.
//
// An upload of many small chunks makes an entry each: they reach the list in
// batches, at most one every FlushMs (the first of a quiet spell at once), so
// that the window costs the server no more than a line of text each. When the
// list is full, record data goes first: errors and summaries stay longer.
//
// What is kept of a long entry lives in one pool of Capacity slots of
// ShownEntryBytes, allocated once and filled as entries come: a full list
// costs that and no more, however the entries came and went. A short one,
// such as a record sent alone, is kept on its own.
class ActivityLog : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int Capacity = 32768;
    static constexpr int FlushMs = 50;

    explicit ActivityLog(QObject *parent = nullptr);

    void append(const QByteArray &entry, ActivityKind kind = ActivityKind::Status);
    // Shows at once what waits for the next batch.
    void flush();

    // The text shown for an entry, and what it is.
    QString text(int row) const;
    ActivityKind kind(int row) const { return m_entries.at(row).kind; }
    // An error or an entry that means the server cannot do part of its job.
    bool isProblem(int row) const { return kind(row) == ActivityKind::Problem; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // The longest entry kept on its own rather than in a slot.
    static constexpr qsizetype ShortEntryBytes = 128;
    struct Entry
    {
        QByteArray shortHead; // a short entry whole
        int slot;             // in the pool, -1 for a short entry
        int headSize;         // the bytes kept, ShownEntryBytes at most
        qsizetype size;       // of the whole entry
        ActivityKind kind;
    };
    struct Pending
    {
        QByteArray head;
        qsizetype size;
        ActivityKind kind;
    };
    void drop(qsizetype count);
    QByteArrayView head(const Entry &entry) const;

    QList<Entry> m_entries;
    QList<Pending> m_pending; // for the next batch
    QByteArray m_pool;        // Capacity slots of ShownEntryBytes
    QList<int> m_freeSlots;
    QTimer m_batch; // running while a batch gathers
};
