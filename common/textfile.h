#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QFileDevice;
class QIODevice;

// The 8-bit text files the program reads and writes: one byte is one
// character, lines are written with CR LF, and a line read back ends at CR or
// at CR LF. A lone LF is an ordinary character inside a line.
namespace TextFile {

inline constexpr QByteArrayView LineEnd = "\r\n";

// Writes all the bytes. A write that the disk cuts short (it filled up
// midway) sets no error; the rest is tried again, which fails with the
// system's reason ("No space left on device") for errorString().
bool writeAll(QFileDevice &file, QByteArrayView bytes);
// Hands what the file still buffers to the system, the same way.
bool flushAll(QFileDevice &file);

// Removes leading and trailing spaces (code 32 only; tabs and line feeds stay).
QByteArrayView trimSpaces(QByteArrayView text);

// Reads a device line by line in large blocks. A file that ends without a
// line end still yields its last line; an empty file yields no line at all.
class LineReader
{
public:
    enum class LineEnds {
        CrOrCrLf, // the program's own files: a lone LF is part of the line
        AnyEnd,   // LF, CR LF or CR: text from any system (the client's records)
    };
    static constexpr qsizetype DefaultBlock = 256 * 1024;

    explicit LineReader(QIODevice &device, qsizetype blockSize = DefaultBlock,
        LineEnds lineEnds = LineEnds::CrOrCrLf);

    // The next line without its line end, valid until the next call. Returns
    // false at the end of the file or when reading fails (see failed()).
    bool next(QByteArrayView &line);
    bool failed() const { return m_failed; }

private:
    bool refill();
    const char *findLineEnd(qsizetype from) const;

    QIODevice &m_device;
    LineEnds m_lineEnds;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_blockSize;
    bool m_atEnd = false;
    bool m_failed = false;
};

} // namespace TextFile
