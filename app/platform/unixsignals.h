#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM, SIGHUP and SIGUSR1 into Qt signals delivered on the
// event loop: the handler only writes the signal's number to a socket pair,
// and everything else happens in ordinary code. SIGPIPE is ignored: a reader
// of standard output that goes away is no reason to end; so is SIGUSR2, which
// would otherwise end the server.
class UnixSignals : public QObject
{
    Q_OBJECT
public:
    enum class Hangup { Reload, Ignore };

    explicit UnixSignals(Hangup hangup, QObject *parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminationRequested();
    void reloadRequested();
    // SIGUSR1, as log rotation tools send it.
    void logReopenRequested();

private:
    static void handle(int signal);
    static int s_fds[2];
    QSocketNotifier *m_notifier = nullptr;
};
