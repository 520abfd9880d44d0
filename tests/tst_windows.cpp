// The two windows on a real server, offscreen: start-up, the layout at every
// font size, the keyboard, the buttons, the settings save, the refusal to
// close, the caption during an export, the error box with the chunks that
// arrive while it is open, and the activity list. One test runs the real
// program to end it while a box is open. CTest runs it at scale factors 1
// and 2.
#include "common/escaping.h"
#include "core/server/transferserver.h"
#include "core/settings/settingsfile.h"
#include "core/settings/settingsstore.h"
#include "gui/activityview.h"
#include "gui/settingswindow.h"
#include "gui/transferwindow.h"
#include "gui/windowstyle.h"
#include "tests/support/freeport.h"
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The transfer window's title, and its start while an export runs.
const auto TransferTitle = QStringLiteral("Quordel - File(s) Transfer");
const auto SentTitle = QStringLiteral("Record(s) inviati : ");

template <typename Widget = QWidget> Widget *child(QWidget *window, const char *name)
{
    return window->findChild<Widget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Presses OK (or the button asked for; none: Esc) on the next message box
// once it is open, and records its text. The box runs its own event loop, so
// this must be armed before it opens. It looks for the box until the client's
// time-out, and no longer once gone.
class BoxAnswerer
{
public:
    using Answer = std::optional<QMessageBox::StandardButton>;
    BoxAnswerer()
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
    }
    // While the box is open, during() runs inside its event loop.
    void arm(std::function<void()> during = {}, Answer answer = QMessageBox::Ok)
    {
        m_during = std::move(during);
        m_answer = answer;
        m_deadline.setRemainingTime(ProtocolClient::Timeout);
        m_poll.start();
    }
    QStringList texts;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (m_deadline.hasExpired())
                m_poll.stop();
            return;
        }
        m_poll.stop();
        texts.append(box->windowTitle() + QStringLiteral("|") + box->text());
        if (m_during)
            m_during();
        if (m_answer)
            box->button(*m_answer)->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    }
    QTimer m_poll;
    QDeadlineTimer m_deadline;
    std::function<void()> m_during;
    Answer m_answer;
};

// The port a Listen entry in the list names; 0 when it is not a Listen
// entry. The list shows the entry as the program prints it.
quint16 listenPort(const QString &entry, QString *address = nullptr)
{
    QByteArray listenedAt;
    const quint16 port = HeadlessServer::listenPort(entry.toLatin1(), &listenedAt);
    if (address)
        *address = QString::fromLatin1(listenedAt);
    return port;
}

// Where a control shows something: a caption only where its text is drawn,
// so that a caption may rest on the box under it where it draws nothing. A
// caption draws nothing outside itself (the status line cuts a long text).
QRect occupied(const QWidget *control)
{
    const auto *label = qobject_cast<const QLabel *>(control);
    if (!label)
        return control->geometry();
    const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    return QStyle::alignedRect(
        label->layoutDirection(), label->alignment(), text, label->contentsRect())
        .intersected(label->contentsRect())
        .translated(label->pos());
}

QList<QWidget *> controls(QWidget *window)
{
    QList<QWidget *> found;
    for (QWidget *widget : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!widget->isWindow())
            found.append(widget);
    }
    return found;
}

// The controls that stand outside the window or on another's face or
// caption.
QStringList overlaps(QWidget *window)
{
    QStringList found;
    const QList<QWidget *> all = controls(window);
    for (QWidget *control : all) {
        const QRect rect = occupied(control);
        if (rect.isEmpty())
            continue; // an empty note shows nothing
        if (!window->rect().contains(rect))
            found.append(control->objectName() + QStringLiteral(" outside the window"));
        for (QWidget *other : all) {
            if (other != control && rect.intersects(occupied(other)))
                found.append(control->objectName() + QStringLiteral(" on ") + other->objectName());
        }
    }
    return found;
}

// The controls of a window that do not show their whole text, or stand
// outside the window, and why: a caption or a button needs its size hint, a
// text box the height of its hint (its width is a preference).
QStringList cutControls(QWidget *window)
{
    QStringList cut;
    for (QWidget *control : controls(window)) {
        const QRect rect = control->geometry();
        const QString name = window->objectName() + QLatin1Char('.') + control->objectName();
        if (!window->rect().contains(rect))
            cut.append(name + QStringLiteral(" stands outside the window"));
        QSize needed;
        if (qobject_cast<QLabel *>(control) || qobject_cast<QPushButton *>(control))
            needed = control->sizeHint();
        else if (qobject_cast<QLineEdit *>(control))
            needed = QSize(0, control->sizeHint().height());
        if (needed.width() > rect.width() || needed.height() > rect.height()) {
            cut.append(QStringLiteral("%1 needs %2x%3, has %4x%5")
                           .arg(name)
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(rect.width())
                           .arg(rect.height()));
        }
    }
    return cut;
}

QFont fontOfSize(int points)
{
    QFont font = QApplication::font();
    font.setPointSize(points);
    return font;
}

// A line of parm01.txt; empty past the end.
QByteArray settingsLine(const QByteArray &file, int index)
{
    QByteArray line = file.split('\n').value(index);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUpShowsThisHost();
    void controlsDoNotOverlap_data();
    void controlsDoNotOverlap();
    void largerWindowsGrowTheList_data();
    void largerWindowsGrowTheList();
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void textFitsAtEveryFontSize_data();
    void textFitsAtEveryFontSize();
    void windowsFollowAFontChange();
    void windowsCentredOnTheScreen_data();
    void windowsCentredOnTheScreen();
    void tabVisitsTheControlsInOrder_data();
    void tabVisitsTheControlsInOrder();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void escapeHidesTheSettings_data();
    void escapeHidesTheSettings();
    void clientServedWhileSettingsOpen();
    void saveWritesAndApplies();
    void typedPathsAreTheFilesUsed_data();
    void typedPathsAreTheFilesUsed();
    void settingsShownAndSavedAsStored_data();
    void settingsShownAndSavedAsStored();
    void failedSaveKeepsEverything();
    void notesBesideTheFields_data();
    void notesBesideTheFields();
    void portOverrideNoted();
    void closeRequestsRefused();
    void fineEnds_data();
    void fineEnds();
    void portAndStatusAtStart_data();
    void portAndStatusAtStart();
    void portBoxFollowsASavedPort();
    void statusLineNamesTheClients_data();
    void statusLineNamesTheClients();
    void listenDropsTheClient();
    void captionCountsTheExportedLines();
    void errorBoxDoesNotHoldTheServer();
    void terminationWhileAnErrorBoxIsOpen();
    void longEntriesAreCut();
    void longEntriesScrollSideways();
    void fullListDropsRecordDataFirst();

private:
    void startUp(const SettingsStore::Sources &sources = {});
    QString statusLine() const { return child<QLabel>(m_form2.get(), "StatusLine")->text(); }
    QString portBox() const { return child<QLineEdit>(m_form2.get(), "Text3")->text(); }
    // The status line's end, naming the program directory.
    QString dirSuffix() const { return QStringLiteral(" - ") + m_dir->path(); }
    // The port of the last Listen entry.
    quint16 listenedPort() const;
    QString path(const char *name) const { return m_dir->filePath(QString::fromLatin1(name)); }
    QWidget *openWindow(const QString &name);
    // Connects a client to the port of the last Listen entry and takes the greeting.
    bool connectClient(ProtocolClient &client);
    // Sends a chunk and waits until the window lists it.
    bool sendChunk(ProtocolClient &client, const QByteArray &chunk);
    // Presses "Salva Parametri" and answers the box that follows.
    QStringList pressSave();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<TransferServer> m_server;
    std::unique_ptr<TransferWindow> m_form2;
    QFont m_startFont;
    QByteArray m_port; // line 7 of parm01.txt
};

