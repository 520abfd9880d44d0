/*
 * Shows on one line the server's state and the program directory, composed anew by refresh from
 * the server's getters and from the last listen failure kept in m_failure and m_failedPort. The
 * listening signal clears that failure, listenFailed sets it, and clientsChanged recomposes the
 * text. Each refresh also sets or clears the tooltip. The label asks for no width and draws its
 * text cut in the middle, so a long path does not widen the window.
 */
#include "gui/statusline.h"

#include "core/server/transferserver.h"

#include <QPainter>
#include <QStyle>

namespace {

// The system's reason, without what the entry adds about the ports.
QString portFailure(qint32 port, const QString &reason)
{
    // Keeps the reason only up to its first " (port "; a reason without it stays whole.
    return QStringLiteral("cannot listen on port %1: %2; trying again every %3 s")
        .arg(port)
        .arg(reason.section(QStringLiteral(" (port "), 0, 0))
        .arg(TransferServer::RetrySeconds);
}

QString capitalized(QString text)
{
    // Only the first character is raised; empty text comes back as it is.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

StatusLine::StatusLine(TransferServer &server, const QString &programDir, QWidget *parent)
    : QLabel(parent)
    , m_server(server)
    , m_programDir(programDir)
{
    setObjectName(QStringLiteral("StatusLine"));
    connect(&server, &TransferServer::listening, this, [this] {
        m_failure.clear();
        m_failedPort.reset();
        refresh();
    });
    connect(&server, &TransferServer::listenFailed, this,
        [this](std::optional<qint32> port, const QByteArray &reason) {
            m_failedPort = port;
            // With a port, the reason is decoded in the local 8-bit encoding and later wrapped in
            // the retry sentence; without one, it is shown as it stands after the prefix.
            m_failure = port ? QString::fromLocal8Bit(reason)
                             : QStringLiteral("Not listening: ") + QString::fromLatin1(reason);
            refresh();
        });
    connect(&server, &TransferServer::clientsChanged, this, &StatusLine::refresh);
    refresh();
}

void StatusLine::refresh()
{
    setText(serverText() + QStringLiteral(" - ") + m_programDir);
    showTipWhenCut();
}

QString StatusLine::serverText() const
{
    const bool listening = m_server.isListening();
    // Neither listening nor serving: the failure alone, as the capitalized retry sentence when a
    // port failed, else the kept text or plain "Not listening".
    if (!listening && m_server.servedClients() == 0) {
        if (m_failedPort)
            return capitalized(portFailure(*m_failedPort, m_failure));
        return m_failure.isEmpty() ? QStringLiteral("Not listening") : m_failure;
    }
    QString text = clientsText();
    // A port moved to that is busy: the old one still takes clients.
    if (m_failedPort)
        text += QStringLiteral("; ") + portFailure(*m_failedPort, m_failure);
    return text;
}

QString StatusLine::clientsText() const
{
    const QString port = QString::number(m_server.localPort());
    const QList<QByteArray> served = m_server.servedAddresses();
    QString text;
    // Three wordings: no client, one client by address, or several with their count and
    // comma-joined addresses.
    if (served.isEmpty()) {
        text = QStringLiteral("Listening on port %1 at %2")
                   .arg(port, QString::fromLatin1(m_server.addressText()));
    } else if (served.size() == 1) {
        text = QStringLiteral("Serving %1 on port %2")
                   .arg(QString::fromLatin1(served.first()), port);
    } else {
        text = QStringLiteral("Serving %1 clients on port %2: %3")
                   .arg(QString::number(served.size()), port,
                       QString::fromLatin1(served.join(", ")));
    }
    // Waiting clients are added only when there are some.
    if (const qsizetype waiting = m_server.waitingClients(); waiting > 0)
        text += QStringLiteral("; %1 waiting").arg(waiting);
    return text;
}

QSize StatusLine::sizeHint() const
{
    // Width zero lets the window's layout set the width.
    return QSize(0, QLabel::sizeHint().height());
}

QSize StatusLine::minimumSizeHint() const
{
    // The same hint, so the line may also shrink to no width.
    return sizeHint();
}

void StatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    // Cutting the middle keeps the start, the server's state, and the end, the directory.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(
        &painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showTipWhenCut();
}

void StatusLine::showTipWhenCut()
{
    // Run on each refresh and each resize, so the tip follows both the text and the width.
    const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
    setToolTip(cut ? text() : QString());
}
