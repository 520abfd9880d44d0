#include "gui/settingswindow.h"

#include "common/textfile.h"
#include "core/settings/settingsfile.h"
#include "core/settings/settingsstore.h"
#include "gui/windowstyle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace WindowStyle;

namespace {

// A path is a file name: shown and saved in the system's encoding, so that
// what is typed is the name the server opens. The other settings are 8-bit
// text, one byte to one character.
QString shown(Setting setting, const QByteArray &value)
{
    return isPath(setting) ? QFile::decodeName(value) : text(value);
}

QByteArray stored(Setting setting, const QString &shownText)
{
    return isPath(setting) ? QFile::encodeName(shownText) : bytes(shownText);
}

struct SettingBox
{
    Setting setting;
    CaptionedBox box;
};

// The fields from top to bottom: caption name, caption, field name, then
// left, top, caption width and field width in twips.
constexpr SettingBox SettingBoxes[] = {
    { Setting::ImportPath, { "Label1", "Imported File Path", "Text7", 120, 120, 1695, 4455 } },
    { Setting::ExportPath, { "Label2", "Exported File Path", "Text6", 120, 840, 1695, 4455 } },
    { Setting::ReceiptFile, { "Label3", "Scontrino", "Text4", 120, 1680, 855, 4455 } },
    { Setting::ReceiptStartFile, { "Label4", "Scontrino Start", "Text1", 120, 2400, 1695, 4455 } },
    { Setting::ComPort, { "Label5", "ComPort", "Text2", 120, 3120, 855, 855 } },
    { Setting::SerialLine, { "Label6", "Settings", "Text3", 1080, 3120, 1695, 1695 } },
    { Setting::LocalPort, { "Label7", "Local Port", "Text5", 120, 3960, 1695, 855 } },
};

// The notes, left, top, width and height in twips: the path notes right of
// their fields' captions, the port's right of its field, on as many lines as
// its sentence needs.
constexpr QRect ImportNoteRect(1920, 120, 2655, 255);
constexpr QRect ExportNoteRect(1920, 840, 2655, 255);
constexpr QRect PortNoteRect(1080, 3960, 3495, 1200);
// On a screen shorter than the window (a small one at a large scale), the
// port note gives up its lines past the third, and the line and the buttons
// under it move up; the Local Port field keeps clear of the line.
constexpr int PortNoteSpareHeight = 600;

const QString MissingFile = QStringLiteral("The file does not exist");
const QString MissingFolder = QStringLiteral("Its folder does not exist");

// A path as the server opens it: trimmed, in the system's encoding.
QFileInfo pathInfo(const QByteArray &value)
{
    return QFileInfo(QFile::decodeName(TextFile::trimSpaces(value).toByteArray()));
}

} // namespace

