#pragma once

#include "settings/settings.h"

#include <QWidget>

#include <array>

class QLineEdit;

// Form3, the settings window: the seven settings in edit fields, which are the
// master copy, and "Salva Parametri", which writes parm01.txt and hands the
// values on. It is created hidden at start-up and lives until the program
// ends; "Fine" hides it with its fields as they are, and closing it from its
// title bar is refused.
class Form3 : public QWidget
{
    Q_OBJECT
public:
    explicit Form3(const QString &programDir, QWidget *parent = nullptr);

    // Fills the fields and centres the window (once; it is not centred again).
    void load(const Settings &settings);
    Settings fields() const;

signals:
    // parm01.txt now holds these values; they are the new working copy.
    void saved(const Settings &settings);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void save();

    const QString m_programDir;
    std::array<QLineEdit *, ParamCount> m_fields {}; // in the order of Param
    QLineEdit *m_firstFocus = nullptr;
    bool m_shownOnce = false;
};