void TestWindows::initTestCase()
{
    m_startFont = QApplication::font();
}

void TestWindows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A port of its own, as a shop sets one.
    m_port = QByteArray::number(freePort());
    QVERIFY(writeFile(path("parm01.txt"), "\r\n\r\n\r\n\r\n\r\n\r\n " + m_port + " \r\n"));
}

void TestWindows::cleanup()
{
    m_form2.reset();
    m_server.reset();
    m_store.reset();
    QApplication::setFont(m_startFont);
}

void TestWindows::startUp(const SettingsStore::Sources &sources)
{
    m_store = std::make_unique<SettingsStore>(ProgramFiles(m_dir->path()), sources);
    m_store->load();
    m_server = std::make_unique<TransferServer>(*m_store);
    m_form2 = std::make_unique<TransferWindow>(*m_server, *m_store);
    m_form2->startUp();
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));
}

// Form2 shown, or Form3 opened with "Parametri" as the user opens it.
QWidget *TestWindows::openWindow(const QString &name)
{
    startUp();
    if (QTest::currentTestFailed())
        return nullptr;
    if (name == QLatin1String("Form2"))
        return m_form2.get();
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command4"), Qt::LeftButton);
    SettingsWindow *form3 = m_form2->settingsWindow();
    return QTest::qWaitForWindowExposed(form3) ? form3 : nullptr;
}

quint16 TestWindows::listenedPort() const
{
    const ActivityLog &log = m_form2->activityLog();
    quint16 port = 0;
    for (int row = log.rowCount() - 1; row >= 0 && !port; --row)
        port = listenPort(log.text(row));
    return port;
}

bool TestWindows::connectClient(ProtocolClient &client)
{
    const quint16 port = listenedPort();
    return port && client.connectTo(port) && client.readMessage() == "Welcome\r\n";
}

bool TestWindows::sendChunk(ProtocolClient &client, const QByteArray &chunk)
{
    const ActivityLog &log = m_form2->activityLog();
    const int before = log.rowCount();
    return client.send(chunk) && waitUntil([&] { return log.rowCount() > before; });
}

QStringList TestWindows::pressSave()
{
    BoxAnswerer answerer;
    answerer.arm();
    QTest::mouseClick(child<QPushButton>(m_form2->settingsWindow(), "Command4"), Qt::LeftButton);
    return answerer.texts;
}

// Text1 and Text2 hold their own names until start-up fills them with this
// host's IPv4 address and name, and the server listens where its entry says.
void TestWindows::startUpShowsThisHost()
{
    m_store = std::make_unique<SettingsStore>(ProgramFiles(m_dir->path()));
    m_store->load();
    m_server = std::make_unique<TransferServer>(*m_store);
    m_form2 = std::make_unique<TransferWindow>(*m_server, *m_store);
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text1")->text(), QStringLiteral("Text1"));
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text2")->text(), QStringLiteral("Text2"));
    m_form2->startUp();
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));

    QCOMPARE(m_form2->windowTitle(), TransferTitle);
    const QString addressText = child<QLineEdit>(m_form2.get(), "Text1")->text();
    const QHostAddress address(addressText);
    QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
    QVERIFY2(address.isLoopback() || QNetworkInterface::allAddresses().contains(address),
        qPrintable(addressText));
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text2")->text(), QHostInfo::localHostName());
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text3")->text(), QString::fromLatin1(m_port));
    QVERIFY(!m_form2->windowIcon().isNull());

    // One entry, naming the address shown and the port of the settings.
    QCOMPARE(m_form2->activityLog().rowCount(), 1);
    QString listenedAt;
    QVERIFY(listenPort(m_form2->activityLog().text(0), &listenedAt) != 0);
    QCOMPARE(listenedAt, addressText);
    ProtocolClient client;
    QVERIFY(connectClient(client));

    // The settings window exists, hidden, with the fields loaded.
    SettingsWindow *form3 = m_form2->settingsWindow();
    QVERIFY(form3 && !form3->isVisible());
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QString::fromLatin1(m_port));
    QCOMPARE(
        child<QLineEdit>(form3, "Text7")->text(), QDir::toNativeSeparators(path("quordel.txt")));
}

void TestWindows::controlsDoNotOverlap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("controlCount");
    QTest::newRow("transfer window") << QStringLiteral("Form2") << 13;
    QTest::newRow("settings window") << QStringLiteral("Form3") << 22;
}

// Every control lies inside the window and no control covers another's face
// or caption, at the default size and larger; back at the default size every
// control is where it was.
void TestWindows::controlsDoNotOverlap()
{
    QFETCH(QString, name);
    QFETCH(int, controlCount);
    QWidget *shown = openWindow(name);
    QVERIFY(shown);
    const QList<QWidget *> all = controls(shown);
    QCOMPARE(all.size(), controlCount);
    QMap<QString, QRect> places;
    for (QWidget *control : all)
        places.insert(control->objectName(), control->geometry());
    const QSize start = shown->size();
    for (const QSize size : { start, start * 2 }) {
        shown->resize(size);
        const QStringList overlapping = overlaps(shown);
        QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping.join(QStringLiteral("; "))));
    }
    shown->resize(start);
    for (QWidget *control : all)
        QCOMPARE(control->geometry(), places.value(control->objectName()));
}

