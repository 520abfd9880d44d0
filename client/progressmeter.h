#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QLatin1String>

#include <cstdio>

// A one-line progress display on standard error, redrawn in place: a bar and
// a percentage when the total is known, then the count done, the bytes and the
// rate; before it, while the client waits for its turn, a line that says so.
// It is drawn only when enabled (standard error is a terminal and the
// user did not ask for quiet), at most a few times a second.
class ProgressMeter
{
public:
    static constexpr qint64 UnknownTotal = -1;
    static constexpr qint64 RedrawInterval = 100; // milliseconds
    static constexpr int BarWidth = 24;

    ProgressMeter(bool enabled, std::FILE *out = stderr);

    // Whether progress should be drawn for the user: not asked to be quiet
    // and standard error is a terminal.
    static bool wanted(bool quiet);

    // Says, until the progress line or a message takes its place, what the
    // client waits for before it can start ("waiting for the server ...").
    void showWaiting(QByteArrayView what);
    // Takes the line of showWaiting() away again, if it was drawn.
    void endWaiting();

    // `unit` is the singular noun of what is counted ("record").
    void start(QLatin1String unit, qint64 total = UnknownTotal);
    void update(qint64 done, qint64 bytes);
    // Draws the last state and ends the line, if anything was drawn.
    void finish();

    // The line drawn for these figures, without the leading CR.
    static QByteArray text(
        qint64 done, qint64 total, qint64 bytes, qint64 elapsedMs, QLatin1String unit);

private:
    void draw();
    void write(QByteArrayView line);

    bool m_enabled;
    std::FILE *m_out;
    QLatin1String m_unit;
    qint64 m_total = UnknownTotal;
    qint64 m_done = 0;
    qint64 m_bytes = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceDraw;
    bool m_waitingShown = false;
};
