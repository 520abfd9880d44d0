#pragma once

#include <QAbstractScrollArea>

class ActivityLog;

// List1, the activity list on screen: one line per entry of an ActivityLog,
// the current entry highlighted, errors in red behind a warning sign. It
// paints and measures only the rows in sight, so adding entries costs the
// same with 32,768 entries as with ten (a list view would lay out every row
// again at each insertion). A tooltip shows an entry whole as it is kept;
// Ctrl+C copies the current one.
class ActivityView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ActivityView(const ActivityLog &log, QWidget *parent = nullptr);

    int currentRow() const { return m_current; }
    // Selects the row and scrolls it into sight.
    void setCurrentRow(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int rowHeight() const;
    int visibleRows() const;
    void scrollToCurrent();
    int rowAt(int y) const;
    // Where a row's text starts: behind the warning sign of an error.
    int textIndent(int row) const;
    void onReset();
    void updateScrollBars();

    const ActivityLog &m_log;
    int m_current = -1;
    int m_widest = 0; // of the entries painted, for the horizontal scroll bar
};
