#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <initializer_list>

class QFont;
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

// Both windows are drawn in twips (1/1440 inch) for an 8 pt font: at 96 DPI
// and that font, 15 twips are one pixel. A larger font makes every length
// larger by the ratio of its height to the height of the same family at 8 pt,
// so that every caption keeps its whole text. Pixels for a length in twips at
// the screen's logical DPI, for a window showing this font:
int twips(int length, const QFont &font);

// Controls named as their windows name them, placed at a rectangle in twips
// (left, top, width, height), for the font of the window they are in.
QLabel *label(QWidget *parent, const char *name, const char *caption, const QRect &twips);
QPushButton *button(QWidget *parent, const char *name, const char *caption, const QRect &twips);
// A text box that holds its own name until it is filled.
QLineEdit *textBox(QWidget *parent, const char *name, const QRect &twips);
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
// Places a control at a rectangle in twips; placeControls() places it again.
void placeInTwips(QWidget *control, const QRect &twips);
// How a control placed in twips follows a window larger (or smaller) than
// its default size: it stays where it is unless it moves with the right or
// bottom edge, or grows with the width or height.
enum Follow : int {
    Stays = 0,
    MovesRight = 1,
    MovesDown = 2,
    GrowsWide = 4,
    GrowsTall = 8,
};
void setFollow(QWidget *control, int follow);
// Places every control of the window placed by placeInTwips() again, for the
// window's font as it is now, in a window this much larger than its default.
void placeControls(QWidget *window, const QSize &extra = {});
template <typename Widget> Widget *place(QWidget *parent, const char *name, const QRect &twips)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    placeInTwips(widget, twips);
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
// A question under the same caption, answered Yes or No; Esc answers No,
// which is also the button Enter presses first. True for Yes.
bool askYesNo(QWidget *parent, const QString &text);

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
