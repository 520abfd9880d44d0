#pragma once

#include <QLabel>

#include <optional>

class TransferServer;

// The line under the transfer window that says what the server does now: the
// port it listens on, the clients it serves and those that wait, or why it
// listens on nothing; and the program directory, so that two instances on one
// desktop can be told apart. It follows the server's signals. A text wider
// than the line is drawn cut in the middle, whole in its tooltip.
class StatusLine : public QLabel
{
    Q_OBJECT
public:
    StatusLine(TransferServer &server, const QString &programDir, QWidget *parent = nullptr);

    // Composes the text again from the server as it is now.
    void refresh();

    // The line takes the width its window gives it: only its height is needed.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString serverText() const;
    QString clientsText() const;
    void showTipWhenCut();

    TransferServer &m_server;
    const QString m_programDir;
    // Why the last Listen failed, until one works.
    QString m_failure;
    std::optional<qint32> m_failedPort; // a Listen on it failed, for m_failure
};