SettingsWindow::SettingsWindow(SettingsStore &store, QWidget *parent)
    : FormWindow("Form3", parent, Qt::Window)
    , m_store(store)
{
    setWindowTitle(QStringLiteral("Quordel - Settings"));
    // The transfer window takes no input while this one is open; the server
    // it runs is not held up.
    setWindowModality(Qt::ApplicationModal);

    for (const auto &[setting, box] : SettingBoxes)
        field(setting) = captionedBox(this, box);
    QFrame *const lines[] = { horizontalLine(this, "Line1", 120, 4560, 1560),
        horizontalLine(this, "Line3", 120, 4560, 3840) };
    QFrame *bottomLine = horizontalLine(this, "Line2", 120, 4560, 5280);
    // Left, top, width and height in twips.
    auto *fineButton = button(this, "Command3", "Fine", QRect(120, 5400, 1575, 375));
    auto *saveButton = button(this, "Command4", "Salva Parametri", QRect(3000, 5400, 1575, 375));
    setFineButton(fineButton, QStringLiteral("Use Fine to close the settings"));

    // Larger, the lines span the window and the buttons keep to its bottom
    // corners.
    for (QFrame *line : lines)
        setFollow(line, GrowsWide);
    setFollow(bottomLine, GrowsWide | MovesDown);
    setFollow(fineButton, MovesDown);
    setFollow(saveButton, MovesRight | MovesDown);

    tabOrder({ field(Setting::ReceiptFile), field(Setting::ExportPath), field(Setting::ImportPath),
        saveButton, field(Setting::ReceiptStartFile), field(Setting::ComPort),
        field(Setting::SerialLine), fineButton, field(Setting::LocalPort) });
    setFirstFocus(field(Setting::ReceiptFile));

    addNotes();
    connect(fineButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(saveButton, &QPushButton::clicked, this, &SettingsWindow::save);
}

void SettingsWindow::addNotes()
{
    m_importNote = label(this, "ImportNote", "", ImportNoteRect);
    m_exportNote = label(this, "ExportNote", "", ExportNoteRect);
    m_portNote = label(this, "PortNote", "", PortNoteRect);
    m_portNote->setWordWrap(true);
    m_portNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFollow(m_portNote, GrowsWide | GrowsTall);
    setShrinkableHeight(PortNoteSpareHeight);
    for (Setting setting : { Setting::ImportPath, Setting::ExportPath, Setting::LocalPort })
        connect(field(setting), &QLineEdit::textChanged, this, &SettingsWindow::showNotes);
}

QByteArray SettingsWindow::storedField(Setting setting) const
{
    return stored(setting, field(setting)->text());
}

// A blank field takes its default at the save, which can serve: no note.
QString SettingsWindow::portNote() const
{
    const QByteArray port = storedField(Setting::LocalPort);
    QStringList notes;
    if (!TextFile::trimSpaces(port).isEmpty())
        notes.append(SettingsFile::portProblem(TextFile::trimSpaces(port)));
    if (const auto override = m_store.portOverride()) {
        notes.append(QStringLiteral("--port %1 is in force while the program runs").arg(*override));
    }
    notes.removeAll(QString());
    return notes.join(QLatin1Char('\n'));
}

void SettingsWindow::showNotes()
{
    m_portNote->setText(portNote());
    const QByteArray exportPath = storedField(Setting::ExportPath);
    const bool noExport
        = !TextFile::trimSpaces(exportPath).isEmpty() && !pathInfo(exportPath).exists();
    m_exportNote->setText(noExport ? MissingFile : QString());
    const QByteArray importPath = storedField(Setting::ImportPath);
    const bool noFolder = !TextFile::trimSpaces(importPath).isEmpty()
        && !pathInfo(importPath).absoluteDir().exists();
    m_importNote->setText(noFolder ? MissingFolder : QString());
}

// Esc leaves as "Fine" does, with the fields as they are.
void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel))
        fineButton()->click();
    else
        FormWindow::keyPressEvent(event);
}

void SettingsWindow::setField(Setting setting, const QByteArray &value)
{
    field(setting)->setText(shown(setting, value));
}

void SettingsWindow::load(const Settings &settings)
{
    for (Setting setting : AllSettings)
        setField(setting, settings[setting]);
    showNotes();
    centreOnScreen();
}

Settings SettingsWindow::fields() const
{
    Settings settings;
    for (Setting setting : AllSettings)
        settings[setting] = stored(setting, field(setting)->text());
    return settings;
}

void SettingsWindow::save()
{
    // Blank fields take their defaults first, path defaults computed now.
    for (Setting setting : AllSettings) {
        if (TextFile::trimSpaces(stored(setting, field(setting)->text())).isEmpty())
            setField(setting, m_store.defaultValue(setting));
    }
    // A port that cannot serve is not saved: the note beside it says why.
    showNotes();
    if (!SettingsFile::portProblem(TextFile::trimSpaces(storedField(Setting::LocalPort))).isEmpty())
        return;
    // The values are written as they stand; they are trimmed when read back.
    const Settings settings = fields();
    QString error;
    if (!m_store.save(settings, &error)) {
        showMessage(this, QStringLiteral("The settings could not be saved: %1").arg(error), true);
        return;
    }
    showMessage(this, QStringLiteral("settings saved"));
}
