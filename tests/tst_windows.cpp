// The two windows on a real server, offscreen: start-up, the buttons, the
// settings save, the refusal to close, and the error box with the chunks that
// arrive while it is open.
#include "gui/windowstyle.h"
#include "tests/support/protocolclient.h"
#include "tests/support/testfiles.h"
#include "gui/activityview.h"
#include "core/transferserver.h"
#include "gui/transferwindow.h"
#include "core/settingsfile.h"
#include "gui/settingswindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {


template <typename Widget = QWidget>
Widget *child(QWidget *window, const char *name)
{
    return window->findChild<Widget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Presses OK on the next message box once it is open, and records its text.
// The box runs its own event loop, so this must be armed before it opens.
class BoxAnswerer
{
public:
    // While the box is open, during() runs inside its event loop.
    void arm(std::function<void()> during = {})
    {
        m_during = std::move(during);
        QTimer::singleShot(0, [this] { poll(); });
    }
    QStringList texts;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, [this] { poll(); });
            return;
        }
        texts.append(box->windowTitle() + QStringLiteral("|") + box->text());
        if (m_during)
            m_during();
        box->button(QMessageBox::Ok)->click();
    }
    std::function<void()> m_during;
};

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startUpFillsTheWindow();
    void controlsAtTheirPlaces();
    void clientServedWhileSettingsOpen();
    void saveWritesAndApplies();
    void failedSaveKeepsEverything();
    void closeRequestsRefused();
    void fineEnds();
    void errorBoxQueuesChunks();
    void longEntriesAreCut();
    void fullListDropsTheOldest();

private:
    void startUp();
    QString path(const char *name) const { return m_dir->filePath(QString::fromLatin1(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TransferServer> m_server;
    std::unique_ptr<TransferWindow> m_form2;
};

void TestWindows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QFile settings(path("parm01.txt"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("\r\n\r\n\r\n\r\n\r\n\r\n 0 \r\n");
}

void TestWindows::cleanup()
{
    m_form2.reset();
    m_server.reset();
}

void TestWindows::startUp()
{
    m_server = std::make_unique<TransferServer>(m_dir->path());
    m_form2 = std::make_unique<TransferWindow>(*m_server);
    m_form2->startUp();
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));
}

void TestWindows::startUpFillsTheWindow()
{
    m_server = std::make_unique<TransferServer>(m_dir->path());
    m_form2 = std::make_unique<TransferWindow>(*m_server);
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text1")->text(), QStringLiteral("Text1"));
    m_form2->startUp();
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));

    QCOMPARE(m_form2->windowTitle(), QStringLiteral("Quordel - File(s) Transfer"));
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text1")->text(),
        QString::fromLatin1(m_server->addressText()));
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text2")->text(),
        QString::fromLatin1(m_server->hostName()));
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text3")->text(), QStringLiteral("0"));
    QCOMPARE(m_form2->activityLog().rowCount(), 1);
    QVERIFY(m_form2->activityLog().text(0).endsWith(
        QStringLiteral(" Listen at %1 : %2")
            .arg(QString::fromLatin1(m_server->addressText()))
            .arg(m_server->localPort())));
    QCOMPARE(m_form2->focusWidget(), child(m_form2.get(), "Command1"));
    QVERIFY(!m_form2->windowIcon().isNull());

    // The settings window exists, hidden, with the fields loaded.
    SettingsWindow *form3 = m_form2->settingsWindow();
    QVERIFY(form3 && !form3->isVisible());
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QStringLiteral("0"));
    QCOMPARE(child<QLineEdit>(form3, "Text7")->text(),
        QDir::toNativeSeparators(path("quordel.txt")));
}

