#pragma once

#include <QObject>

class TransferServer;

// Shows the server without windows: each activity entry on standard output
// and each error on standard error, one escaped line each, flushed at once.
class HeadlessPresenter : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessPresenter(TransferServer &server, QObject *parent = nullptr);
};
