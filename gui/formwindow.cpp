#include "gui/formwindow.h"

#include "gui/windowstyle.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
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

void FormWindow::setShrinkableHeight(int twips)
{
    m_shrinkableHeight = twips;
    fitToFont();
}

QSize FormWindow::defaultSize() const
{
    return QSize(
        WindowStyle::twips(ClientWidth, font()), WindowStyle::twips(m_clientHeight, font()));
}

void FormWindow::centreOnScreen()
{
    m_centred = true;
    fitToScreen();
    WindowStyle::centreOnScreen(this);
}

// The client area and every control grow and shrink with the font, so that
// a larger desktop font cuts no caption. Narrower than its default the
// window would put the controls on the right over those on the left.
void FormWindow::fitToFont()
{
    const QSize size = defaultSize();
    setMinimumSize(size.width(), size.height() - WindowStyle::twips(m_shrinkableHeight, font()));
    fitToScreen();
    WindowStyle::placeControls(this, this->size() - size);
}

// The default size; on a screen smaller than that (a small one at a large
// scale), as small as the window can be, within the screen where that is
// enough.
void FormWindow::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen) {
        resize(defaultSize());
        return;
    }
    const QSize frame = frameGeometry().size() - size();
    const QSize available = screen->availableGeometry().size() - frame;
    resize(defaultSize().boundedTo(available).expandedTo(minimumSize()));
}

void FormWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    WindowStyle::placeControls(this, size() - defaultSize());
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
    // window appears; a window manager of X11 frames the window only after
    // it has appeared, and the window is placed again then (moveEvent).
    if (m_centred) {
        fitToScreen();
        WindowStyle::centreOnScreen(this);
        m_awaitingFrame = !hasFrame();
    }
    if (m_firstFocus)
        m_firstFocus->setFocus();
}

// Framing moves the window: the first move that comes with a frame fits
// and centres it again, before the user can have moved it.
void FormWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (!m_awaitingFrame || !hasFrame())
        return;
    m_awaitingFrame = false;
    fitToScreen();
    WindowStyle::centreOnScreen(this);
}

bool FormWindow::hasFrame() const
{
    return frameGeometry().size() != size();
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
