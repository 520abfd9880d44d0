#pragma once

#include <QByteArray>
#include <QList>

// Runs `ip ARGUMENTS` (or `ip netns exec NAME tc ...`), as the tests that
// make network namespaces do. Returns nothing when it worked, else what went
// wrong, with the command; its standard output goes to `output` when given.
QByteArray runIp(const QList<QByteArray> &arguments, QByteArray *output = nullptr);
