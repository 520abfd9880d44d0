/*
 * Draws one progress line on a stream, redrawing it in place with a carriage return and a clear to
 * its end. start resets the counts and clocks. update records new counts but redraws at most once
 * per RedrawInterval, and finish draws the last state and ends the line. A waiting note can be
 * shown once beforehand and cleared by endWaiting. A disabled meter writes nothing.
 */
#include "client/progressmeter.h"

#include "client/counted.h"
#include "common/platform/terminal.h"

namespace {

// Clears what is left of an earlier, longer line.
constexpr char ClearToEnd[] = "\x1b[K";

QByteArray humanBytes(double bytes)
{
    static const char *const Units[] = { "B", "KiB", "MiB", "GiB" };
    int unit = 0;
    // Divides by 1024 up to GiB at most: 1536 bytes gives "1.5 KiB", and 500 gives "500 B" without
    // decimals.
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    return QByteArray::number(bytes, 'f', unit == 0 ? 0 : 1) + ' ' + Units[unit];
}

} // namespace

ProgressMeter::ProgressMeter(bool enabled, std::FILE *out)
    : m_enabled(enabled)
    , m_out(out)
{
}

bool ProgressMeter::wanted(bool quiet)
{
    return !quiet && Terminal::isStandardError();
}

void ProgressMeter::showWaiting(QByteArrayView what)
{
    if (!m_enabled || m_waitingShown)
        return;
    write('\r' + what.toByteArray() + ClearToEnd);
    m_waitingShown = true;
}

void ProgressMeter::endWaiting()
{
    if (!m_waitingShown)
        return;
    write(QByteArray("\r") + ClearToEnd);
    m_waitingShown = false;
}

void ProgressMeter::start(QLatin1String unit, qint64 total)
{
    m_unit = unit;
    m_total = total;
    m_done = 0;
    m_bytes = 0;
    m_clock.start();
    m_sinceDraw.start();
}

void ProgressMeter::update(qint64 done, qint64 bytes)
{
    m_done = done;
    m_bytes = bytes;
    if (m_enabled && m_sinceDraw.elapsed() >= RedrawInterval)
        draw();
}

void ProgressMeter::finish()
{
    // Skipped once finished, since the clock is invalidated below, until start runs again.
    if (!m_enabled || !m_clock.isValid())
        return;
    draw();
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_clock.invalidate();
}

void ProgressMeter::draw()
{
    write('\r' + text(m_done, m_total, m_bytes, m_clock.elapsed(), m_unit) + ClearToEnd);
    m_sinceDraw.restart();
}

void ProgressMeter::write(QByteArrayView line)
{
    std::fwrite(line.data(), 1, size_t(line.size()), m_out);
    std::fflush(m_out);
}

QByteArray ProgressMeter::text(
    qint64 done, qint64 total, qint64 bytes, qint64 elapsedMs, QLatin1String unit)
{
    QByteArray line;
    if (total > 0) {
        // Clamps the count into 0 to total for the bar and the percentage, while the done/total
        // text shows it unclamped. 3 of 4 gives " 75%".
        const qint64 shown = qBound<qint64>(0, done, total);
        const int filled = int(shown * BarWidth / total);
        line += '[' + QByteArray(filled, '#') + QByteArray(BarWidth - filled, '.') + "] ";
        line += QByteArray::number(shown * 100 / total).rightJustified(3) + "%  ";
        line += QByteArray::number(done) + '/' + QByteArray::number(total);
    } else {
        line += QByteArray::number(done);
    }
    // "1/2 records", "2/2 records", "1/1 record", "1 record"
    const QString noun = Counted::noun(total > 0 ? total : done, unit);
    line += ' ' + noun.toLatin1() + "  " + humanBytes(double(bytes));
    // No rate before a millisecond has passed, which avoids dividing by zero. 2048 bytes in 500 ms
    // shows "4.0 KiB/s".
    if (elapsedMs > 0)
        line += "  " + humanBytes(double(bytes) * 1000 / double(elapsedMs)) + "/s";
    return line;
}
