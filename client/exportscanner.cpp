#include "client/exportscanner.h"

#include "common/protocol.h"

#include <cstring>

namespace {

// The CR of the first CR LF at or after `from`, or -1. Every LF is looked at
// once; the byte before it is always among the bytes, since a scan never
// leaves a line end's CR behind what it passes on.
qsizetype findLineEnd(QByteArrayView bytes, qsizetype from)
{
    const char *const data = bytes.data();
    while (from < bytes.size()) {
        const auto *lf = static_cast<const char *>(
            std::memchr(data + from, '\n', size_t(bytes.size() - from)));
        if (!lf)
            return -1;
        const qsizetype at = lf - data;
        if (at > 0 && data[at - 1] == '\r')
            return at - 1;
        from = at + 1;
    }
    return -1;
}

} // namespace

ExportScanner::Found ExportScanner::scan(QByteArrayView bytes)
{
    constexpr QByteArrayView End = Protocol::ExportEnd;
    const qsizetype size = bytes.size();
    Found found;
    qsizetype lineStart = 0;
    qsizetype from = qMin(m_searched, size); // only for the line the bytes begin with
    m_searched = 0;
    for (;;) {
        if (!m_inExportLine) {
            const qsizetype known = qMin(size - lineStart, End.size());
            if (known > 0
                && (bytes[lineStart] != End[0]
                    || bytes.sliced(lineStart, known) != End.first(known))) {
                m_inExportLine = true;
            } else if (known < End.size()) {
                // Too short yet to be told from the end: left for later.
                found.lineBytes = lineStart;
                m_openLineSize = size - lineStart;
                return found;
            } else {
                // The end line is left whole until its CR LF has arrived.
                const qsizetype cr = findLineEnd(bytes, qMax(from, lineStart));
                found.lineBytes = lineStart;
                m_openLineSize = size - lineStart;
                if (cr < 0) {
                    m_searched = size - lineStart;
                    return found;
                }
                found.ended = true;
                found.end = bytes.sliced(lineStart, cr - lineStart);
                return found;
            }
        }
        const qsizetype cr = findLineEnd(bytes, qMax(from, lineStart));
        if (cr < 0) {
            // The line goes on: what has come of it goes to OUT, but for a
            // last CR, which may begin its CR LF.
            qsizetype passed = size;
            if (passed > lineStart && bytes[passed - 1] == '\r')
                --passed;
            m_openLineSize = m_lineWritten + (size - lineStart);
            m_lineWritten += passed - lineStart;
            found.lineBytes = passed;
            return found;
        }
        ++found.lines;
        lineStart = cr + 2;
        m_inExportLine = false;
        m_lineWritten = 0;
    }
}
