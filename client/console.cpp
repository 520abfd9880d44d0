/*
 * Writes the client's messages through C stdio, each as one line after the program's name, and
 * drops warnings and summaries when quiet.
 */
#include "client/console.h"

#include <cstdio>

namespace Console {

namespace {

void line(std::FILE *out, const QString &message)
{
    std::fprintf(out, "quordel-client: %s\n", message.toLocal8Bit().constData());
    // Flushed at once, so a message shows even when the stream is buffered.
    std::fflush(out);
}

} // namespace

void error(const QString &message)
{
    line(stderr, message);
}

void warning(const QString &message, bool quiet)
{
    if (!quiet)
        line(stderr, QStringLiteral("warning: ") + message);
}

void summary(const QString &message, bool quiet, bool onStandardError)
{
    if (!quiet)
        line(onStandardError ? stderr : stdout, message);
}

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace Console