void TestWindows::controlsAtTheirPlaces()
{
    startUp();
    QCOMPARE(WindowStyle::twips(1440), qRound(m_form2->logicalDpiX() * 1.0));
    const auto at = [](QWidget *window, const char *name) { return child(window, name)->geometry(); };
    using WindowStyle::twipsRect;
    QCOMPARE(m_form2->size(), QSize(WindowStyle::twips(4755), WindowStyle::twips(5880)));
    QCOMPARE(at(m_form2.get(), "Command1"), twipsRect(120, 1560, 1695, 375));
    QCOMPARE(at(m_form2.get(), "List1"), twipsRect(120, 2160, 4455, 2985));
    QCOMPARE(at(m_form2.get(), "Command4"), twipsRect(3000, 5400, 1575, 375));
    QCOMPARE(child<QLabel>(m_form2.get(), "Local")->text(), QStringLiteral("Local Port"));
    SettingsWindow *form3 = m_form2->settingsWindow();
    QCOMPARE(at(form3, "Text3"), twipsRect(1080, 3360, 1695, 375));
    QCOMPARE(at(form3, "Command4"), twipsRect(3000, 5400, 1575, 375));
    QCOMPARE(child<QPushButton>(form3, "Command4")->text(), QStringLiteral("Salva Parametri"));

    // Resizing moves nothing.
    m_form2->resize(m_form2->size() * 2);
    QCOMPARE(at(m_form2.get(), "Command4"), twipsRect(3000, 5400, 1575, 375));
}

void TestWindows::clientServedWhileSettingsOpen()
{
    startUp();
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command4"), Qt::LeftButton);
    SettingsWindow *form3 = m_form2->settingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form3));
    QCOMPARE(form3->windowTitle(), QStringLiteral("Quordel - Settings"));
    QCOMPARE(QApplication::activeModalWidget(), form3);
    QCOMPARE(form3->focusWidget(), child(form3, "Text4"));

    ProtocolClient client;
    QVERIFY(client.connectTo(quint16(m_server->localPort())));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QCOMPARE(m_form2->activityLog().rowCount(), 3);

    // "Fine" hides it; it keeps what was typed, saved or not.
    child<QLineEdit>(form3, "Text2")->setText(QStringLiteral("4"));
    QTest::mouseClick(child<QPushButton>(form3, "Command3"), Qt::LeftButton);
    QVERIFY(!form3->isVisible());
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command4"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(form3, "Text2")->text(), QStringLiteral("4"));
}

void TestWindows::saveWritesAndApplies()
{
    startUp();
    SettingsWindow *form3 = m_form2->settingsWindow();
    child<QLineEdit>(form3, "Text6")->setText(QStringLiteral(" /x/export.txt "));
    child<QLineEdit>(form3, "Text7")->clear();
    child<QLineEdit>(form3, "Text5")->setText(QStringLiteral("   "));
    BoxAnswerer answerer;
    answerer.arm();
    QTest::mouseClick(child<QPushButton>(form3, "Command4"), Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList { QStringLiteral("Quordel|settings saved") });

    const QByteArray dir = QFile::encodeName(m_dir->path());
    const QByteArray expected = dir + "/quordel.txt\r\n /x/export.txt \r\n" + dir + "/input.scr\r\n"
        + dir + "/avvia.txt\r\n1\r\n9600,n,8,1\r\n2000\r\n";
    QCOMPARE(readFile(path("parm01.txt")), expected);
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QStringLiteral("2000"));
    QCOMPARE(m_server->settings()[Setting::ExportPath], QByteArray(" /x/export.txt "));
    QCOMPARE(m_server->settings()[Setting::LocalPort], QByteArray("2000"));
    // The transfer window goes on showing the port read at start-up.
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text3")->text(), QStringLiteral("0"));
}

void TestWindows::failedSaveKeepsEverything()
{
    startUp();
    const QByteArray before = readFile(path("parm01.txt"));
    const Settings paramsBefore = m_server->settings();
    // The file is moved aside and a directory takes its name: the new file
    // cannot be put in its place.
    SettingsWindow *form3 = m_form2->settingsWindow();
    QVERIFY(QFile::rename(path("parm01.txt"), path("parm01.keep")));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("parm01.txt")));
    child<QLineEdit>(form3, "Text5")->setText(QStringLiteral("2100"));
    BoxAnswerer answerer;
    answerer.arm();
    QTest::mouseClick(child<QPushButton>(form3, "Command4"), Qt::LeftButton);
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts[0].startsWith(QStringLiteral("Quordel|The settings could not be saved: ")),
        qPrintable(answerer.texts[0]));
    QCOMPARE(m_server->settings(), paramsBefore);
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QStringLiteral("2100"));
    QVERIFY(QFileInfo(path("parm01.txt")).isDir());
    QCOMPARE(readFile(path("parm01.keep")), before);
}

