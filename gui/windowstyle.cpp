#include "gui/windowstyle.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace WindowStyle {

namespace {
constexpr int TwipsPerInch = 1440;
constexpr qreal DesignPointSize = 8;
constexpr char MessageCaption[] = "Quordel";
// A captioned text box, in twips.
constexpr int CaptionHeight = 255;
constexpr int BoxOffset = 240; // from the caption's top to the box's
constexpr int BoxHeight = 375;
// Where a control placed in twips keeps its rectangle, to be placed again
// when the font of its window changes.
constexpr char TwipsProperty[] = "quordelTwips";
// How it follows a window of another size than its default (Follow).
constexpr char FollowProperty[] = "quordelFollow";
} // namespace

namespace {

qreal pixelsPerTwip(const QFont &font)
{
    QFont design = font;
    design.setPointSizeF(DesignPointSize);
    const qreal fontScale = QFontMetricsF(font).height() / QFontMetricsF(design).height();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return fontScale * dpi / TwipsPerInch;
}

} // namespace

int twips(int length, const QFont &font)
{
    return qRound(length * pixelsPerTwip(font));
}

void placeInTwips(QWidget *control, const QRect &twips)
{
    control->setProperty(TwipsProperty, twips);
    const qreal scale = pixelsPerTwip(control->parentWidget()->font());
    // Each edge is rounded on its own, so that controls that meet in twips
    // meet in pixels.
    const auto pixels = [scale](int length) { return qRound(length * scale); };
    control->setGeometry(QRect(QPoint(pixels(twips.left()), pixels(twips.top())),
        QPoint(
            pixels(twips.left() + twips.width()) - 1, pixels(twips.top() + twips.height()) - 1)));
}

void setFollow(QWidget *control, int follow)
{
    control->setProperty(FollowProperty, follow);
}

namespace {

QRect followed(QRect rect, int follow, const QSize &extra)
{
    if (follow & MovesRight)
        rect.translate(extra.width(), 0);
    if (follow & MovesDown)
        rect.translate(0, extra.height());
    if (follow & GrowsWide)
        rect.setWidth(rect.width() + extra.width());
    if (follow & GrowsTall)
        rect.setHeight(rect.height() + extra.height());
    return rect;
}

} // namespace

void placeControls(QWidget *window, const QSize &extra)
{
    for (QWidget *control : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QVariant twips = control->property(TwipsProperty);
        if (!twips.isValid())
            continue;
        placeInTwips(control, twips.toRect());
        const int follow = control->property(FollowProperty).toInt();
        if (follow != Stays)
            control->setGeometry(followed(control->geometry(), follow, extra));
    }
}

QLabel *label(QWidget *parent, const char *name, const char *caption, const QRect &twips)
{
    auto *widget = place<QLabel>(parent, name, twips);
    widget->setText(QString::fromLatin1(caption));
    return widget;
}

QPushButton *button(QWidget *parent, const char *name, const char *caption, const QRect &twips)
{
    auto *widget = place<QPushButton>(parent, name, twips);
    widget->setText(QString::fromLatin1(caption));
    // Enter presses the button that has the focus, as Space does; outside a
    // dialog a button takes Enter only when it is told to.
    widget->setAutoDefault(true);
    return widget;
}

QLineEdit *textBox(QWidget *parent, const char *name, const QRect &twips)
{
    auto *widget = place<QLineEdit>(parent, name, twips);
    widget->setText(QString::fromLatin1(name));
    return widget;
}

QLineEdit *captionedBox(QWidget *parent, const CaptionedBox &box)
{
    label(parent, box.captionName, box.caption,
        QRect(box.left, box.top, box.captionWidth, CaptionHeight));
    return textBox(
        parent, box.boxName, QRect(box.left, box.top + BoxOffset, box.boxWidth, BoxHeight));
}

QFrame *horizontalLine(QWidget *parent, const char *name, int left, int right, int y)
{
    constexpr int Thickness = 30; // two pixels at 96 DPI
    auto *line = place<QFrame>(parent, name, QRect(left, y, right - left, Thickness));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void tabOrder(std::initializer_list<QWidget *> controls)
{
    QWidget *previous = nullptr;
    for (QWidget *control : controls) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

QIcon icon()
{
    return QIcon(QStringLiteral(":/icons/quordel.png"));
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    // move() places the outer frame; before the first show the frame is not
    // known yet and the outer size is the client size.
    const QSize outer = window->frameGeometry().size();
    const QRect area = screen->geometry();
    window->move(area.x() + (area.width() - outer.width()) / 2,
        area.y() + (area.height() - outer.height()) / 2);
}

namespace {

QMessageBox *messageBox(QWidget *parent, const QString &text, bool isError)
{
    return new QMessageBox(isError ? QMessageBox::Warning : QMessageBox::Information,
        QString::fromLatin1(MessageCaption), text, QMessageBox::Ok, parent);
}

} // namespace

void showMessage(QWidget *parent, const QString &text, bool isError)
{
    const std::unique_ptr<QMessageBox> box(messageBox(parent, text, isError));
    box->exec();
}

QMessageBox *openMessage(QWidget *parent, const QString &text, bool isError)
{
    QMessageBox *box = messageBox(parent, text, isError);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

bool askYesNo(QWidget *parent, const QString &text)
{
    const std::unique_ptr<QMessageBox> box(new QMessageBox(QMessageBox::Question,
        QString::fromLatin1(MessageCaption), text, QMessageBox::Yes | QMessageBox::No, parent));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

} // namespace WindowStyle