void TestWindows::largerWindowsGrowTheList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("grows");     // with the width and height
    QTest::addColumn<QStringList>("wide");  // grow with the width only
    QTest::addColumn<QStringList>("right"); // keep to the right edge
    QTest::addColumn<QStringList>("down");  // keep to the bottom edge
    const auto names
        = [](const char *list) { return QString::fromLatin1(list).split(QLatin1Char(' ')); };
    QTest::newRow("transfer window")
        << QStringLiteral("Form2") << QStringLiteral("List1") << names("Line4 Line2 StatusLine")
        << names("Local Text3 Command4") << names("Line2 Command3 Command4 StatusLine");
    QTest::newRow("settings window")
        << QStringLiteral("Form3") << QStringLiteral("PortNote") << names("Line1 Line3 Line2")
        << names("Command4") << names("Line2 Command3 Command4");
}

// A window made larger gives the room to its list; the buttons and boxes keep
// their size, in their corner or row. Maximized the same.
void TestWindows::largerWindowsGrowTheList()
{
    QFETCH(QString, name);
    QFETCH(QString, grows);
    QFETCH(QStringList, wide);
    QFETCH(QStringList, right);
    QFETCH(QStringList, down);
    QWidget *shown = openWindow(name);
    QVERIFY(shown);
    QMap<QString, QRect> places;
    for (QWidget *control : controls(shown))
        places.insert(control->objectName(), control->geometry());
    const QSize extra(200, 150);
    shown->resize(shown->size() + extra);
    for (QWidget *control : controls(shown)) {
        const QString controlName = control->objectName();
        QRect expected = places.value(controlName);
        if (controlName == grows)
            expected.setSize(expected.size() + extra);
        if (wide.contains(controlName))
            expected.setWidth(expected.width() + extra.width());
        expected.translate(right.contains(controlName) ? extra.width() : 0,
            down.contains(controlName) ? extra.height() : 0);
        QCOMPARE(control->geometry(), expected);
    }

    shown->showMaximized();
    QTRY_VERIFY(shown->isMaximized());
    const QStringList overlapping = overlaps(shown);
    QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping.join(QStringLiteral("; "))));
    for (QWidget *control : controls(shown)) {
        if (qobject_cast<QPushButton *>(control) || qobject_cast<QLineEdit *>(control))
            QCOMPARE(control->size(), places.value(control->objectName()).size());
    }
    if (!grows.isEmpty()) {
        QWidget *list = child(shown, grows.toLatin1().constData());
        QVERIFY(list->width() >= places.value(grows).width());
        QVERIFY(list->height() >= places.value(grows).height());
    }
}

void TestWindows::windowsFitTheScreen_data()
{
    windowsCentredOnTheScreen_data();
}

// A window starts within the screen's available area where its smallest
// size and its frame fit there (at scale 2 on a screen of 1280 by 800 the
// transfer window's list gives up rows, the settings window its port note's
// spare lines), and at that smallest size where they do not; no control is
// cut either way.
void TestWindows::windowsFitTheScreen()
{
    QFETCH(QString, name);
    QWidget *shown = openWindow(name);
    QVERIFY(shown);
    const QRect available = shown->screen()->availableGeometry();
    const QSize smallest = shown->minimumSize() + (shown->frameGeometry().size() - shown->size());
    // The desk test's screen is one where every window must fit.
    if (available.size().expandedTo(smallest) == available.size()
        || qEnvironmentVariableIsSet("QUORDEL_WINDOWS_FIT")) {
        QVERIFY2(available.contains(shown->frameGeometry()),
            qPrintable(QStringLiteral("%1 framed at %2,%3 %4x%5 on %6x%7, client %8x%9")
                           .arg(name)
                           .arg(shown->frameGeometry().x())
                           .arg(shown->frameGeometry().y())
                           .arg(shown->frameGeometry().width())
                           .arg(shown->frameGeometry().height())
                           .arg(available.width())
                           .arg(available.height())
                           .arg(shown->width())
                           .arg(shown->height())));
    } else {
        QCOMPARE(shown->height(), shown->minimumHeight());
    }
    const QStringList overlapping = overlaps(shown);
    QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping.join(QStringLiteral("; "))));
    const QStringList cut = cutControls(shown);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

void TestWindows::textFitsAtEveryFontSize_data()
{
    QTest::addColumn<int>("points");
    for (int points : { 8, 9, 10, 12, 14 })
        QTest::addRow("%d pt", points) << points;
}

// Both windows built with a font of any common size show the whole text of
// every caption, button and text box, and hold every control.
void TestWindows::textFitsAtEveryFontSize()
{
    QFETCH(int, points);
    QApplication::setFont(fontOfSize(points));
    QWidget *form3 = openWindow(QStringLiteral("Form3"));
    QVERIFY(form3);
    const QStringList cut = cutControls(m_form2.get()) + cutControls(form3);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

// Open windows fit a new font too, and come back to where they were with the
// old one.
void TestWindows::windowsFollowAFontChange()
{
    QApplication::setFont(fontOfSize(8));
    QWidget *form3 = openWindow(QStringLiteral("Form3"));
    QVERIFY(form3);
    QMap<QString, QRect> places;
    for (QWidget *window : { static_cast<QWidget *>(m_form2.get()), form3 }) {
        for (QWidget *control : controls(window))
            places.insert(window->objectName() + control->objectName(), control->geometry());
    }
    const QSize designSize = form3->size();

    // The windows hear of the new font from the event loop.
    QApplication::setFont(fontOfSize(14));
    QTRY_COMPARE(form3->font().pointSize(), 14);
    QCOMPARE(m_form2->font().pointSize(), 14);
    // A window manager answers a resize when it will.
    for (const QWidget *window : { static_cast<QWidget *>(m_form2.get()), form3 })
        QTRY_VERIFY(window->size().expandedTo(window->minimumSize()) == window->size());
    const QStringList cut = cutControls(m_form2.get()) + cutControls(form3);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    QVERIFY(form3->width() > designSize.width() && form3->height() > designSize.height());

    QApplication::setFont(fontOfSize(8));
    QTRY_COMPARE(form3->font().pointSize(), 8);
    // A window manager answers a resize when it will.
    QTRY_COMPARE(form3->size(), designSize);
    for (QWidget *window : { static_cast<QWidget *>(m_form2.get()), form3 }) {
        for (QWidget *control : controls(window)) {
            QCOMPARE(
                control->geometry(), places.value(window->objectName() + control->objectName()));
        }
    }
}

void TestWindows::windowsCentredOnTheScreen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("transfer window") << QStringLiteral("Form2");
    QTest::newRow("settings window") << QStringLiteral("Form3");
}

void TestWindows::windowsCentredOnTheScreen()
{
    QFETCH(QString, name);
    QWidget *shown = openWindow(name);
    QVERIFY(shown);
    const QRect screen = shown->screen()->geometry();
    const QPoint offset = shown->frameGeometry().center() - screen.center();
    // Halving an odd difference may leave a pixel over.
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
        qPrintable(QStringLiteral("%1 off by %2, %3").arg(name).arg(offset.x()).arg(offset.y())));
}

void TestWindows::tabVisitsTheControlsInOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("order"); // the first has the focus when it opens
    QTest::newRow("transfer window")
        << QStringLiteral("Form2")
        << QStringList { QStringLiteral("Command1"), QStringLiteral("Text1"),
               QStringLiteral("Text2"), QStringLiteral("Text3"), QStringLiteral("Command3"),
               QStringLiteral("List1"), QStringLiteral("Command4") };
    QTest::newRow("settings window")
        << QStringLiteral("Form3")
        << QStringList { QStringLiteral("Text4"), QStringLiteral("Text6"), QStringLiteral("Text7"),
               QStringLiteral("Command4"), QStringLiteral("Text1"), QStringLiteral("Text2"),
               QStringLiteral("Text3"), QStringLiteral("Command3"), QStringLiteral("Text5") };
}

// From the control that has the focus first, Tab goes through every control
// in order and comes back to the first.
void TestWindows::tabVisitsTheControlsInOrder()
{
    QFETCH(QString, name);
    QFETCH(QStringList, order);
    QWidget *shown = openWindow(name);
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowActive(shown));
    QStringList visited;
    for (int press = 0; press <= order.size(); ++press) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited.append(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, order + QStringList { order.first() });
}

void TestWindows::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const struct
    {
        const char *window;
        const char *button;
    } buttons[] = { { "Form2", "Command1" }, { "Form2", "Command3" }, { "Form2", "Command4" },
        { "Form3", "Command3" }, { "Form3", "Command4" } };
    for (const auto &[window, button] : buttons) {
        QTest::addRow("%s %s, Enter", window, button)
            << QString::fromLatin1(window) << QByteArray(button) << int(Qt::Key_Return)
            << int(Qt::NoModifier);
        QTest::addRow("%s %s, keypad Enter", window, button)
            << QString::fromLatin1(window) << QByteArray(button) << int(Qt::Key_Enter)
            << int(Qt::KeypadModifier);
    }
}

// Enter presses the button that has the focus, as Space does.
void TestWindows::enterPressesTheFocusedButton()
{
    QFETCH(QString, window);
    QFETCH(QByteArray, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QWidget *shown = openWindow(window);
    QVERIFY(shown);
    auto *focused = child<QPushButton>(shown, button.constData());
    focused->setFocus();
    QSignalSpy clicks(focused, &QPushButton::clicked);
    BoxAnswerer answerer; // for the box "Salva Parametri" opens
    answerer.arm();
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicks.count(), 1);
}

void TestWindows::escapeHidesTheSettings_data()
{
    QTest::addColumn<QByteArray>("focused");
    QTest::newRow("in a field") << QByteArray("Text2");
    QTest::newRow("on a button") << QByteArray("Command4");
}

// Esc leaves the settings window as "Fine" does: hidden, with what was typed
// kept and not saved. In the transfer window it does nothing.
void TestWindows::escapeHidesTheSettings()
{
    QFETCH(QByteArray, focused);
    QWidget *form3 = openWindow(QStringLiteral("Form3"));
    QVERIFY(form3);
    const QByteArray saved = readFile(path("parm01.txt"));
    auto *comPort = child<QLineEdit>(form3, "Text2");
    comPort->selectAll();
    QTest::keyClicks(comPort, QStringLiteral("4"));
    QTest::keyClick(child(form3, focused.constData()), Qt::Key_Escape);
    QVERIFY(!form3->isVisible());
    QCOMPARE(readFile(path("parm01.txt")), saved);
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command4"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(form3));
    QCOMPARE(comPort->text(), QStringLiteral("4"));

    form3->hide();
    const int entries = m_form2->activityLog().rowCount();
    QSignalSpy exit(m_form2.get(), &TransferWindow::exitRequested);
    QTest::keyClick(child(m_form2.get(), "Command1"), Qt::Key_Escape);
    QVERIFY(m_form2->isVisible());
    QCOMPARE(m_form2->activityLog().rowCount(), entries);
    QCOMPARE(exit.count(), 0);
}

void TestWindows::clientServedWhileSettingsOpen()
{
    startUp();
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command4"), Qt::LeftButton);
    SettingsWindow *form3 = m_form2->settingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form3));
    QCOMPARE(form3->windowTitle(), QStringLiteral("Quordel - Settings"));
    QCOMPARE(QApplication::activeModalWidget(), form3);

    ProtocolClient client;
    QVERIFY(connectClient(client));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QTRY_COMPARE(m_form2->activityLog().rowCount(), 3); // the list shows entries in batches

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
    QCOMPARE(pressSave(), QStringList { QStringLiteral("Quordel|settings saved") });

    const QByteArray dir = QFile::encodeName(m_dir->path());
    const QByteArray expected = dir + "/quordel.txt\r\n /x/export.txt \r\n" + dir + "/input.scr\r\n"
        + dir + "/avvia.txt\r\n1\r\n9600,n,8,1\r\n2000\r\n";
    QCOMPARE(readFile(path("parm01.txt")), expected);
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QStringLiteral("2000"));
    QCOMPARE(m_server->settings()[Setting::ExportPath], QByteArray(" /x/export.txt "));
    QCOMPARE(m_server->settings()[Setting::LocalPort], QByteArray("2000"));
    // The port in force stays so until the next Listen.
    QCOMPARE(child<QLineEdit>(m_form2.get(), "Text3")->text(), QString::fromLatin1(m_port));
}

void TestWindows::typedPathsAreTheFilesUsed_data()
{
    QTest::addColumn<bool>("isExport"); // else the import path
    QTest::addColumn<QString>("fileName");
    QTest::newRow("export, Latin-1 letter") << true << QStringLiteral("caf\u00e9.txt");
    QTest::newRow("export, beyond Latin-1") << true << QStringLiteral("\u20acuro.txt");
    QTest::newRow("import, Latin-1 letter") << false << QStringLiteral("import\u00e9.txt");
    QTest::newRow("import, beyond Latin-1") << false << QStringLiteral("\u0142\u00f3d\u017a.txt");
}

