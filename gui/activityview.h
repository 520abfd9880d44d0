#pragma once

#include <QAbstractScrollArea>

class ActivityLog;

// List1, the activity list on screen: one line per entry of an ActivityLog,
// the current entry highlighted. It paints only the rows in sight, so adding
// an entry costs the same with 32,768 entries as with ten (a list view would
// lay out every row again at each insertion).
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

private:
    int rowHeight() const;
    int visibleRows() const;
    void scrollToCurrent();
    // Widens the rows to the widest of these entries.
    void measureRows(int first, int last);
    void onRowsRemoved(int count);
    void updateScrollBars();

    const ActivityLog &m_log;
    int m_current = -1;
    int m_widest = 0; // of the entries seen, for the horizontal scroll bar
};
