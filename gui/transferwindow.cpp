#include "gui/transferwindow.h"

#include "common/timestamp.h"
#include "core/server/transferserver.h"
#include "core/settings/settingsstore.h"
#include "gui/activityview.h"
#include "gui/settingswindow.h"
#include "gui/statusline.h"
#include "gui/windowstyle.h"

#include <QLineEdit>
#include <QPushButton>

using namespace WindowStyle;

namespace {
const QString CloseTip = QStringLiteral("Use Fine to end Quordel");
// The status line is one caption high, under the buttons: the window is that
// much taller than the settings window.
constexpr int StatusTop = 5820;
constexpr int StatusHeight = 255;
constexpr int WindowHeight = FormWindow::ClientHeight + StatusHeight;
// The list, in twips: on a small screen it gives up all but a few rows.
constexpr QRect ListRect(120, 2160, 4455, 2985);
constexpr int ListShortest = 1000;
// The window's caption when no export is running; during one it counts the
// lines sent, and keeps the count once the export has stopped short.
const QString TransferCaption = QStringLiteral("Quordel - File(s) Transfer");
QString sentCaption(qint64 linesSent)
{
    return QStringLiteral("Record(s) inviati : %1").arg(linesSent);
}
QString endQuestion(qsizetype clients)
{
    const QString connected = clients == 1
        ? QStringLiteral("A client is connected.")
        : QStringLiteral("%1 clients are connected.").arg(clients);
    return connected + QStringLiteral(" End Quordel anyway?");
}
} // namespace

TransferWindow::TransferWindow(TransferServer &server, SettingsStore &store, QWidget *parent)
    : FormWindow("Form2", parent, {}, WindowHeight)
    , m_server(server)
    , m_store(store)
{
    setWindowTitle(TransferCaption);

    // Caption name, caption, box name, then left, top, caption width and box
    // width in twips; the rectangles that follow are left, top, width and
    // height in twips.
    m_address
        = captionedBox(this, { "Label4", "IP Server Address", "Text1", 120, 120, 1695, 4455 });
    m_hostName = captionedBox(this, { "Label5", "IP Server Name", "Text2", 120, 840, 1695, 3495 });
    m_port = captionedBox(this, { "Local", "Local Port", "Text3", 3720, 840, 975, 855 });
    m_listen = button(this, "Command1", "Listen", QRect(120, 1560, 1695, 375));
    horizontalLine(this, "Line4", 120, 4560, 2040);
    m_list = new ActivityView(m_log, this);
    m_list->setObjectName(QStringLiteral("List1"));
    placeInTwips(m_list, ListRect);
    horizontalLine(this, "Line2", 120, 4560, 5280);
    auto *fineButton = button(this, "Command3", "Fine", QRect(120, 5400, 1575, 375));
    auto *settingsButton = button(this, "Command4", "Parametri", QRect(3000, 5400, 1575, 375));
    setFineButton(fineButton, CloseTip);
    m_status = new StatusLine(server, store.files().dir(), this);
    placeInTwips(m_status, QRect(120, StatusTop, 4455, StatusHeight));

    followTheWindow();
    tabOrder({ m_listen, m_address, m_hostName, m_port, fineButton, m_list, settingsButton });
    setFirstFocus(m_listen);

    // Listen reads the address back from Text1 for its entry.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &edited) {
        m_server.setAddressText(bytes(edited));
        m_status->refresh();
    });
    connect(&m_server, &TransferServer::addressChanged, this, [this](const QByteArray &address) {
        m_address->setText(text(address));
        m_status->refresh();
    });
    connect(m_listen, &QPushButton::clicked, &m_server, &TransferServer::listen);
    connect(fineButton, &QPushButton::clicked, this, &TransferWindow::fine);
    connect(settingsButton, &QPushButton::clicked, this, &TransferWindow::openSettings);

    connect(&m_server, &TransferServer::activityAdded, this,
        [this](const Activity &activity) { addEntry(activity.entry(), activity.kind); });
    // The newest entry is the current one, once its batch is shown.
    const auto showNewest = [this] { m_list->setCurrentRow(m_log.rowCount() - 1); };
    connect(&m_log, &ActivityLog::rowsInserted, this, showNewest);
    connect(&m_log, &ActivityLog::modelReset, this, showNewest);
    // A caption set at every block sent would repaint the title bar
    // thousands of times a second: it follows at most every FlushMs.
    m_caption.setSingleShot(true);
    m_caption.setInterval(ActivityLog::FlushMs);
    connect(&m_caption, &QTimer::timeout, this, &TransferWindow::showLinesSent);
    connect(&m_server, &TransferServer::linesSentChanged, this, &TransferWindow::countLinesSent);
    connect(&m_server, &TransferServer::exportFinished, this, [this] {
        m_caption.stop();
        m_linesSent = m_linesShown = -1;
        setWindowTitle(TransferCaption);
    });
    connect(&m_server, &TransferServer::errorReported, this, &TransferWindow::showError);
    connect(&m_server, &TransferServer::listening, this, &TransferWindow::showPort);
    connect(&m_server, &TransferServer::listenFailed, this, &TransferWindow::showPort);
    // No port that could be listened on: nobody can reach the server until
    // one is saved, which the owner must see at once.
    connect(&m_server, &TransferServer::listenFailed, this,
        [this](std::optional<qint32> port, const QByteArray &reason) {
            if (!port && !m_errorBox)
                m_errorBox = openMessage(this, text("Not listening: " + reason), true);
        });
}

