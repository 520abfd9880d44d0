#pragma once

#include <QWidget>

class QPushButton;

// What both windows do alike: a client area of a default size in twips, grown
// with the font as its controls are, that the user may make larger (the
// controls follow it as each is told to, see WindowStyle::Follow), the
// program's icon, centring on the screen, smaller than its default where the
// screen is, the keyboard focus on one control when first shown, and a
// title-bar close that is refused with a tip pointing at the window's own
// "Fine".
class FormWindow : public QWidget
{
    Q_OBJECT
public:
    // Both windows have a client area of this size, in twips; a window may
    // be taller, for controls below those both have.
    static constexpr int ClientWidth = 4755;
    static constexpr int ClientHeight = 5880;

    explicit FormWindow(const char *objectName, QWidget *parent = nullptr,
        Qt::WindowFlags flags = {}, int clientHeight = ClientHeight);

    // The client area's default size, in pixels for the font now.
    QSize defaultSize() const;

protected:
    // Centres the window on its screen now, and again when it is first shown:
    // only then does the window system tell the size of the frame around it.
    void centreOnScreen();
    // How much shorter than its default the window may be, in twips: what
    // the controls that grow tall can give up.
    void setShrinkableHeight(int twips);
    // The control that has the focus when the window is first shown.
    void setFirstFocus(QWidget *control) { m_firstFocus = control; }
    // The button that closes the window, and what the tip at it says when
    // the title bar's close is refused.
    void setFineButton(QPushButton *button, const QString &closeTip);
    QPushButton *fineButton() const { return m_fineButton; }

    // Says, when the title bar's close is refused, to use "Fine": a tip at
    // the button.
    virtual void closeRefused();

    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void fitToFont();
    void fitToScreen();
    bool hasFrame() const;

    const int m_clientHeight;   // in twips
    int m_shrinkableHeight = 0; // in twips
    QWidget *m_firstFocus = nullptr;
    QPushButton *m_fineButton = nullptr;
    QString m_closeTip;
    bool m_centred = false;
    bool m_shownOnce = false;
    bool m_awaitingFrame = false; // shown, centred, the frame not known yet
};