// A path typed in the settings window is saved as the file name the system
// knows it by, and the server then reads or writes that very file.
void TestWindows::typedPathsAreTheFilesUsed()
{
    QFETCH(bool, isExport);
    QFETCH(QString, fileName);
    const QString typed = m_dir->filePath(fileName);
    const Setting setting = isExport ? Setting::ExportPath : Setting::ImportPath;
    startUp();
    child<QLineEdit>(m_form2->settingsWindow(), isExport ? "Text6" : "Text7")->setText(typed);
    QCOMPARE(pressSave(), QStringList { QStringLiteral("Quordel|settings saved") });
    QCOMPARE(settingsLine(readFile(path("parm01.txt")), int(setting)), QFile::encodeName(typed));
    QCOMPARE(m_server->settings()[setting], QFile::encodeName(typed));

    ProtocolClient client;
    QVERIFY(connectClient(client));
    if (isExport) {
        QVERIFY(writeFile(typed, "first\r\nsecond\r\n"));
        QVERIFY(client.send("startricfile:"));
        const QByteArray expected = "first\r\nsecond\r\nfineinvio:2\r\n";
        QCOMPARE(client.read(expected.size()), expected);
    } else {
        QVERIFY(client.send("startfile:"));
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
        QVERIFY(sendChunk(client, " record\n\r"));
        QVERIFY(client.send("endfile:"));
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
        QTRY_COMPARE(readFile(typed), QByteArray("record\r\n"));
    }
    QVERIFY(QDir(m_dir->path()).entryList().contains(fileName));
}

void TestWindows::settingsShownAndSavedAsStored_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("stored"); // as parm01.txt holds it
    QTest::addColumn<QString>("shown");
    // Paths are file names, in UTF-8 on this system.
    QTest::newRow("import path") << 0 << QByteArray("Text7")
                                 << QByteArray("\xc5\x82\xc3\xb3w/in.txt")
                                 << QStringLiteral("\u0142\u00f3w/in.txt");
    QTest::newRow("export path") << 1 << QByteArray("Text6") << QByteArray("caf\xc3\xa9/out.txt")
                                 << QStringLiteral("caf\u00e9/out.txt");
    QTest::newRow("receipt path") << 2 << QByteArray("Text4") << QByteArray("\xe2\x82\xac.scr")
                                  << QStringLiteral("\u20ac.scr");
    // The other settings are 8-bit text, a byte to a character, even where
    // the bytes would read as UTF-8.
    QTest::newRow("serial line, 8-bit") << 5 << QByteArray("Text3") << QByteArray("9600,\xe9,8,1")
                                        << QStringLiteral("9600,\u00e9,8,1");
    QTest::newRow("serial line, UTF-8 bytes")
        << 5 << QByteArray("Text3") << QByteArray("\xc3\xa9") << QStringLiteral("\u00c3\u00a9");
    QTest::newRow("com port, top byte")
        << 4 << QByteArray("Text2") << QByteArray("\xff") << QStringLiteral("\u00ff");
}

// parm01.txt read into the fields and saved again unchanged gives the same bytes.
void TestWindows::settingsShownAndSavedAsStored()
{
    QFETCH(int, line);
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QList<QByteArray> lines(AllSettings.size());
    lines[line] = stored;
    lines[int(Setting::LocalPort)] = m_port;
    QVERIFY(writeFile(path("parm01.txt"), lines.join("\r\n") + "\r\n"));
    startUp();
    QCOMPARE(child<QLineEdit>(m_form2->settingsWindow(), field.constData())->text(), shown);
    QCOMPARE(pressSave(), QStringList { QStringLiteral("Quordel|settings saved") });
    QCOMPARE(settingsLine(readFile(path("parm01.txt")), line), stored);
    QCOMPARE(m_server->settings()[AllSettings[line]], stored);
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
    const QStringList texts = pressSave();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].startsWith(QStringLiteral("Quordel|The settings could not be saved: ")),
        qPrintable(texts[0]));
    QCOMPARE(m_server->settings(), paramsBefore);
    QCOMPARE(child<QLineEdit>(form3, "Text5")->text(), QStringLiteral("2100"));
    QVERIFY(QFileInfo(path("parm01.txt")).isDir());
    QCOMPARE(readFile(path("parm01.keep")), before);
}

void TestWindows::notesBesideTheFields_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");       // %1: the program directory
    QTest::addColumn<QByteArray>("noteName"); // the note expected; the others are empty
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("saved");
    QTest::newRow("not a port") << QByteArray("Text5") << QStringLiteral("abc")
                                << QByteArray("PortNote")
                                << QStringLiteral(
                                       "the Local Port \"abc\" is not a port from 1 to 65535")
                                << false;
    QTest::newRow("not a whole number")
        << QByteArray("Text5") << QStringLiteral(" 2000abc ") << QByteArray("PortNote")
        << QStringLiteral("the Local Port \"2000abc\" is not a whole number: port 2000 would "
                          "be listened on and every client refused")
        << false;
    QTest::newRow("port 0") << QByteArray("Text5") << QStringLiteral("0") << QByteArray("PortNote")
                            << QStringLiteral("the Local Port \"0\" is not a port from 1 to 65535")
                            << false;
    QTest::newRow("export file missing")
        << QByteArray("Text6") << QStringLiteral("DIR/none.txt") << QByteArray("ExportNote")
        << QStringLiteral("The file does not exist") << true;
    QTest::newRow("import folder missing")
        << QByteArray("Text7") << QStringLiteral("DIR/missing/in.txt") << QByteArray("ImportNote")
        << QStringLiteral("Its folder does not exist") << true;
    QTest::newRow("import file missing, folder there")
        << QByteArray("Text7") << QStringLiteral("DIR/new.txt") << QByteArray() << QString()
        << true;
}

// A note beside a field says what is wrong with what was typed, without a
// box: a port that cannot serve is not saved; a missing export file or
// import folder is saved all the same.
void TestWindows::notesBesideTheFields()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    QFETCH(QByteArray, noteName);
    QFETCH(QString, note);
    QFETCH(bool, saved);
    QVERIFY(writeFile(path("artwce.txt"), "line\r\n")); // the export file is there
    startUp();
    SettingsWindow *form3 = m_form2->settingsWindow();
    const QByteArray before = readFile(path("parm01.txt"));
    const Settings settingsBefore = m_server->settings();
    const QStringList notes { QStringLiteral("PortNote"), QStringLiteral("ExportNote"),
        QStringLiteral("ImportNote") };
    for (const QString &name : notes)
        QCOMPARE(child<QLabel>(form3, name.toLatin1().constData())->text(), QString());

    auto *edit = child<QLineEdit>(form3, field.constData());
    // DIR stands for the program directory.
    edit->setText(QString(typed).replace(QStringLiteral("DIR"), m_dir->path()));
    const QStringList boxes = pressSave();
    for (const QString &name : notes) {
        const QString expected = name.toLatin1() == noteName ? note : QString();
        QCOMPARE(child<QLabel>(form3, name.toLatin1().constData())->text(), expected);
    }
    if (saved) {
        QCOMPARE(boxes, QStringList { QStringLiteral("Quordel|settings saved") });
        QVERIFY(readFile(path("parm01.txt")) != before);
        return;
    }
    QCOMPARE(boxes, QStringList());
    QCOMPARE(readFile(path("parm01.txt")), before);
    QCOMPARE(m_server->settings(), settingsBefore);
    QCOMPARE(edit->text(), typed);
    // Put right, the note goes and the port is saved.
    edit->setText(QString::fromLatin1(m_port));
    QCOMPARE(child<QLabel>(form3, "PortNote")->text(), QString());
    QCOMPARE(pressSave(), QStringList { QStringLiteral("Quordel|settings saved") });
}