void TestWindows::closeRequestsRefused()
{
    startUp();
    SettingsWindow *form3 = m_form2->settingsWindow();
    form3->show();
    QVERIFY(!form3->close());
    QVERIFY(form3->isVisible());
    form3->hide();
    QVERIFY(!m_form2->close());
    QVERIFY(m_form2->isVisible());
    QCOMPARE(m_server->state(), TransferServer::State::Listening);
}

void TestWindows::fineEnds()
{
    startUp();
    ProtocolClient client;
    QVERIFY(client.connectTo(quint16(m_server->localPort())));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QSignalSpy exit(m_form2.get(), &TransferWindow::exitRequested);
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command3"), Qt::LeftButton);
    QCOMPARE(exit.count(), 1);
    QCOMPARE(m_server->state(), TransferServer::State::Closed);
    QVERIFY(client.waitForClosed());
}

// The handler waits in the error box; what the client sends meanwhile is
// handled after OK, in order, each chunk on its own.
void TestWindows::errorBoxQueuesChunks()
{
    startUp();
    ProtocolClient client;
    QVERIFY(client.connectTo(quint16(m_server->localPort())));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));

    const ActivityLog &log = m_form2->activityLog();
    int rowsWhileOpen = -1;
    BoxAnswerer answerer;
    answerer.arm([&] {
        for (const char *chunk : { "one\n", "two\n", "endfile:" }) {
            client.socket.write(chunk);
            QTest::qWait(100);
        }
        rowsWhileOpen = log.rowCount();
    });
    QVERIFY(client.send("startricfile:")); // there is no export file
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));

    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts[0].startsWith(QStringLiteral("Quordel|Errore : 1 - ")),
        qPrintable(answerer.texts[0]));
    QCOMPARE(rowsWhileOpen, 4);
    QCOMPARE(log.text(4), QStringLiteral("one\\n"));
    QCOMPARE(log.text(5), QStringLiteral("two\\n"));
    QCOMPARE(log.text(6), QStringLiteral("endfile:"));
    QCOMPARE(readFile(path("app_quordel.txt")), QByteArray("startricfile:\r\none\n\r\ntwo\n\r\n"));
    QCOMPARE(child<ActivityView>(m_form2.get(), "List1")->currentRow(), 6);
}

void TestWindows::longEntriesAreCut()
{
    ActivityLog log;
    log.append(QByteArray(ActivityLog::ShownBytes, 'a'));
    log.append(QByteArray(ActivityLog::ShownBytes, 'b') + "\r\n");
    QCOMPARE(log.text(0), QString(ActivityLog::ShownBytes, QLatin1Char('a')));
    QCOMPARE(log.text(1),
        QString(ActivityLog::ShownBytes, QLatin1Char('b')) + QStringLiteral(" \u2026 (1026 bytes)"));
    for (int i = 0; i < ActivityLog::Capacity; ++i)
        log.append(QByteArray::number(i));
    QCOMPARE(log.rowCount(), ActivityLog::Capacity);
    QCOMPARE(log.text(0), QStringLiteral("0"));
    QCOMPARE(log.text(ActivityLog::Capacity - 1), QString::number(ActivityLog::Capacity - 1));
}

void TestWindows::fullListDropsTheOldest()
{
    startUp();
    for (int i = 0; i < ActivityLog::Capacity + 1; ++i)
        emit m_server->activityAdded("entry " + QByteArray::number(i));
    const ActivityLog &log = m_form2->activityLog();
    QCOMPARE(log.rowCount(), ActivityLog::Capacity);
    QCOMPARE(log.text(0), QStringLiteral("entry 1")); // the Listen entry and entry 0 are gone
    QCOMPARE(log.text(ActivityLog::Capacity - 1), QStringLiteral("entry %1").arg(ActivityLog::Capacity));
    QCOMPARE(child<ActivityView>(m_form2.get(), "List1")->currentRow(), ActivityLog::Capacity - 1);
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
