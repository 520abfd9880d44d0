// qlimit: Quordel's protocol written for nothing but speed, the yardstick that
// bench/run.sh holds the server against. One client at a time, blocking I/O,
// plain C, Linux only.
//
//   qlimit PORT EXPORT RECEIVED IMPORT
//
// It listens on 127.0.0.1:PORT and greets each client with "Welcome". Then:
//   "startricfile:"     sends EXPORT, each line (ended by CR or CR LF; a lone
//                       LF belongs to the line; an unended last line counts)
//                       followed by CR LF, then "fineinvio:N"; nothing for a
//                       missing or empty file
//   "startfile:"        empties RECEIVED, answers "OK" and starts storing
//   any other chunk     while storing: appended to RECEIVED, then CR LF
//   "endfile:"          stops storing, answers "OK", then converts RECEIVED
//                       into IMPORT (replaced by rename)
//   "endoftrasmission"  closes the connection
//
// QLIMIT_PRINT=1  prints each chunk on standard output, escaped as the
//                 headless server prints its entries, cut after 1,024 bytes
// QLIMIT_SYNC=1   fdatasync()s RECEIVED before answering "endfile:"
//
// The export makes one pass over the file: blocks are read with pread() and
// searched for CR; the runs of bytes that go out unchanged (every line that
// already ends with CR LF) are sent with sendfile() from the page cache, and
// only what has to change (an LF after a lone CR, CR LF after an unended last
// line, short runs between changes) is copied into a send buffer.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

enum {
    ReadBlock = 1024 * 1024,   // export and conversion reads
    SendBuffer = 256 * 1024,   // bytes of the export that had to change
    SendfileRun = 64 * 1024,   // shorter unchanged runs are copied instead
    ChunkBuffer = 1024 * 1024, // one recv() is one chunk
    ShownBytes = 1024,         // an entry longer than this is cut
    MaxClients = 1000000,
    MaxChunks = 100000000, // per connection
    IdleSeconds = 600,     // no client, or a silent one, for this long ends the wait
};

static const char *exportPath, *receivedPath, *importPath;
static int printChunks, syncBeforeOk;
static const char LineEnd[2] = { '\r', '\n' };

static int sendAll(int sock, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(sock, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return -1;
        data += sent;
        size -= (size_t)sent;
    }
    return 0;
}

static int writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return -1;
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

// --- The export ----------------------------------------------------------

struct ExportOut
{
    int sock, file;
    char buffer[SendBuffer];
    size_t used;
};

static int flushOut(struct ExportOut *out)
{
    const int failed = sendAll(out->sock, out->buffer, out->used);
    out->used = 0;
    return failed;
}

static int copyOut(struct ExportOut *out, const char *data, size_t size)
{
    if (out->used + size > sizeof out->buffer && flushOut(out))
        return -1;
    if (size > sizeof out->buffer)
        return sendAll(out->sock, data, size);
    memcpy(out->buffer + out->used, data, size);
    out->used += size;
    return 0;
}

// Bytes of the file that go out as they are: data holds them, and they start
// at offset `from` of the file.
static int passOut(struct ExportOut *out, const char *data, off_t from, size_t size)
{
    if (size < SendfileRun)
        return copyOut(out, data, size);
    if (out->used > 0 && flushOut(out))
        return -1;
    off_t at = from;
    const off_t end = from + (off_t)size;
    while (at < end) {
        if (sendfile(out->sock, out->file, &at, (size_t)(end - at)) <= 0)
            return -1;
    }
    return 0;
}