// With --port the settings window says that the Local Port it shows is not
// the one in force.
void TestWindows::portOverrideNoted()
{
    SettingsStore::Sources sources;
    sources.port = freePort();
    startUp(sources);
    QCOMPARE(child<QLabel>(m_form2->settingsWindow(), "PortNote")->text(),
        QStringLiteral("--port %1 is in force while the program runs").arg(*sources.port));
    QCOMPARE(portBox(), QString::number(*sources.port));
}

// The title bar's close, asked through the window system as the close box
// asks, is refused with a tip that names "Fine", in the transfer window's list
// too.
void TestWindows::closeRequestsRefused()
{
    startUp();
    SettingsWindow *form3 = m_form2->settingsWindow();
    form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3));
    QVERIFY(!form3->windowHandle()->close());
    QVERIFY(form3->isVisible());
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Use Fine to close the settings"));
    form3->hide();
    QVERIFY(!m_form2->windowHandle()->close());
    QVERIFY(m_form2->isVisible());
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Use Fine to end Quordel"));
    QVERIFY(QToolTip::isVisible());
    // The transfer window's tip stays in its list after the tooltip is gone.
    const ActivityLog &log = m_form2->activityLog();
    QTRY_VERIFY(log.text(log.rowCount() - 1).endsWith(QStringLiteral(" Use Fine to end Quordel")));
    QCOMPARE(m_server->state(), TransferServer::State::Listening);
}

void TestWindows::fineEnds_data()
{
    QTest::addColumn<int>("clients"); // max-clients 1: the second waits
    QTest::addColumn<int>("answer");  // NoButton: Esc
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("ends");
    const auto asked = [](const char *connected) {
        return QStringList {
            QStringLiteral("Quordel|%1 End Quordel anyway?").arg(QString::fromLatin1(connected))
        };
    };
    QTest::newRow("no client: at once") << 0 << int(QMessageBox::NoButton) << QStringList() << true;
    QTest::newRow("a client, Yes")
        << 1 << int(QMessageBox::Yes) << asked("A client is connected.") << true;
    QTest::newRow("a client, No") << 1 << int(QMessageBox::No) << asked("A client is connected.")
                                  << false;
    QTest::newRow("a client, Esc")
        << 1 << int(QMessageBox::NoButton) << asked("A client is connected.") << false;
    QTest::newRow("one served and one waiting, Yes")
        << 2 << int(QMessageBox::Yes) << asked("2 clients are connected.") << true;
    QTest::newRow("one served and one waiting, No")
        << 2 << int(QMessageBox::No) << asked("2 clients are connected.") << false;
}

// "Fine" ends the program at once with no client; with clients connected or
// waiting it asks, and only Yes ends it, dropping them.
void TestWindows::fineEnds()
{
    QFETCH(int, clients);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(bool, ends);
    startUp();
    std::vector<std::unique_ptr<ProtocolClient>> connected;
    for (int i = 0; i < clients; ++i) {
        connected.push_back(std::make_unique<ProtocolClient>());
        QVERIFY(connected.back()->connectTo(listenedPort()));
    }
    QTRY_COMPARE(m_server->servedClients() + m_server->waitingClients(), qsizetype(clients));
    QSignalSpy exit(m_form2.get(), &TransferWindow::exitRequested);
    BoxAnswerer answerer;
    answerer.arm({},
        answer == QMessageBox::NoButton ? BoxAnswerer::Answer()
                                        : QMessageBox::StandardButton(answer));
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command3"), Qt::LeftButton);
    QCOMPARE(answerer.texts, boxes);
    QCOMPARE(exit.count(), ends ? 1 : 0);
    if (ends) {
        QCOMPARE(m_server->state(), TransferServer::State::Closed);
        for (const auto &client : connected)
            QVERIFY(client->waitForClosed());
        return;
    }
    // Not ended: the client served is still answered.
    QCOMPARE(m_server->state(), TransferServer::State::Connected);
    ProtocolClient &served = *connected.front();
    QCOMPARE(served.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(served.send("startfile:"));
    QCOMPARE(served.readMessage(), QByteArray("OK\r\n"));
}

void TestWindows::portAndStatusAtStart_data()
{
    QTest::addColumn<QByteArray>("line7");   // empty: a free port
    QTest::addColumn<bool>("systemChooses"); // --port 0
    QTest::addColumn<bool>("portTaken");     // by another program
    QTest::addColumn<bool>("listens");
    QTest::addColumn<QString>("status"); // %1 the port, %2 the address shown
    QTest::newRow("the setting's port")
        << QByteArray() << false << false << true << QStringLiteral("Listening on port %1 at %2");
    QTest::newRow("--port 0: the system's choice")
        << QByteArray() << true << false << true << QStringLiteral("Listening on port %1 at %2");
    QTest::newRow("port taken") << QByteArray() << false << true << false
                                << QStringLiteral("Cannot listen on port %1: The bound address is "
                                                  "already in use; trying again every 5 s");
    QTest::newRow("not a port") << QByteArray("abc") << false << false << false
                                << QStringLiteral("Not listening: the Local Port \"abc\" is "
                                                  "not a port from 1 to 65535");
    QTest::newRow("beyond 65535") << QByteArray("70000") << false << false << false
                                  << QStringLiteral("Not listening: the Local Port \"70000\" is "
                                                    "not a port from 1 to 65535");
}

// Text3 shows the port clients can reach, or nothing; the status line says
// where the server listens or why it does not, and names the program's
// directory.
void TestWindows::portAndStatusAtStart()
{
    QFETCH(QByteArray, line7);
    QFETCH(bool, systemChooses);
    QFETCH(bool, portTaken);
    QFETCH(bool, listens);
    QFETCH(QString, status);
    if (!line7.isEmpty())
        QVERIFY(writeFile(path("parm01.txt"), "\r\n\r\n\r\n\r\n\r\n\r\n" + line7 + "\r\n"));
    QTcpServer other;
    if (portTaken)
        QVERIFY(other.listen(QHostAddress::Any, quint16(m_port.toUInt())));
    SettingsStore::Sources sources;
    if (systemChooses)
        sources.port = 0;
    startUp(sources);

    const quint16 port = systemChooses ? listenedPort() : quint16(m_port.toUInt());
    QVERIFY(port != 0);
    const QString address = child<QLineEdit>(m_form2.get(), "Text1")->text();
    status.replace(QStringLiteral("%1"), QString::number(port));
    status.replace(QStringLiteral("%2"), address);
    QCOMPARE(statusLine(), status + dirSuffix());
    QCOMPARE(portBox(), listens ? QString::number(port) : QString());
    // A port that names none: the error box says so at once (a busy port is
    // tried again and says so in the status line only).
    const QList<QMessageBox *> boxes = m_form2->findChildren<QMessageBox *>();
    if (!listens && !portTaken) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0]->text(), status);
    } else {
        QVERIFY(boxes.isEmpty());
    }
    if (listens) {
        ProtocolClient client;
        QVERIFY(client.connectTo(port));
    }
    if (!portTaken)
        return;
    // Once the other program lets the port go, the next retry listens on it.
    other.close();
    const int retry = (TransferServer::RetrySeconds + 3) * 1000;
    QTRY_COMPARE_WITH_TIMEOUT(portBox(), QString::number(port), retry);
    QCOMPARE(statusLine(),
        QStringLiteral("Listening on port %1 at %2").arg(port).arg(address) + dirSuffix());
}

