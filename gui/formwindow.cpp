#include "gui/formwindow.h"

#include "gui/windowstyle.h"

#include <QCloseEvent>

FormWindow::FormWindow(const char *objectName, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowIcon(WindowStyle::icon());
    resize(WindowStyle::twips(ClientWidth), WindowStyle::twips(ClientHeight));
}

void FormWindow::centreOnScreen()
{
    m_centred = true;
    WindowStyle::centreOnScreen(this);
}

void FormWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The frame is known now where the window system says it before the
    // window appears; where it does not, this moves nothing.
    if (m_centred)
        WindowStyle::centreOnScreen(this);
    if (m_firstFocus)
        m_firstFocus->setFocus();
}

void FormWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
