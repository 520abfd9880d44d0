#pragma once

#include <QByteArray>
#include <QString>

// A small tmpfs mounted on a directory for one test, unmounted at the end.
// Mounting needs root and a system that allows it; otherwise the test says why
// and is skipped.
class ScratchMount
{
public:
    ScratchMount() = default;
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;
    ~ScratchMount();

    // Mounts a tmpfs of the given size on path (made when missing). Empty when
    // it worked, else why not.
    QByteArray mount(const QString &path, const QByteArray &size);

    bool makeReadOnly();

private:
    QString m_path;
};