// A port saved is listened on from the next Listen; until then the old one
// is in force, and the box and the status line say so.
void TestWindows::portBoxFollowsASavedPort()
{
    startUp();
    const quint16 newPort = freePort();
    QVERIFY(newPort != 0 && QByteArray::number(newPort) != m_port);
    child<QLineEdit>(m_form2->settingsWindow(), "Text5")->setText(QString::number(newPort));
    QCOMPARE(pressSave(), QStringList { QStringLiteral("Quordel|settings saved") });
    QCOMPARE(portBox(), QString::fromLatin1(m_port));

    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command1"), Qt::LeftButton);
    QCOMPARE(portBox(), QString::number(newPort));
    const QString address = child<QLineEdit>(m_form2.get(), "Text1")->text();
    QCOMPARE(statusLine(),
        QStringLiteral("Listening on port %1 at %2").arg(newPort).arg(address) + dirSuffix());
    ProtocolClient client;
    QVERIFY(client.connectTo(newPort));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
}

void TestWindows::statusLineNamesTheClients_data()
{
    QTest::addColumn<QByteArray>("maxClients");
    QTest::addColumn<QStringList>("statuses"); // after each client; %1 the port
    const QString one = QStringLiteral("Serving 127.0.0.1 on port %1");
    const QString two = QStringLiteral("Serving 2 clients on port %1: 127.0.0.1, 127.0.0.1");
    QTest::newRow("one at a time") << QByteArray("1")
                                   << QStringList { one, one + QStringLiteral("; 1 waiting"),
                                          one + QStringLiteral("; 2 waiting") };
    QTest::newRow("two at once") << QByteArray("2")
                                 << QStringList { one, two, two + QStringLiteral("; 1 waiting") };
}

// The status line follows the clients as they come and go: those served by
// address, those waiting by number; with none, where the server listens.
void TestWindows::statusLineNamesTheClients()
{
    QFETCH(QByteArray, maxClients);
    QFETCH(QStringList, statuses);
    QVERIFY(writeFile(path("quordel.ini"), "max-clients = " + maxClients + "\n"));
    startUp();
    const quint16 port = listenedPort();
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (const QString &status : statuses) {
        clients.push_back(std::make_unique<ProtocolClient>());
        QVERIFY(clients.back()->connectTo(port));
        QTRY_COMPARE(statusLine(), status.arg(port) + dirSuffix());
    }
    for (const auto &client : clients)
        client->socket.abort();
    const QString address = child<QLineEdit>(m_form2.get(), "Text1")->text();
    QTRY_COMPARE(statusLine(),
        QStringLiteral("Listening on port %1 at %2").arg(port).arg(address) + dirSuffix());
}

// "Listen" drops the client at once, says so with a new Listen entry, and the
// next client is served where that entry says.
void TestWindows::listenDropsTheClient()
{
    startUp();
    ProtocolClient first;
    QVERIFY(connectClient(first));
    const ActivityLog &log = m_form2->activityLog();
    QTRY_COMPARE(log.rowCount(), 2); // the connection
    QTest::mouseClick(child<QPushButton>(m_form2.get(), "Command1"), Qt::LeftButton);
    QVERIFY(first.waitForClosed());
    QTRY_COMPARE(log.rowCount(), 3); // the list shows entries in batches
    QString listenedAt;
    QVERIFY2(listenPort(log.text(2), &listenedAt) != 0, qPrintable(log.text(2)));
    QCOMPARE(listenedAt, child<QLineEdit>(m_form2.get(), "Text1")->text());
    QCOMPARE(child<ActivityView>(m_form2.get(), "List1")->currentRow(), 2);

    ProtocolClient second;
    QVERIFY(connectClient(second));
}

// While an export runs the caption counts the lines queued so far; once the
// last line and "fineinvio:" are queued it is the usual caption again.
void TestWindows::captionCountsTheExportedLines()
{
    // Far more than the send limit and the system's socket buffers together,
    // so that the export waits for a client that does not read.
    constexpr int Lines = 400000;
    QByteArray content;
    for (int i = 0; i < Lines; ++i)
        content += "line " + QByteArray::number(i) + QByteArray(50, ';') + "\r\n";
    QVERIFY(writeFile(path("artwce.txt"), content));
    startUp();
    ProtocolClient client;
    client.socket.setReadBufferSize(64 * 1024); // reads only when asked to
    QVERIFY(connectClient(client));
    QSignalSpy titles(m_form2.get(), &QWidget::windowTitleChanged);
    QVERIFY(client.send("startricfile:"));

    // The client does not read: the export waits part way.
    QTRY_VERIFY(m_form2->windowTitle().startsWith(SentTitle));
    const qint64 sentSoFar = m_form2->windowTitle().mid(SentTitle.size()).toLongLong();
    QVERIFY2(sentSoFar > 0 && sentSoFar < Lines, qPrintable(m_form2->windowTitle()));

    client.socket.setReadBufferSize(0);
    const QByteArray expected = content + "fineinvio:" + QByteArray::number(Lines) + "\r\n";
    QCOMPARE(client.read(expected.size(), 30000), expected);
    QTRY_COMPARE(m_form2->windowTitle(), TransferTitle);
    const ActivityLog &log = m_form2->activityLog();
    QTRY_VERIFY(log.text(log.rowCount() - 1).endsWith(QStringLiteral(" Export sent to 127.0.0.1")));
    QCOMPARE(log.text(log.rowCount() - 2), SentTitle + QString::number(Lines));

    // Each caption on the way counted more lines; the caption follows at most
    // every ActivityLog::FlushMs, so it need not show the last count before
    // it is the usual one again (the entry has the count).
    qint64 counted = 0;
    for (int i = 0; i < titles.size() - 1; ++i) {
        const QString title = titles.at(i).at(0).toString();
        QVERIFY2(title.startsWith(SentTitle), qPrintable(title));
        const qint64 count = title.mid(SentTitle.size()).toLongLong();
        QVERIFY2(count > counted && count <= Lines, qPrintable(title));
        counted = count;
    }
    QVERIFY(counted > 0);
    QCOMPARE(titles.last().at(0).toString(), TransferTitle);
}