static void sendExport(int sock)
{
    static struct ExportOut out;
    static char block[ReadBlock];
    out.sock = sock;
    out.used = 0;
    out.file = open(exportPath, O_RDONLY);
    if (out.file < 0)
        return;
    posix_fadvise(out.file, 0, 0, POSIX_FADV_SEQUENTIAL);
    long long lines = 0;
    off_t offset = 0;
    char last = '\n';
    int failed = 0;
    for (;;) {
        const ssize_t got = pread(out.file, block, sizeof block, offset);
        if (got < 0)
            failed = 1;
        if (got <= 0)
            break;
        const char *const end = block + got;
        const char *unsent = block;
        const char *at = block;
        while (!failed && at < end && (at = memchr(at, '\r', (size_t)(end - at))) != NULL) {
            ++lines;
            char next = 0;
            if (at + 1 < end)
                next = at[1];
            else if (pread(out.file, &next, 1, offset + got) != 1)
                next = 0;
            if (next == '\n') {
                at += 2; // CR LF goes out as it is (past the block's end when peeked)
                continue;
            }
            ++at; // a lone CR: LF goes after it
            failed = passOut(&out, unsent, offset + (unsent - block), (size_t)(at - unsent))
                || copyOut(&out, "\n", 1);
            unsent = at;
        }
        if (!failed && unsent < end)
            failed = passOut(&out, unsent, offset + (unsent - block), (size_t)(end - unsent));
        last = end[-1];
        offset += got;
        if (failed)
            break;
    }
    if (!failed && offset > 0 && last != '\r' && last != '\n') {
        ++lines; // the unended last line
        failed = copyOut(&out, LineEnd, 2);
    } else if (!failed && offset > 0 && last == '\n') {
        // A file ending in LF: either CR LF (ended) or a lone LF inside the
        // last line, which is then unended.
        char before = 0;
        if (offset < 2 || pread(out.file, &before, 1, offset - 2) != 1 || before != '\r') {
            ++lines;
            failed = copyOut(&out, LineEnd, 2);
        }
    }
    close(out.file);
    if (failed || lines == 0)
        return;
    char tail[48];
    const int size = snprintf(tail, sizeof tail, "fineinvio:%lld\r\n", lines);
    if (copyOut(&out, tail, (size_t)size) == 0)
        flushOut(&out);
}

// --- The upload ------------------------------------------------------------

static void printChunk(const char *chunk, size_t size)
{
    static const char Hex[] = "0123456789abcdef";
    static char line[ShownBytes * 4 + 64];
    const size_t shown = size > ShownBytes ? ShownBytes : size;
    char *to = line;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char byte = (unsigned char)chunk[i];
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\') {
            *to++ = (char)byte;
            continue;
        }
        *to++ = '\\';
        switch (byte) {
        case '\\': *to++ = '\\'; break;
        case '\r': *to++ = 'r'; break;
        case '\n': *to++ = 'n'; break;
        case '\t': *to++ = 't'; break;
        default:
            *to++ = 'x';
            *to++ = Hex[byte >> 4];
            *to++ = Hex[byte & 15];
        }
    }
    if (shown < size)
        to += sprintf(to, " \xe2\x80\xa6 (%zu bytes)", size);
    *to++ = '\n';
    writeAll(STDOUT_FILENO, line, (size_t)(to - line));
}

static void writeLine(int fd, char *out, size_t *used, const char *from, const char *to)
{
    const size_t size = (size_t)(to - from);
    if (*used + size + 2 > ReadBlock) {
        writeAll(fd, out, *used);
        *used = 0;
    }
    if (size + 2 > ReadBlock) {
        writeAll(fd, from, size);
        writeAll(fd, LineEnd, 2);
        return;
    }
    memcpy(out + *used, from, size);
    memcpy(out + *used + size, LineEnd, 2);
    *used += size + 2;
}

// One line of RECEIVED: trimmed of spaces; a blank one is skipped; the others
// lose their last character, are trimmed again and end with CR LF.
static void convertLine(int fd, char *out, size_t *used, const char *from, const char *to)
{
    while (from < to && *from == ' ')
        ++from;
    while (to > from && to[-1] == ' ')
        --to;
    if (from == to)
        return;
    --to;
    while (from < to && *from == ' ')
        ++from;
    while (to > from && to[-1] == ' ')
        --to;
    writeLine(fd, out, used, from, to);
}

