/*
 * Draws an ActivityLog as a scrolled list of single-line rows, painting and measuring only the
 * rows the vertical scroll bar puts in sight. The vertical scroll bar's value is the index of the
 * top row, so rowAt, scrollToCurrent and paintEvent turn pixels into rows by one font height. The
 * log's signals refresh the scroll ranges and repaint. The horizontal range follows m_widest,
 * which paintEvent raises as it measures rows and a font change resets. Clicks and keys move
 * m_current only through setCurrentRow.
 */
#include "gui/activityview.h"

#include "gui/activitylog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

namespace {
// Pixels left of the warning sign, between sign and text, and after the widest text in the
// horizontal range.
constexpr int TextMargin = 3;
// Dark enough to read on a light list, and not the highlight's colour.
constexpr QRgb ProblemColour = 0xffb00020;
} // namespace

// The log is held by reference, so it must outlive the view.
ActivityView::ActivityView(const ActivityLog &log, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_log(log)
{
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(&log, &ActivityLog::rowsInserted, this, [this] {
        updateScrollBars();
        viewport()->update();
    });
    connect(&log, &ActivityLog::modelReset, this, &ActivityView::onReset);
}

int ActivityView::rowHeight() const
{
    return fontMetrics().height();
}

int ActivityView::visibleRows() const
{
    // Never below one, so paging still moves in a viewport shorter than a row; 100 pixels with
    // 16-pixel rows gives 6.
    return qMax(1, viewport()->height() / rowHeight());
}

void ActivityView::setCurrentRow(int row)
{
    // Rows the log lacks leave the current row unchanged, as does the -1 that End gives on an
    // empty log.
    if (row < 0 || row >= m_log.rowCount())
        return;
    m_current = row;
    scrollToCurrent();
    viewport()->update();
}

void ActivityView::scrollToCurrent()
{
    const int row = m_current;
    QScrollBar *bar = verticalScrollBar();
    // With the top at 10 and 6 rows in sight, row 17 is below: the top becomes 12, showing rows 12
    // to 17.
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + visibleRows())
        bar->setValue(row - visibleRows() + 1);
}

int ActivityView::rowAt(int y) const
{
    // May give a row past the log's end; callers check it.
    return verticalScrollBar()->value() + y / rowHeight();
}

int ActivityView::textIndent(int row) const
{
    // A problem row with 16-pixel rows starts its text at 3 + 16 + 3 = 22.
    return TextMargin + (m_log.isProblem(row) ? rowHeight() + TextMargin : 0);
}

// Rows are as wide as their text in the font of the moment.
void ActivityView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    // Widths measured in the old font no longer hold; the next paint measures from zero.
    m_widest = 0;
    updateScrollBars();
    viewport()->update();
}

// Entries were dropped to make room: the list is shown anew.
void ActivityView::onReset()
{
    // An empty log gives -1, no current row; a current row past a shorter log moves to its last
    // row.
    m_current = qMin(m_current, m_log.rowCount() - 1);
    updateScrollBars();
    viewport()->update();
}

bool ActivityView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const int row = rowAt(help->pos().y());
    if (row >= 0 && row < m_log.rowCount())
        QToolTip::showText(help->globalPos(), m_log.text(row), viewport());
    else
        QToolTip::hideText();
    // The event counts as handled whether or not a row was hit.
    return true;
}

void ActivityView::updateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    // 50 rows with 6 in sight give a range of 0 to 44, the last page showing rows 44 to 49.
    vertical->setRange(0, qMax(0, m_log.rowCount() - visibleRows()));
    vertical->setPageStep(visibleRows());
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, qMax(0, m_widest + TextMargin - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
}

void ActivityView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    // The horizontal scroll bar that comes with a long entry takes a row's
    // height: the current row stays in sight above it.
    if (m_current >= 0)
        scrollToCurrent();
}

void ActivityView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int height = rowHeight();
    const int first = verticalScrollBar()->value();
    // One row more than fits whole: the partly shown row at the bottom is drawn too, clamped to
    // the log's last row.
    const int last = qMin(m_log.rowCount() - 1, first + visibleRows());
    const int scrolled = horizontalScrollBar()->value();
    const int width = viewport()->width();
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    int widest = m_widest;
    for (int row = first; row <= last; ++row) {
        const QRect line(0, (row - first) * height, width, height);
        const bool current = row == m_current;
        const bool problem = m_log.isProblem(row);
        if (current)
            painter.fillRect(line, palette().brush(QPalette::Highlight));
        if (problem)
            warning.paint(&painter, QRect(TextMargin - scrolled, line.y(), height, height));
        QColor pen = palette().color(current ? QPalette::HighlightedText : QPalette::Text);
        // The problem colour is used only off the highlight, where the highlighted text colour
        // stays readable.
        if (problem && !current)
            pen = QColor::fromRgb(ProblemColour);
        painter.setPen(pen);
        const QString text = m_log.text(row);
        const int indent = textIndent(row);
        painter.drawText(line.adjusted(indent - scrolled, 0, 0, 0),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        widest = qMax(widest, indent + fontMetrics().horizontalAdvance(text));
    }
    // A row wider than any painted before widens the scroll range.
    if (widest > m_widest) {
        m_widest = widest;
        // Called only when the width grew, so repainting the same rows does not reset the range
        // again.
        updateScrollBars();
    }
}

void ActivityView::mousePressEvent(QMouseEvent *event)
{
    // A click below the last row selects nothing.
    setCurrentRow(rowAt(int(event->position().y())));
}

void ActivityView::keyPressEvent(QKeyEvent *event)
{
    const int last = m_log.rowCount() - 1;
    // Copy is checked before the movement keys; with no current row it does nothing.
    if (event->matches(QKeySequence::Copy)) {
        if (m_current >= 0)
            QGuiApplication::clipboard()->setText(m_log.text(m_current));
        return;
    }
    switch (event->key()) {
    // With no current row (-1), both Up and Down select row 0.
    case Qt::Key_Up: setCurrentRow(qMax(0, m_current - 1)); break;
    case Qt::Key_Down: setCurrentRow(qMin(last, m_current + 1)); break;
    case Qt::Key_PageUp: setCurrentRow(qMax(0, m_current - visibleRows())); break;
    case Qt::Key_PageDown: setCurrentRow(qMin(last, m_current + visibleRows())); break;
    case Qt::Key_Home: setCurrentRow(0); break;
    case Qt::Key_End: setCurrentRow(last); break;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}