// Larger, the window gives the list the room; the port stays in the top right
// corner, the buttons and the status line at the bottom.
void TransferWindow::followTheWindow()
{
    const struct
    {
        const char *name;
        int follow;
    } follows[] = {
        { "Local", MovesRight },
        { "Text3", MovesRight },
        { "Line4", GrowsWide },
        { "List1", GrowsWide | GrowsTall },
        { "Line2", GrowsWide | MovesDown },
        { "Command3", MovesDown },
        { "Command4", MovesRight | MovesDown },
        { "StatusLine", GrowsWide | MovesDown },
    };
    for (const auto &[name, follow] : follows)
        setFollow(findChild<QWidget *>(QString::fromLatin1(name)), follow);
    setShrinkableHeight(ListRect.height() - ListShortest);
}

void TransferWindow::countLinesSent(qint64 linesSent)
{
    m_linesSent = linesSent;
    if (!m_caption.isActive())
        showLinesSent();
}

void TransferWindow::showLinesSent()
{
    if (m_linesSent < 0 || m_linesSent == m_linesShown)
        return;
    m_linesShown = m_linesSent;
    setWindowTitle(sentCaption(m_linesSent));
    m_caption.start();
}

void TransferWindow::startUp()
{
    centreOnScreen();
    m_server.start();
    m_address->setText(text(m_server.addressText()));
    m_hostName->setText(text(m_server.hostName()));
    m_settingsWindow = new SettingsWindow(m_store, this);
    m_settingsWindow->load(m_store.settings());
    showPort();
    m_status->refresh();
}

// The port clients reach now, whatever the setting says: the one the system
// chose, the old one while a new one cannot be bound, none while nothing is.
void TransferWindow::showPort()
{
    m_port->setText(m_server.isListening() ? QString::number(m_server.localPort()) : QString());
}

void TransferWindow::addEntry(const QByteArray &entry, ActivityKind kind)
{
    m_log.append(entry, kind);
}

// An error never holds the server: the box opens without waiting, the error
// stays in the list after OK, and errors that come while a box is open go to
// the list only, so that no pile of boxes stands between the user and Fine.
void TransferWindow::showError(const QByteArray &message)
{
    addEntry(timeStamp() + ' ' + message, ActivityKind::Problem);
    if (!m_errorBox)
        m_errorBox = openMessage(this, text(message), true);
}

// The tip stays in the list too, where it is seen after the tooltip has
// gone; like an error, it is the window's own and goes to no log.
void TransferWindow::closeRefused()
{
    FormWindow::closeRefused();
    addEntry(timeStamp() + ' ' + CloseTip.toLatin1());
}

// A client connected or waiting would be cut off in the middle of what it
// does: the user is asked first.
void TransferWindow::fine()
{
    const qsizetype clients = m_server.servedClients() + m_server.waitingClients();
    if (clients > 0 && !askYesNo(this, endQuestion(clients)))
        return;
    emit exitRequested(m_server.stop());
}

void TransferWindow::openSettings()
{
    // Modal to the user, not to the program: show() returns at once, so the
    // server keeps serving while the settings window is open.
    m_settingsWindow->show();
}
