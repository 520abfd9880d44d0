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

void FormWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (m_firstFocus)
            m_firstFocus->setFocus();
    }
}

void FormWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
