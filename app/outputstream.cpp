#include "app/outputstream.h"

#include "app/platform/standardstreams.h"
#include "core/platform/nonblockingwrite.h"

#include <QSocketNotifier>

QByteArray OutputStream::prefixFor(int descriptor, Priority priority)
{
    return StandardStreams::isJournal(descriptor) ? '<' + QByteArray::number(int(priority)) + '>'
                                                  : QByteArray();
}

OutputStream::OutputStream(int descriptor, Priority priority, QObject *parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_originalFlags(StandardStreams::setNonBlocking(descriptor))
    , m_notifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    m_prefix = prefixFor(descriptor, priority);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &OutputStream::flush);
}

OutputStream::~OutputStream()
{
    flush(); // what the reader takes now; the rest is dropped
    // Others may share the open file (a terminal): its mode is put back.
    StandardStreams::restore(m_fd, m_originalFlags);
}

void OutputStream::writeLine(const QByteArray &line)
{
    const qint64 size = m_prefix.size() + line.size() + 1;
    if (m_pending.size() + size > BufferLimit) {
        ++m_dropped;
        return;
    }
    if (m_dropped > 0 && m_pending.isEmpty()) {
        m_pending += m_prefix + QByteArray::number(m_dropped)
            + " line(s) dropped: the reader of this output did not keep up\n";
        m_dropped = 0;
    }
    m_pending += m_prefix;
    m_pending += line;
    m_pending += '\n';
    flush();
}

void OutputStream::flush()
{
    const qint64 taken = writeNonBlocking(m_fd, m_pending.constData(), m_pending.size(), false);
    // A reader that is gone, or a broken stream: nothing more can be shown there.
    m_pending.remove(0, taken < 0 ? m_pending.size() : taken);
    m_notifier->setEnabled(!m_pending.isEmpty());
}
