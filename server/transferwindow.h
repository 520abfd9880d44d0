#pragma once

#include "server/activitylog.h"

#include <QWidget>

class Form3;
class QLineEdit;
class ActivityView;
class QPushButton;
class TransferServer;

// Form2, the transfer window: the local address, host name and port, the
// "Listen" button, the activity list, "Fine" and "Parametri". It shows the
// server and presses its buttons; the server itself lives in TransferServer.
// Closing it from its title bar is refused: only "Fine" ends the program.
class Form2 : public QWidget
{
    Q_OBJECT
public:
    explicit Form2(TransferServer &server, QWidget *parent = nullptr);

    // Start-up: centres the window, starts the server (which loads the
    // settings and listens) and fills the text boxes and the settings window.
    void startUp();
    Form3 *settingsWindow() const { return m_form3; }
    const ActivityLog &activityLog() const { return m_log; }

signals:
    // "Fine" was pressed: the server is already closed; the program ends.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void addEntry(const QByteArray &entry);
    void showError(const QByteArray &message);
    void fine();
    void openSettings();

    TransferServer &m_server;
    ActivityLog m_log;
    QLineEdit *m_text1;
    QLineEdit *m_text2;
    QLineEdit *m_text3;
    QPushButton *m_listen;
    ActivityView *m_list;
    Form3 *m_form3 = nullptr;
    bool m_shownOnce = false;
};
