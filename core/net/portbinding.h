#pragma once

#include "core/net/connectionlistener.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

// The server's listening port. It is bound at start and stays bound for the
// whole run, so that no other program can take it. A move binds the new port
// before the old one closes; the connections the old port had taken are
// handed over on a later turn of the event loop, never from inside bind(). A
// port that cannot be bound is tried again every RetrySeconds, the old port
// still open meanwhile when there is one. It reports by signals and never
// calls its owner back.
//
//   Unbound --bind ok--> Bound --bind another, ok--> Bound (the old one closes)
//      |                   |
//   bind fails        bind another fails
//      v                   v
//   Retrying           Moving (old port open) --retry ok--> Bound
//      +--retry ok--> Bound            stop() from any state: Stopped
class PortBinding : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Unbound,  // nothing bound and nothing to try again
        Bound,    // listening on port()
        Retrying, // nothing bound; the port asked for is tried again
        Moving,   // listening on the old port; the new one is tried again
        Stopped,  // the program ends: nothing is bound again
    };
    static constexpr int RetrySeconds = 5;

    explicit PortBinding(QObject *parent = nullptr);
    ~PortBinding() override;

    State state() const { return m_state; }
    // Whether a port takes connections now.
    bool isListening() const { return m_state == State::Bound || m_state == State::Moving; }
    // The port listened on; while nothing is, the one last asked for.
    qint32 port() const { return m_port; }
    // Whether this port is the one being tried again.
    bool retrying(qint32 port) const;

    // Listens on PORT (0: the system chooses) in place of the port listened
    // on now. On failure the reason is returned, and the port is tried again
    // at each retryDue() that the owner answers with retry().
    [[nodiscard]] std::optional<QByteArray> bind(qint32 port);
    // Tries the port again: true when it is listened on now.
    [[nodiscard]] bool retry();
    // Keeps the port listened on now and gives up the one being tried.
    void stopRetrying();
    // Closes every listener; nothing is bound again.
    void stop();

signals:
    void accepted(qintptr descriptor);
    // Time to try the port again; the owner calls retry() when it may move.
    void retryDue();

private:
    std::optional<QByteArray> listenOn(qint32 port);
    void retire(std::unique_ptr<ConnectionListener> listener);
    void handOver();

    State m_state = State::Unbound;
    qint32 m_port = 0;
    qint32 m_retryPort = 0;
    std::unique_ptr<ConnectionListener> m_listener;
    // Connections an old port had taken, until their turn to be handed over.
    std::vector<qintptr> m_taken;
    QTimer m_retry;
};
