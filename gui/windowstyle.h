#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <initializer_list>

class QFrame;
class QIcon;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QWidget;

// What both windows share: positions in twips, the icon, the message box, and
// the crossing between the program's bytes and the widgets' text.
namespace WindowStyle {

// Pixels for a length in twips (1/1440 inch) at the screen's logical DPI:
// at 96 DPI, 15 twips are one pixel.
int twips(int length);
QRect twipsRect(int left, int top, int width, int height);

// Controls named as their windows name them, placed in twips.
QLabel *label(QWidget *parent, const char *name, const char *caption, const QRect &rect);
QPushButton *button(QWidget *parent, const char *name, const char *caption, const QRect &rect);
// A text box that holds its own name until it is filled.
QLineEdit *textBox(QWidget *parent, const char *name, const QRect &rect);
// A text box under its caption, as every text box of both windows stands:
// the caption's top left corner at (left, top), the box a little lower.
struct CaptionedBox
{
    const char *captionName;
    const char *caption;
    const char *boxName;
    int left;
    int top;
    int captionWidth;
    int boxWidth;
};
QLineEdit *captionedBox(QWidget *parent, const CaptionedBox &box);
// A line from (left, y) to (right, y), in twips.
QFrame *horizontalLine(QWidget *parent, const char *name, int left, int right, int y);
template <typename Widget> Widget *place(QWidget *parent, const char *name, const QRect &rect)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(rect);
    return widget;
}

// Tab moves through the controls in this order.
void tabOrder(std::initializer_list<QWidget *> controls);

QIcon icon();

// Centres a window on its screen by its outer size, as far as it is known.
void centreOnScreen(QWidget *window);

// A modal box with an OK button under the caption every box shares; returns
// when the user has pressed OK.
void showMessage(QWidget *parent, const QString &text, bool isError = false);
// The same box, open without waiting: it goes when the user presses OK.
QMessageBox *openMessage(QWidget *parent, const QString &text, bool isError = false);

// Bytes are shown one byte to one character.
inline QString text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}
inline QByteArray bytes(const QString &text)
{
    return text.toLatin1();
}

} // namespace WindowStyle
