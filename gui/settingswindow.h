#pragma once

#include "core/settings/settings.h"
#include "gui/formwindow.h"

#include <array>

class QLabel;
class QLineEdit;
class SettingsStore;

// Form3, the settings window: the seven settings in edit fields, which are the
// master copy, and "Salva Parametri", which hands the values to the store
// that writes parm01.txt. It is created hidden at start-up and lives until the program
// ends; "Fine" or Esc hides it with its fields as they are, and closing it
// from its title bar is refused. Notes beside the fields say, as they are
// typed, what would go wrong: a Local Port that cannot serve (it is not
// saved), an export file or an import folder that does not exist (saved all
// the same: they may come later), a --port that beats the Local Port.
class SettingsWindow : public FormWindow
{
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsStore &store, QWidget *parent = nullptr);

    // Fills the fields and centres the window. Once it has been shown it is
    // not centred again: it opens where the user left it.
    void load(const Settings &settings);
    Settings fields() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLineEdit *&field(Setting setting) { return m_fields[std::size_t(setting)]; }
    QLineEdit *field(Setting setting) const { return m_fields[std::size_t(setting)]; }
    void setField(Setting setting, const QByteArray &value);
    QByteArray storedField(Setting setting) const;
    void addNotes();
    QString portNote() const;
    void showNotes();
    void save();

    SettingsStore &m_store;
    std::array<QLineEdit *, AllSettings.size()> m_fields {};
    QLabel *m_portNote = nullptr;
    QLabel *m_exportNote = nullptr;
    QLabel *m_importNote = nullptr;
};
