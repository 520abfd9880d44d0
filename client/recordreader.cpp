#include "client/recordreader.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace {

constexpr char Cr = '\r';
constexpr char Lf = '\n';

} // namespace

RecordReader::RecordReader(QIODevice &device, LineEnds lineEnds, qsizetype blockSize)
    : m_device(device)
    , m_lineEnds(lineEnds)
    , m_blockSize(blockSize)
{
}

// The first byte at or after `from` that ends a line, or -1.
qsizetype RecordReader::findLineEnd(qsizetype from) const
{
    const char *begin = m_buffer.constData() + from;
    const char *end = m_buffer.constData() + m_buffer.size();
    const char *found = m_lineEnds == LineEnds::CrOnly
        ? static_cast<const char *>(std::memchr(begin, Cr, size_t(end - begin)))
        : std::find_if(begin, end, [](char c) { return c == Cr || c == Lf; });
    return found && found != end ? found - m_buffer.constData() : -1;
}

// A CR that ends the bytes read so far may be the first half of a CR LF: the
// next block tells.
bool RecordReader::isComplete(qsizetype lineEnd) const
{
    return m_buffer[lineEnd] == Lf || lineEnd + 1 < m_buffer.size() || m_atEnd;
}

// Appends one block behind the unread rest, which moves to the front of the
// same memory first: a fresh block per refill would cost a page fault for
// every page read.
void RecordReader::refill()
{
    const qsizetype kept = m_buffer.size() - m_pos;
    if (m_buffer.capacity() < kept + m_blockSize)
        m_buffer.reserve(2 * (kept + m_blockSize));
    std::memmove(m_buffer.data(), m_buffer.constData() + m_pos, size_t(kept));
    m_pos = 0;
    m_buffer.resize(kept + m_blockSize);
    const qint64 got = m_device.read(m_buffer.data() + kept, m_blockSize);
    m_buffer.resize(kept + qMax<qint64>(got, 0));
    if (got < 0)
        m_failed = true;
    if (got <= 0)
        m_atEnd = true;
}

// Each byte is searched once: after a refill the search goes on where it
// stopped. Every refill reads a block or reaches the end, so the loop ends.
bool RecordReader::next(QByteArrayView &record)
{
    qsizetype searchFrom = m_pos;
    for (;;) {
        const qsizetype lineEnd = findLineEnd(searchFrom);
        if (lineEnd >= 0 && isComplete(lineEnd)) {
            record = QByteArrayView(m_buffer).sliced(m_pos, lineEnd - m_pos);
            m_pos = lineEnd + 1;
            if (m_buffer[lineEnd] == Cr && m_pos < m_buffer.size() && m_buffer[m_pos] == Lf)
                ++m_pos;
            return true;
        }
        if (lineEnd < 0 && m_atEnd) {
            if (m_pos == m_buffer.size())
                return false;
            record = QByteArrayView(m_buffer).sliced(m_pos);
            m_pos = m_buffer.size();
            return true;
        }
        const qsizetype searched = (lineEnd >= 0 ? lineEnd : m_buffer.size()) - m_pos;
        refill();
        searchFrom = m_pos + searched;
    }
}
