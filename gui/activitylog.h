#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>

// The activity list as the windows show it: entries appended in order, the
// oldest dropped once it holds Capacity entries. Each entry is shown on one
// line, with line breaks and other control bytes made visible. Of a long entry
// (a large upload) only the first ShownEntryBytes are kept, so the list cannot fill
// the memory.
class ActivityLog : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int Capacity = 32768;

    using QAbstractListModel::QAbstractListModel;

    void append(const QByteArray &entry);
    // The text shown for an entry.
    QString text(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Entry
    {
        QByteArray head; // the first ShownEntryBytes bytes at most
        qsizetype size;  // of the whole entry
    };
    QList<Entry> m_entries;
};
