#include "app/outputstream.h"

#include "core/nonblockingwrite.h"

#include <QSocketNotifier>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// systemd hands a service the journal's stream as "DEVICE:INODE" in
// JOURNAL_STREAM; a descriptor that is that stream gets priority prefixes.
bool isJournal(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat status;
    if (colon < 0 || ::fstat(fd, &status) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == status.st_dev && inode == status.st_ino;
}

} // namespace

QByteArray OutputStream::prefixFor(int descriptor, Priority priority)
{
    return isJournal(descriptor) ? '<' + QByteArray::number(int(priority)) + '>' : QByteArray();
}

OutputStream::OutputStream(int descriptor, Priority priority, QObject *parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_originalFlags(::fcntl(descriptor, F_GETFL))
    , m_notifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    m_prefix = prefixFor(descriptor, priority);
    // The flag belongs to the open file, which others may share (a terminal):
    // it is put back when the program ends.
    if (m_originalFlags >= 0)
        ::fcntl(m_fd, F_SETFL, m_originalFlags | O_NONBLOCK);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &OutputStream::flush);
}

OutputStream::~OutputStream()
{
    flush(); // what the reader takes now; the rest is dropped
    if (m_originalFlags >= 0)
        ::fcntl(m_fd, F_SETFL, m_originalFlags);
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
