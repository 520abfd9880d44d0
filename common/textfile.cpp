#include "common/textfile.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace TextFile {

bool writeAll(QFileDevice &file, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool flushAll(QFileDevice &file)
{
    return file.flush() || file.flush();
}

QByteArrayView trimSpaces(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.sliced(begin, end - begin);
}

LineReader::LineReader(QIODevice &device, qsizetype blockSize, LineEnds lineEnds)
    : m_device(device)
    , m_lineEnds(lineEnds)
    , m_blockSize(blockSize)
{
}

// The first byte at or after `from` that ends a line, or null.
const char *LineReader::findLineEnd(qsizetype from) const
{
    const char *begin = m_buffer.constData() + from;
    const char *end = m_buffer.constData() + m_buffer.size();
    if (m_lineEnds == LineEnds::CrOrCrLf)
        return static_cast<const char *>(std::memchr(begin, '\r', size_t(end - begin)));
    const char *found = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    return found == end ? nullptr : found;
}

// Appends one block behind the unread rest. Returns false when nothing more
// could be read.
bool LineReader::refill()
{
    if (m_atEnd)
        return false;
    // The unread rest moves to the front of the same memory: a fresh block
    // per refill would cost a page fault for every page read.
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
    return got > 0;
}

bool LineReader::next(QByteArrayView &line)
{
    qsizetype searchFrom = m_pos;
    for (;;) {
        const char *begin = m_buffer.constData();
        const char *found = findLineEnd(searchFrom);
        if (found) {
            const qsizetype at = found - begin;
            // A CR at the very end of the buffer may be the first half of CR LF.
            if (*found == '\n' || at + 1 < m_buffer.size() || m_atEnd) {
                line = QByteArrayView(begin + m_pos, at - m_pos);
                m_pos = at + 1;
                if (*found == '\r' && m_pos < m_buffer.size() && m_buffer[m_pos] == '\n')
                    ++m_pos;
                return true;
            }
        } else if (m_atEnd) {
            if (m_pos == m_buffer.size())
                return false;
            line = QByteArrayView(begin + m_pos, m_buffer.size() - m_pos);
            m_pos = m_buffer.size();
            return true;
        }
        const qsizetype scanned = (found ? found - begin : m_buffer.size()) - m_pos;
        refill();
        searchFrom = m_pos + scanned;
    }
}

} // namespace TextFile
