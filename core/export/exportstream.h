#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

// The export file as it goes on the wire: every line followed by CR LF,
// whatever ended it in the file. A line ends at CR or at CR LF, so the wire
// is the file itself with an LF put behind each CR that has none, and CR LF
// behind an unended last line. The file is read in blocks and passed on as
// read wherever its lines already end with CR LF; only a block with a lone CR
// is copied. Memory stays one block or two, however long a line is.
class ExportStream
{
public:
    static constexpr qsizetype BlockSize = 256 * 1024;

    explicit ExportStream(QIODevice &file, qsizetype blockSize = BlockSize);

    // The next piece of the wire, valid until the next call, and the number
    // of lines it ends. False at the end of the file or when reading fails.
    bool next(QByteArrayView *piece, qint64 *lines);
    bool failed() const { return m_failed; }

private:
    QByteArrayView finish(qint64 *lines);

    QIODevice &m_file;
    const qsizetype m_blockSize;
    QByteArray m_block;
    QByteArray m_fixed;       // a block with LFs put in, when it needs them
    bool m_crPending = false; // the last block ended with a CR whose LF may follow
    bool m_lineOpen = false;  // bytes of a line not ended yet have gone out
    bool m_atEnd = false;
    bool m_failed = false;
};