// An error box does not hold the server: while it is open the client is
// answered, the next client is greeted, and every error is in the list; only
// one box is open however many errors come.
void TestWindows::errorBoxDoesNotHoldTheServer()
{
    startUp();
    ProtocolClient client;
    QVERIFY(connectClient(client));
    QVERIFY(client.send("startricfile:")); // there is no export file: error 1
    QVERIFY(QTest::qWaitFor(
        [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }));
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    QVERIFY2(box->text().startsWith(QStringLiteral("Errore : 1 - ")), qPrintable(box->text()));

    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(client.send("startricfile:")); // a second error, while the box is open
    const ActivityLog &log = m_form2->activityLog();
    QVERIFY(QTest::qWaitFor([&] {
        int errors = 0;
        for (int row = 0; row < log.rowCount(); ++row)
            errors += log.text(row).contains(QStringLiteral(" Errore : 1 - "));
        return errors == 2;
    }));
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    ProtocolClient next;
    QVERIFY(connectClient(next));

    QCOMPARE(QApplication::activeModalWidget(), box);
    QCOMPARE(m_form2->findChildren<QMessageBox *>().size(), 1);
    box->button(QMessageBox::Ok)->click();
    QVERIFY(QTest::qWaitFor([this] { return m_form2->findChildren<QMessageBox *>().isEmpty(); }));
    // After OK the errors are still there to read.
    QTRY_VERIFY(log.text(log.rowCount() - 1).contains(QStringLiteral(" Connected (")));
}

// The real program with its windows ends on SIGTERM with status 0 even while
// an error box waits for OK, closing the client's connection.
void TestWindows::terminationWhileAnErrorBoxIsOpen()
{
    const quint16 port = freePort();
    QVERIFY(port);
    // The import file's directory does not exist, so ending an upload fails.
    Settings settings = SettingsFile::defaults(m_dir->path());
    settings[Setting::ImportPath] = QFile::encodeName(path("missing/quordel.txt"));
    settings[Setting::LocalPort] = QByteArray::number(port);
    QString error;
    QVERIFY2(SettingsFile::save(m_dir->path(), settings, &error), qPrintable(error));

    // With its windows (no --headless), offscreen.
    HeadlessServer program;
    program.setEnvironment({ QStringLiteral("QT_QPA_PLATFORM=offscreen") });
    QVERIFY(program.startPlain({ QStringLiteral("--dir"), m_dir->path() }));
    ProtocolClient client;
    // Refused until the program listens.
    QVERIFY(waitUntil([&] { return client.connectTo(port); }));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(client.send("endfile:"));
    // This OK is written in the step that opens the box, and leaves when an
    // event loop runs next: the box's own.
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));

    QVERIFY(program.signal(SIGTERM));
    QVERIFY2(program.waitForEnd(5000), "still running five seconds after SIGTERM");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(client.waitForClosed());
}

void TestWindows::longEntriesAreCut()
{
    ActivityLog log;
    log.append(QByteArray(ShownEntryBytes, 'a'));
    log.append(QByteArray(ShownEntryBytes, 'b') + "\r\n");
    log.flush();
    QCOMPARE(log.text(0), QString(ShownEntryBytes, QLatin1Char('a')));
    QCOMPARE(log.text(1),
        QString(ShownEntryBytes, QLatin1Char('b')) + QStringLiteral(" \u2026 (1026 bytes)"));
    for (int i = 0; i < ActivityLog::Capacity; ++i)
        log.append(QByteArray::number(i));
    log.flush();
    QCOMPARE(log.rowCount(), ActivityLog::Capacity);
    QCOMPARE(log.text(0), QStringLiteral("0"));
    QCOMPARE(log.text(ActivityLog::Capacity - 1), QString::number(ActivityLog::Capacity - 1));
}

// An entry wider than the list can be scrolled into sight, and the newest
// entry stays in sight above the scroll bar.
void TestWindows::longEntriesScrollSideways()
{
    startUp();
    auto *list = child<ActivityView>(m_form2.get(), "List1");
    QScrollBar *bar = list->horizontalScrollBar();
    QVERIFY(!bar->isVisible()); // the Listen entry fits
    for (int i = 0; i < 50; ++i)
        emit m_server->activityAdded(
            Activity::now(ActivityKind::Status, "entry " + QByteArray::number(i)));
    emit m_server->activityAdded(
        Activity::now(ActivityKind::Chunk, QByteArray(ShownEntryBytes, 'x') + "\r\n"));
    QTRY_VERIFY(bar->isVisible());
    const QString longest = m_form2->activityLog().text(list->currentRow());
    QVERIFY(bar->maximum() + list->viewport()->width()
        >= list->fontMetrics().horizontalAdvance(longest));

    // The current row is the last, and whole above the bar.
    const int rowHeight = list->fontMetrics().height();
    const int shownRows = list->viewport()->height() / rowHeight;
    QCOMPARE(list->currentRow(), m_form2->activityLog().rowCount() - 1);
    QVERIFY(list->currentRow() < list->verticalScrollBar()->value() + shownRows);

    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Right);
    QVERIFY(bar->value() > 0);
}

// A full list drops record data first: the Listen entry and an error stay
// while the oldest chunks go.
void TestWindows::fullListDropsRecordDataFirst()
{
    startUp();
    emit m_server->errorReported("Errore : 8 - cannot write the import file");
    // Chunks, which show as they came, without a time stamp.
    for (int i = 0; i < ActivityLog::Capacity; ++i)
        emit m_server->activityAdded(
            Activity::now(ActivityKind::Chunk, "entry " + QByteArray::number(i)));
    const ActivityLog &log = m_form2->activityLog();
    const QString last = QStringLiteral("entry %1").arg(ActivityLog::Capacity - 1);
    QTRY_VERIFY(log.rowCount() == ActivityLog::Capacity && log.text(log.rowCount() - 1) == last);
    QVERIFY(log.text(0).contains(QStringLiteral(" Listen at ")));
    QVERIFY(
        log.isProblem(1) && log.text(1).endsWith(QStringLiteral("cannot write the import file")));
    QCOMPARE(log.text(2), QStringLiteral("entry 2")); // entries 0 and 1 are gone
    QCOMPARE(child<ActivityView>(m_form2.get(), "List1")->currentRow(), ActivityLog::Capacity - 1);
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
