/*
 * Builds the settings window: labels, one line edit per setting placed by twips coordinates and
 * kept in m_fields indexed by Param, and two buttons. load() copies a Settings into the fields,
 * and fields() reads them back as bytes. The save button fills blank fields with their defaults
 * and writes the file; only if that succeeds does it emit saved(). The window refuses to close
 * from its title bar, and focus goes to the receipt field on its first show only.
 */
#include "settings/settingswindow.h"

#include "app/windowstyle.h"
#include "settings/settingsfile.h"
#include "settings/textfile.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

using namespace WindowStyle;

namespace {
// Client area in twips, converted to pixels by twips().
constexpr int ClientWidth = 4755;
constexpr int ClientHeight = 5880;
} // namespace

Form3::Form3(const QString &programDir, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_programDir(programDir)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Quordel - Settings"));
    setWindowIcon(icon());
    // The transfer window takes no input while this one is open; the server
    // it runs is not held up.
    setWindowModality(Qt::ApplicationModal);
    resize(twips(ClientWidth), twips(ClientHeight));

    label(this, "Label1", "Imported File Path", twipsRect(120, 120, 1695, 255));
    m_fields[Param01] = textBox(this, "Text7", twipsRect(120, 360, 4455, 375));
    label(this, "Label2", "Exported File Path", twipsRect(120, 840, 1575, 255));
    m_fields[Param02] = textBox(this, "Text6", twipsRect(120, 1080, 4455, 375));
    horizontalLine(this, "Line1", 120, 4560, 1560);
    label(this, "Label3", "Scontrino", twipsRect(120, 1680, 855, 255));
    m_fields[Param03] = textBox(this, "Text4", twipsRect(120, 1920, 4455, 375));
    label(this, "Label4", "Scontrino Start", twipsRect(120, 2400, 1695, 255));
    m_fields[Param04] = textBox(this, "Text1", twipsRect(120, 2640, 4455, 375));
    label(this, "Label5", "ComPort", twipsRect(120, 3120, 855, 255));
    m_fields[Param05] = textBox(this, "Text2", twipsRect(120, 3360, 855, 375));
    label(this, "Label6", "Settings", twipsRect(1080, 3120, 1695, 255));
    m_fields[Param06] = textBox(this, "Text3", twipsRect(1080, 3360, 1695, 375));
    horizontalLine(this, "Line3", 120, 4560, 3840);
    label(this, "Label7", "Local Port", twipsRect(120, 3960, 855, 255));
    m_fields[Param07] = textBox(this, "Text5", twipsRect(120, 4200, 855, 375));
    horizontalLine(this, "Line2", 120, 4560, 5280);
    auto *fineButton = button(this, "Command3", "Fine", twipsRect(120, 5400, 1575, 375));
    auto *saveButton = button(this, "Command4", "Salva Parametri", twipsRect(3000, 5400, 1575, 375));

    // Tab moves through this list in order, starting at the receipt field rather than following
    // the on-screen layout. Each setTabOrder call links one widget to the next.
    const QList<QWidget *> tabOrder = { m_fields[Param03], m_fields[Param02], m_fields[Param01],
        saveButton, m_fields[Param04], m_fields[Param05], m_fields[Param06], fineButton,
        m_fields[Param07] };
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    m_firstFocus = m_fields[Param03];

    connect(fineButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(saveButton, &QPushButton::clicked, this, &Form3::save);
}

void Form3::load(const Settings &settings)
{
    for (int p = 0; p < ParamCount; ++p)
        m_fields[p]->setText(text(settings[p]));
    centreOnScreen(this);
}

Settings Form3::fields() const
{
    Settings settings;
    for (int p = 0; p < ParamCount; ++p)
        settings[p] = bytes(m_fields[p]->text());
    return settings;
}

void Form3::save()
{
    // Blank fields take their defaults first, path defaults computed now.
    for (int p = 0; p < ParamCount; ++p) {
        // The test trims spaces, so a field holding only spaces takes its default here, whereas a
        // line of spaces in the file reads back as empty. Fields filled here keep their defaults
        // even when the save below fails.
        if (TextFile::trimSpaces(bytes(m_fields[p]->text())).isEmpty())
            m_fields[p]->setText(text(SettingsFile::defaultValue(Param(p), m_programDir)));
    }
    // The values are written as they stand; they are trimmed when read back.
    const Settings settings = fields();
    QString error;
    // On failure the error is shown and saved() is not emitted, so receivers keep their earlier
    // values.
    if (!SettingsFile::save(m_programDir, settings, &error)) {
        showMessage(this, QStringLiteral("The settings could not be saved: %1").arg(error), true);
        return;
    }
    emit saved(settings);
    showMessage(this, QStringLiteral("settings saved"));
}

void Form3::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows leave focus where it was when the window was hidden.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_firstFocus->setFocus();
    }
}

void Form3::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window alive; only "Fine" hides it.
    event->ignore();
}
