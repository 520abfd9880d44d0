#include "gui/settingswindow.h"

#include "core/settingsfile.h"
#include "core/textfile.h"
#include "gui/windowstyle.h"

#include <QFile>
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

} // namespace

SettingsWindow::SettingsWindow(const QString &programDir, QWidget *parent)
    : FormWindow("Form3", parent, Qt::Window)
    , m_programDir(programDir)
{
    setWindowTitle(QStringLiteral("Quordel - Settings"));
    // The transfer window takes no input while this one is open; the server
    // it runs is not held up.
    setWindowModality(Qt::ApplicationModal);

    label(this, "Label1", "Imported File Path", twipsRect(120, 120, 1695, 255));
    field(Setting::ImportPath) = textBox(this, "Text7", twipsRect(120, 360, 4455, 375));
    label(this, "Label2", "Exported File Path", twipsRect(120, 840, 1575, 255));
    field(Setting::ExportPath) = textBox(this, "Text6", twipsRect(120, 1080, 4455, 375));
    horizontalLine(this, "Line1", 120, 4560, 1560);
    label(this, "Label3", "Scontrino", twipsRect(120, 1680, 855, 255));
    field(Setting::ReceiptFile) = textBox(this, "Text4", twipsRect(120, 1920, 4455, 375));
    label(this, "Label4", "Scontrino Start", twipsRect(120, 2400, 1695, 255));
    field(Setting::ReceiptStartFile) = textBox(this, "Text1", twipsRect(120, 2640, 4455, 375));
    label(this, "Label5", "ComPort", twipsRect(120, 3120, 855, 255));
    field(Setting::ComPort) = textBox(this, "Text2", twipsRect(120, 3360, 855, 375));
    label(this, "Label6", "Settings", twipsRect(1080, 3120, 1695, 255));
    field(Setting::SerialLine) = textBox(this, "Text3", twipsRect(1080, 3360, 1695, 375));
    horizontalLine(this, "Line3", 120, 4560, 3840);
    label(this, "Label7", "Local Port", twipsRect(120, 3960, 855, 255));
    field(Setting::LocalPort) = textBox(this, "Text5", twipsRect(120, 4200, 855, 375));
    horizontalLine(this, "Line2", 120, 4560, 5280);
    auto *fineButton = button(this, "Command3", "Fine", twipsRect(120, 5400, 1575, 375));
    auto *saveButton = button(this, "Command4", "Salva Parametri", twipsRect(3000, 5400, 1575, 375));

    tabOrder({ field(Setting::ReceiptFile), field(Setting::ExportPath),
        field(Setting::ImportPath), saveButton, field(Setting::ReceiptStartFile),
        field(Setting::ComPort), field(Setting::SerialLine), fineButton,
        field(Setting::LocalPort) });
    setFirstFocus(field(Setting::ReceiptFile));

    connect(fineButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(saveButton, &QPushButton::clicked, this, &SettingsWindow::save);
}

void SettingsWindow::setField(Setting setting, const QByteArray &value)
{
    field(setting)->setText(shown(setting, value));
}

void SettingsWindow::load(const Settings &settings)
{
    for (Setting setting : AllSettings)
        setField(setting, settings[setting]);
    centreOnScreen(this);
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
            setField(setting, SettingsFile::defaultValue(setting, m_programDir));
    }
    // The values are written as they stand; they are trimmed when read back.
    const Settings settings = fields();
    QString error;
    if (!SettingsFile::save(m_programDir, settings, &error)) {
        showMessage(this, QStringLiteral("The settings could not be saved: %1").arg(error), true);
        return;
    }
    emit saved(settings);
    showMessage(this, QStringLiteral("settings saved"));
}
