#pragma once

#include <QTcpServer>

// The listening socket. It hands each accepted connection on as a bare
// descriptor, so that the server can keep the two directions of the
// connection apart (see ClientConnection), where QTcpServer would wrap it in
// a QTcpSocket.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

signals:
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit accepted(descriptor); }
};
