/*
 * Builds the transfer window from fixed rectangles in twips, connects its buttons and address box
 * to the TransferServer, and connects the server's activity, caption and error signals back to the
 * window. The constructor only lays out and connects. startUp() must follow to start the server,
 * fill the boxes and create the settings window, so settingsWindow() is null until then. Activity
 * entries go into the window's own log, which the list view shows.
 */
#include "server/transferwindow.h"

#include "app/windowstyle.h"
#include "server/activityview.h"
#include "server/handlerhost.h"
#include "server/transferserver.h"
#include "settings/settingswindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

using namespace WindowStyle;

namespace {

// The client area and the controls' places, in twips.
constexpr int ClientWidth = 4755;
constexpr int ClientHeight = 5880;

} // namespace

Form2::Form2(TransferServer &server, QWidget *parent)
    : QWidget(parent)
    , m_server(server)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(text(server.caption()));
    setWindowIcon(WindowStyle::icon());
    // At 96 DPI, where 15 twips make one pixel, the client area is 317 by 392 pixels.
    resize(WindowStyle::twips(ClientWidth), WindowStyle::twips(ClientHeight));

    // Each caption stands 240 twips above its 375-twip box, as with 360 and 120 here.
    label(this, "Label4", "IP Server Address", twipsRect(120, 120, 1695, 255));
    m_text1 = textBox(this, "Text1", twipsRect(120, 360, 4455, 375));
    label(this, "Label5", "IP Server Name", twipsRect(120, 840, 1695, 255));
    m_text2 = textBox(this, "Text2", twipsRect(120, 1080, 3495, 375));
    label(this, "Local", "Local Port", twipsRect(3720, 840, 855, 255));
    m_text3 = textBox(this, "Text3", twipsRect(3720, 1080, 855, 375));
    m_listen = button(this, "Command1", "Listen", twipsRect(120, 1560, 1695, 375));
    horizontalLine(this, "Line4", 120, 4560, 2040);
    // The view shows m_log, the model the window owns, so every appended entry appears in the
    // list.
    m_list = new ActivityView(m_log, this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setGeometry(twipsRect(120, 2160, 4455, 2985));
    horizontalLine(this, "Line2", 120, 4560, 5280);
    auto *fineButton = button(this, "Command3", "Fine", twipsRect(120, 5400, 1575, 375));
    auto *settingsButton = button(this, "Command4", "Parametri", twipsRect(3000, 5400, 1575, 375));

    // setTabOrder links one pair at a time, so these calls chain Listen, the three boxes, Fine,
    // the list and Parametri in that order.
    setTabOrder(m_listen, m_text1);
    setTabOrder(m_text1, m_text2);
    setTabOrder(m_text2, m_text3);
    setTabOrder(m_text3, fineButton);
    setTabOrder(fineButton, m_list);
    setTabOrder(m_list, settingsButton);

    // Listen reads the address back from Text1 for its entry.
    connect(m_text1, &QLineEdit::textEdited, this,
        [this](const QString &edited) { m_server.setAddressText(WindowStyle::bytes(edited)); });
    connect(m_listen, &QPushButton::clicked, &m_server, &TransferServer::listen);
    connect(fineButton, &QPushButton::clicked, this, &Form2::fine);
    connect(settingsButton, &QPushButton::clicked, this, &Form2::openSettings);

    connect(&m_server, &TransferServer::activityAdded, this, &Form2::addEntry);
    connect(&m_server, &TransferServer::captionChanged, this,
        [this](const QByteArray &caption) { setWindowTitle(text(caption)); });
    connect(&m_server, &TransferServer::errorReported, this, &Form2::showError);
}

void Form2::startUp()
{
    WindowStyle::centreOnScreen(this);
    m_server.start();
    m_text1->setText(text(m_server.addressText()));
    m_text2->setText(text(m_server.hostName()));
    // The settings window is parented to this window and gets its values only after start() has
    // loaded them.
    m_form3 = new Form3(m_server.programDir(), this);
    m_form3->load(m_server.params());
    connect(m_form3, &Form3::saved, &m_server, &TransferServer::applyParams);
    m_text3->setText(text(m_server.params()[Param07]));
}

void Form2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus goes to Listen only at the first show; later shows leave the focus where the user left
    // it.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_listen->setFocus();
    }
}

void Form2::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open whatever closes it from outside; only fine() ends
    // the program.
    event->ignore();
}

void Form2::addEntry(const QByteArray &entry)
{
    m_log.append(entry);
    // Selecting the last row keeps the newest entry in view. Once the log is full, the oldest
    // entry is dropped and the last row index stays the same.
    m_list->setCurrentRow(m_log.rowCount() - 1);
}

// The handler that reported the error waits here until OK; the server queues
// whatever the client sends meanwhile.
void Form2::showError(const QByteArray &message)
{
    // showMessage() runs the box modally and returns only after OK is pressed.
    WindowStyle::showMessage(this, text(message), true);
}

void Form2::fine()
{
    // The server stops before the signal, so receivers of exitRequested find it already closed.
    m_server.stop();
    emit exitRequested();
}

void Form2::openSettings()
{
    // Modal to the user, not to the program: show() returns at once, so the
    // server keeps serving while the settings window is open.
    m_form3->show();
}
