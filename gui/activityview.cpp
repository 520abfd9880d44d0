#include "gui/activityview.h"

#include "gui/activitylog.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace {
constexpr int TextMargin = 3;
} // namespace

ActivityView::ActivityView(const ActivityLog &log, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_log(log)
{
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(&log, &ActivityLog::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { measureRows(first, last); });
    connect(&log, &ActivityLog::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { onRowsRemoved(last - first + 1); });
}

int ActivityView::rowHeight() const
{
    return fontMetrics().height();
}

int ActivityView::visibleRows() const
{
    return qMax(1, viewport()->height() / rowHeight());
}

void ActivityView::setCurrentRow(int row)
{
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
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + visibleRows())
        bar->setValue(row - visibleRows() + 1);
}

void ActivityView::measureRows(int first, int last)
{
    for (int row = first; row <= last; ++row)
        m_widest = qMax(m_widest, fontMetrics().horizontalAdvance(m_log.text(row)));
    updateScrollBars();
    viewport()->update();
}

// Rows are as wide as their text in the font of the moment.
void ActivityView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    m_widest = 0;
    measureRows(0, m_log.rowCount() - 1);
}

// The oldest entries were dropped: what is shown moves up with them.
void ActivityView::onRowsRemoved(int count)
{
    m_current = m_current - count >= 0 ? m_current - count : -1;
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->value() - count);
    viewport()->update();
}

void ActivityView::updateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    vertical->setRange(0, qMax(0, m_log.rowCount() - visibleRows()));
    vertical->setPageStep(visibleRows());
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, qMax(0, m_widest + 2 * TextMargin - viewport()->width()));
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
    const int last = qMin(m_log.rowCount() - 1, first + visibleRows());
    const int x = TextMargin - horizontalScrollBar()->value();
    const int width = viewport()->width();
    for (int row = first; row <= last; ++row) {
        const QRect line(0, (row - first) * height, width, height);
        const bool current = row == m_current;
        if (current)
            painter.fillRect(line, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(line.adjusted(x, 0, 0, 0),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_log.text(row));
    }
}

void ActivityView::mousePressEvent(QMouseEvent *event)
{
    setCurrentRow(verticalScrollBar()->value() + int(event->position().y()) / rowHeight());
}

void ActivityView::keyPressEvent(QKeyEvent *event)
{
    const int last = m_log.rowCount() - 1;
    switch (event->key()) {
    case Qt::Key_Up: setCurrentRow(qMax(0, m_current - 1)); break;
    case Qt::Key_Down: setCurrentRow(qMin(last, m_current + 1)); break;
    case Qt::Key_PageUp: setCurrentRow(qMax(0, m_current - visibleRows())); break;
    case Qt::Key_PageDown: setCurrentRow(qMin(last, m_current + visibleRows())); break;
    case Qt::Key_Home: setCurrentRow(0); break;
    case Qt::Key_End: setCurrentRow(last); break;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}
