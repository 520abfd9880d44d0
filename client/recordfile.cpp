/*
 * Opens the options' FILE and gives out its records through a line reader. For a path, open()
 * first reads the whole file with a reader of its own to count the records, then seeks back to the
 * start before making the reader that next() uses. Standard input skips the count and keeps
 * UnknownCount.
 */
#include "client/recordfile.h"

#include <cstdio>

RecordFile::RecordFile(const ClientOptions &options)
    : m_file(options.path)
    , m_name(options.shownPath())
    , m_standardInput(options.usesStandardStream())
    , m_lineEnds(options.crOnly ? TextFile::LineReader::LineEnds::CrOrCrLf
                                : TextFile::LineReader::LineEnds::AnyEnd)
{
}

Outcome RecordFile::open()
{
    if (!openDevice() || (!m_standardInput && !countRecords()))
        return ::failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; nothing was sent")
                .arg(m_name, m_file.errorString()));
    m_reader.emplace(m_file, TextFile::LineReader::DefaultBlock, m_lineEnds);
    return succeeded();
}

bool RecordFile::openDevice()
{
    if (m_standardInput)
        return m_file.open(stdin, QIODevice::ReadOnly);
    return m_file.open(QIODevice::ReadOnly);
}

bool RecordFile::countRecords()
{
    TextFile::LineReader reader(m_file, TextFile::LineReader::DefaultBlock, m_lineEnds);
    QByteArrayView record;
    m_count = 0;
    while (reader.next(record))
        ++m_count;
    // If the seek back to the start fails, the count fails too, so open() fails before anything is
    // sent.
    return !reader.failed() && m_file.seek(0);
}

bool RecordFile::next(QByteArrayView &record)
{
    // Before a successful open() there is no reader, so next() returns false.
    return m_reader && m_reader->next(record);
}
