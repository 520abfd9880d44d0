#include "core/export/exportstream.h"

#include <QIODevice>

namespace {

// CRs in the bytes, and those of them followed by an LF inside the bytes.
// Counted in runs of 255 bytes into byte-wide counters, which the compiler
// turns into vector code: this scan is most of the export's own work.
void countLineEnds(const char *p, qsizetype n, qsizetype *crs, qsizetype *crlfs)
{
    qsizetype cr = 0;
    qsizetype crlf = 0;
    for (qsizetype start = 0; start < n; start += 255) {
        const qsizetype end = qMin(n, start + 255);
        quint8 runCr = 0;
        quint8 runCrlf = 0;
        for (qsizetype i = start; i < end; ++i)
            runCr += p[i] == '\r';
        const qsizetype pairsEnd = qMin(end, n - 1); // a pair needs the byte after
        for (qsizetype i = start; i < pairsEnd; ++i)
            runCrlf += (p[i] == '\r') & (p[i + 1] == '\n');
        cr += runCr;
        crlf += runCrlf;
    }
    *crs = cr;
    *crlfs = crlf;
}

} // namespace

ExportStream::ExportStream(QIODevice &file, qsizetype blockSize)
    : m_file(file)
    , m_blockSize(blockSize)
{
}

bool ExportStream::next(QByteArrayView *piece, qint64 *lines)
{
    *lines = 0;
    if (m_atEnd)
        return false;
    m_block.resize(m_blockSize);
    const qint64 got = m_file.read(m_block.data(), m_blockSize);
    if (got < 0) {
        m_failed = true;
        m_atEnd = true;
        return false;
    }
    if (got == 0) {
        m_atEnd = true;
        *piece = finish(lines);
        return !piece->isEmpty();
    }
    m_block.truncate(got);
    const char *p = m_block.constData();

    qsizetype crs = 0;
    qsizetype crlfs = 0;
    countLineEnds(p, got, &crs, &crlfs);
    // A CR at the end of the last block is ended by this one's first byte.
    const bool crWasPending = m_crPending;
    const bool needsLeadingLf = crWasPending && p[0] != '\n';
    const bool endsWithCr = p[got - 1] == '\r';
    // Every CR but a last one is followed by its LF: the block goes as read.
    const qsizetype loneCrs = crs - crlfs - (endsWithCr ? 1 : 0);
    *lines = crs;
    if (!needsLeadingLf && loneCrs == 0) {
        *piece = m_block;
    } else {
        m_fixed.clear();
        m_fixed.reserve(got + loneCrs + 1);
        if (needsLeadingLf)
            m_fixed.append('\n');
        for (qsizetype i = 0; i < got; ++i) {
            m_fixed.append(p[i]);
            if (p[i] == '\r' && i + 1 < got && p[i + 1] != '\n')
                m_fixed.append('\n');
        }
        *piece = m_fixed;
    }
    m_crPending = endsWithCr;
    // Whether this block leaves a line without its end.
    m_lineOpen
        = !endsWithCr && !(p[got - 1] == '\n' && (got >= 2 ? p[got - 2] == '\r' : crWasPending));
    return true;
}

QByteArrayView ExportStream::finish(qint64 *lines)
{
    if (m_crPending) {
        m_crPending = false;
        return "\n";
    }
    if (m_lineOpen) {
        m_lineOpen = false;
        *lines = 1;
        return "\r\n";
    }
    return {};
}
