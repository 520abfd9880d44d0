#include "gui/formwindow.h"

#include "gui/windowstyle.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QToolTip>

namespace {
// Long enough to be read, short enough not to stay in the way.
constexpr int CloseTipMilliseconds = 5000;
} // namespace

FormWindow::FormWindow(
    const char *objectName, QWidget *parent, Qt::WindowFlags flags, int clientHeight)
    : QWidget(parent, flags)
    , m_clientHeight(clientHeight)
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowIcon(WindowStyle::icon());
    fitToFont();
}

void FormWindow::setFineButton(QPushButton *button, const QString &closeTip)
{
    m_fineButton = button;
    m_closeTip = closeTip;
}

void FormWindow::centreOnScreen()
{
    m_centred = true;
    WindowStyle::centreOnScreen(this);
}

// The client area and every control grow and shrink with the font, so that
// a larger desktop font cuts no caption.
void FormWindow::fitToFont()
{
    resize(WindowStyle::twips(ClientWidth, font()), WindowStyle::twips(m_clientHeight, font()));
    WindowStyle::placeControls(this);
}

void FormWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitToFont();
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

// Only "Fine" closes a window, so that the server is not ended by mistake: the
// title bar's close is refused, and a tip at "Fine" says so.
void FormWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (isVisible())
        closeRefused();
}

void FormWindow::closeRefused()
{
    if (m_fineButton) {
        QToolTip::showText(m_fineButton->mapToGlobal(m_fineButton->rect().center()), m_closeTip,
            m_fineButton, {}, CloseTipMilliseconds);
    }
}
