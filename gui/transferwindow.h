#pragma once

#include "gui/activitylog.h"
#include "gui/formwindow.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

class ActivityView;
class QLineEdit;
class QPushButton;
class SettingsStore;
class SettingsWindow;
class StatusLine;
class TransferServer;

// Form2, the transfer window: the local address, host name and port, the
// "Listen" button, the activity list, "Fine", "Parametri" and the status line.
// It shows the server and presses its buttons; the server itself lives in
// TransferServer. Closing it from its title bar is refused: only "Fine" ends
// the program, and it asks first while a client is connected.
class TransferWindow : public FormWindow
{
    Q_OBJECT
public:
    TransferWindow(TransferServer &server, SettingsStore &store, QWidget *parent = nullptr);

    // Start-up: centres the window, starts the server (which loads the
    // settings and listens) and fills the text boxes and the settings window.
    void startUp();
    SettingsWindow *settingsWindow() const { return m_settingsWindow; }
    const ActivityLog &activityLog() const { return m_log; }

signals:
    // "Fine" was pressed: the server is already closed; the program ends.
    // The server has stopped; workEnded as TransferServer::stop() says.
    void exitRequested(bool workEnded);

protected:
    void closeRefused() override;

private:
    void addEntry(const QByteArray &entry, ActivityKind kind = ActivityKind::Status);
    void showError(const QByteArray &message);
    void followTheWindow();
    void countLinesSent(qint64 linesSent);
    void showLinesSent();
    void showPort();
    void fine();
    void openSettings();

    TransferServer &m_server;
    SettingsStore &m_store;
    ActivityLog m_log;
    QLineEdit *m_address;
    QLineEdit *m_hostName;
    QLineEdit *m_port;
    QPushButton *m_listen;
    ActivityView *m_list;
    StatusLine *m_status;
    SettingsWindow *m_settingsWindow = nullptr;
    QPointer<QMessageBox> m_errorBox; // the one error box open, if any
    // The caption's count of an export's lines, set at most every FlushMs.
    QTimer m_caption;
    qint64 m_linesSent = -1; // none while no export runs
    qint64 m_linesShown = -1;
};