static void convert(void)
{
    const int in = open(receivedPath, O_RDONLY);
    if (in < 0)
        return;
    char temporary[PATH_MAX];
    snprintf(temporary, sizeof temporary, "%s.qlimit-tmp", importPath);
    const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        close(in);
        return;
    }
    // The buffer grows to hold the longest line.
    size_t capacity = 2 * ReadBlock;
    char *buffer = malloc(capacity);
    static char written[ReadBlock];
    size_t used = 0, start = 0, filled = 0;
    int atEnd = 0;
    while (buffer != NULL && !atEnd) {
        if (start > 0) {
            memmove(buffer, buffer + start, filled - start);
            filled -= start;
            start = 0;
        }
        if (capacity - filled < ReadBlock) {
            char *bigger = realloc(buffer, capacity * 2);
            if (bigger == NULL)
                break;
            buffer = bigger;
            capacity *= 2;
        }
        const ssize_t got = read(in, buffer + filled, ReadBlock);
        if (got <= 0)
            atEnd = 1;
        else
            filled += (size_t)got;
        for (;;) {
            const char *cr = memchr(buffer + start, '\r', filled - start);
            if (cr == NULL) {
                if (atEnd && start < filled)
                    convertLine(out, written, &used, buffer + start, buffer + filled);
                break;
            }
            const size_t lineEnd = (size_t)(cr - buffer);
            if (lineEnd + 1 == filled && !atEnd)
                break; // an LF may follow in the next read
            convertLine(out, written, &used, buffer + start, cr);
            start = lineEnd + 1 < filled && buffer[lineEnd + 1] == '\n' ? lineEnd + 2 : lineEnd + 1;
        }
    }
    writeAll(out, written, used);
    free(buffer);
    close(in);
    close(out);
    rename(temporary, importPath);
}

static int isCommand(const char *chunk, size_t size, const char *command)
{
    const size_t length = strlen(command);
    return size >= length && memcmp(chunk, command, length) == 0;
}

static void serve(int sock)
{
    static char chunk[ChunkBuffer];
    static int received = -1; // open while storing
    sendAll(sock, "Welcome\r\n", 9);
    for (long count = 0; count < MaxChunks; ++count) {
        const ssize_t got = recv(sock, chunk, sizeof chunk, 0);
        if (got <= 0)
            return; // closed, failed, or silent for IdleSeconds
        const size_t size = (size_t)got;
        if (printChunks)
            printChunk(chunk, size);
        if (isCommand(chunk, size, "startricfile:")) {
            sendExport(sock);
            continue;
        }
        if (isCommand(chunk, size, "startfile:")) {
            if (received >= 0)
                close(received);
            received = open(receivedPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            sendAll(sock, "OK\r\n", 4);
            continue;
        }
        const int end = isCommand(chunk, size, "endfile:");
        if (received >= 0 && !end) {
            struct iovec parts[2] = { { chunk, size }, { (void *)LineEnd, 2 } };
            if (writev(received, parts, 2) != (ssize_t)size + 2)
                perror("qlimit: storing a chunk");
        }
        if (end) {
            if (received >= 0 && syncBeforeOk)
                fdatasync(received);
            if (received >= 0)
                close(received);
            received = -1;
            sendAll(sock, "OK\r\n", 4);
            convert();
        }
        if (isCommand(chunk, size, "endoftrasmission"))
            return;
    }
}

static int flag(const char *name)
{
    const char *value = getenv(name);
    return value != NULL && strcmp(value, "1") == 0;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fputs("usage: qlimit PORT EXPORT RECEIVED IMPORT\n", stderr);
        return 2;
    }
    exportPath = argv[2];
    receivedPath = argv[3];
    importPath = argv[4];
    printChunks = flag("QLIMIT_PRINT");
    syncBeforeOk = flag("QLIMIT_SYNC");

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address = { 0 };
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0
        || listen(listener, 1) != 0) {
        perror("qlimit: listen");
        return 1;
    }
    const struct timeval idle = { IdleSeconds, 0 };
    for (int clients = 0; clients < MaxClients; ++clients) {
        struct pollfd waiting = { listener, POLLIN, 0 };
        if (poll(&waiting, 1, IdleSeconds * 1000) != 1)
            return 0; // nobody came for IdleSeconds
        const int sock = accept(listener, NULL, NULL);
        if (sock < 0)
            continue;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        serve(sock);
        close(sock);
    }
    return 0;
}
