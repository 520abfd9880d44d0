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
    struct Entry
    {
        QByteArray head; // the first ShownEntryBytes bytes at most
        qsizetype size;  // of the whole entry
        ActivityKind kind;
    };
    void drop(qsizetype count);

    QList<Entry> m_entries;
    QList<Entry> m_pending; // for the next batch
    QTimer m_batch;         // running while a batch gathers
};
