#pragma once

#include "app/outputstream.h"

#include <QObject>

class TransferServer;

// Shows the server without windows: each activity entry on standard output
// and each error on standard error ("quordel: dd/mm/yyyy hh:mm ..."), one
// escaped line each, written without ever holding the server up.
class HeadlessPresenter : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessPresenter(TransferServer &server, QObject *parent = nullptr);

    // A line for standard error from around the server (a settings problem).
    void printError(const QByteArray &line) { m_errors.writeLine(line); }

private:
    // An error or an entry that means the server cannot do its job, behind
    // the program's name.
    void printStamped(const QByteArray &stampedLine);

    OutputStream m_entries;
    OutputStream m_errors;
};
