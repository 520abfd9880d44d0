#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>

// "dd/mm/yyyy hh:mm" of the current local time, always with "/" and ":".
QByteArray timeStamp();

// The activity list as the windows show it: entries appended in order, the
// oldest dropped once it holds Capacity entries. Each entry is kept as its
// bytes and shown on one line, with line breaks and other control bytes made
// visible.
class ActivityLog : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int Capacity = 32768;

    using QAbstractListModel::QAbstractListModel;

    void append(const QByteArray &entry);
    const QByteArray &entry(int row) const { return m_entries.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QByteArray> m_entries;
};
