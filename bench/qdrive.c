// qdrive: the raw client side of the benchmarks: plain blocking sockets to
// 127.0.0.1, nothing but the protocol. Each run prints one line of figures,
// timed inside (CLOCK_MONOTONIC, from before connecting). Linux only.
//
//   qdrive export PORT [OUT]
//       Welcome, "startricfile:", reads up to "fineinvio:N" (what follows the
//       greeting at once is taken as the export too: socat serving a file
//       works). With OUT, the lines are written to a new file beside OUT,
//       synced and renamed over it (OUT is replaced atomically, as the client
//       replaces it).
//       Prints: wall S bytes B lines N
//   qdrive upload PORT BYTES WRITE RECEIVED [GAP_US]
//       "startfile:", BYTES in WRITE-byte writes, waits until the server has
//       stored them all (RECEIVED, the server's received-data file, ends with
//       the last write's mark and CR LF), then "endfile:" until "OK". With
//       GAP_US, the writes are due that many microseconds apart, as a handheld
//       sends a record at a time.
//       Prints: wall S endfile_ok S sent S stored S startfile_ok S
//       With RECEIVED "-": the bytes alone to a plain sink (socat into a
//       file), then a shutdown, until the sink closes.
//   qdrive rtt PORT COUNT [echo]
//       COUNT "startfile:" and "OK" round trips on one connection; with echo,
//       "startfile:" coming back (socat PIPE), without the greeting.
//       Prints: median_us U p90_us U max_us U
//   qdrive put PORT RECORDS [PAUSE_MS]
//       An upload as a correct client must pace it: each line of RECORDS (a
//       line ends at CR or CR LF; a lone LF belongs to it; an unended last line
//       counts) sent as a space, the line, LF, CR; whole records packed into
//       writes of at most min(1400, MSS) bytes, each made only when nothing is
//       unsent and at most 8 KiB is unacknowledged (SIOCOUTQNSD, SIOCOUTQ,
//       polled without sleeping); then every byte acknowledged, PAUSE_MS
//       (200) for the server to read them, "endfile:" until "OK".
//       Prints: wall S records N writes W bytes B
//   qdrive handover PORT COUNT
//       Two clients at a time: A served, B connected and waiting for its turn
//       (checked not greeted). A sends "endoftrasmission"; the times from
//       that send, and from the server's close of A (end of file on A), to
//       B's "Welcome". Then B is the one served and a new client waits;
//       COUNT times. The server may greet B before A sees its close: that
//       handover counts negative from the close.
//       Prints: handovers N close_welcome_median_ms M close_welcome_max_ms X
//               send_welcome_median_ms M send_welcome_max_ms X
//
// Every wait gives up after Timeout seconds without progress (exit status 3).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum {
    Timeout = 30, // seconds without progress
    RecvBuffer = 1024 * 1024,
    ReadBlock = 1024 * 1024,
    MaxWrite = 1400,
    InFlight = 8 * 1024,
    DefaultPauseMs = 200,
    MaxRounds = 1000000,
    TakeInMicros = 2000, // for the server to take a new client in as waiting
};

static const char Greeting[] = "Welcome\r\n";
static const char EndMark[] = "ENDMARK!";

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

_Noreturn static void die(const char *what)
{
    fprintf(stderr, "qdrive: %s: %s\n", what, errno ? strerror(errno) : "failed");
    exit(3);
}

static int connectTo(int port)
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = { 0 };
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, (struct sockaddr *)&address, sizeof address) != 0)
        die("connect");
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const struct timeval limit = { Timeout, 0 }; // a send blocked that long fails
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return sock;
}

static void sendAll(int sock, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(sock, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            die("send");
        data += sent;
        size -= (size_t)sent;
    }
}

static void sendText(int sock, const char *text)
{
    sendAll(sock, text, strlen(text));
}

// Waits at most Timeout seconds for something to read, then reads it.
static size_t receive(int sock, char *buffer, size_t size)
{
    struct pollfd waiting = { sock, POLLIN, 0 };
    if (poll(&waiting, 1, Timeout * 1000) != 1) {
        errno = ETIMEDOUT;
        die("waiting for the server");
    }
    const ssize_t got = recv(sock, buffer, size, 0);
    if (got < 0)
        die("recv");
    if (got == 0) {
        errno = ECONNRESET;
        die("the server closed the connection");
    }
    return (size_t)got;
}

// Reads until what was received ends with the bytes; the server sends nothing
// else meanwhile.
static void expectBytes(int sock, const char *wanted, size_t size)
{
    char got[256];
    size_t have = 0;
    for (int round = 0; round < MaxRounds && have < sizeof got; ++round) {
        have += receive(sock, got + have, sizeof got - have);
        if (have >= size && memcmp(got + have - size, wanted, size) == 0)
            return;
    }
    errno = EPROTO;
    die(wanted);
}

// A message of the server: the text and CR LF.
static void expect(int sock, const char *message)
{
    char wanted[64];
    const int size = snprintf(wanted, sizeof wanted, "%s\r\n", message);
    expectBytes(sock, wanted, (size_t)size);
}

// --- export ------------------------------------------------------------------

enum { TailKeep = 64 };

// The export ends with a line "fineinvio:N" after CR LF (or at the start).
// tail holds the last bytes of the stream; returns the end line's length.
static size_t endLine(const char *tail, size_t size, long long total, long long *count)
{
    if (size < 2 || tail[size - 2] != '\r' || tail[size - 1] != '\n')
        return 0;
    size_t digits = size - 2;
    while (digits > 0 && tail[digits - 1] >= '0' && tail[digits - 1] <= '9')
        --digits;
    if (digits == size - 2 || digits < 10 || memcmp(tail + digits - 10, "fineinvio:", 10) != 0)
        return 0;
    const size_t start = digits - 10;
    const int atStreamStart = (long long)size == total && start == 0;
    if (!atStreamStart && (start < 2 || tail[start - 2] != '\r' || tail[start - 1] != '\n'))
        return 0;
    *count = strtoll(tail + digits, NULL, 10);
    return size - start;
}

static int exportRun(int port, const char *outPath)
{
    static char buffer[RecvBuffer];
    char temporary[PATH_MAX];
    int out = -1;
    if (outPath != NULL) {
        snprintf(temporary, sizeof temporary, "%s.XXXXXX", outPath);
        out = mkstemp(temporary);
        if (out < 0 || fchmod(out, 0644) != 0)
            die("cannot write beside OUT");
    }
    const double start = now();
    const int sock = connectTo(port);
    // A server that sends the export without waiting for it (socat serving a
    // file) is read all the same: what follows the greeting is the export.
    const size_t greeting = sizeof Greeting - 1;
    size_t got = 0;
    while (got < greeting)
        got += receive(sock, buffer + got, sizeof buffer - got);
    if (memcmp(buffer, Greeting, greeting) != 0) {
        errno = EPROTO;
        die("no greeting");
    }
    sendText(sock, "startricfile:");
    got -= greeting;
    memmove(buffer, buffer + greeting, got);
    char tail[TailKeep];
    size_t tailSize = 0, endSize = 0;
    long long total = 0, count = -1;
    const double deadline = start + 600;
    while (endSize == 0) {
        if (now() > deadline) {
            errno = ETIMEDOUT;
            die("the export");
        }
        if (got == 0)
            got = receive(sock, buffer, sizeof buffer);
        total += (long long)got;
        if (out >= 0 && write(out, buffer, got) != (ssize_t)got)
            die("write");
        if (got >= TailKeep) {
            memcpy(tail, buffer + got - TailKeep, TailKeep);
            tailSize = TailKeep;
        } else {
            const size_t kept = tailSize < TailKeep - got ? tailSize : TailKeep - got;
            memmove(tail, tail + tailSize - kept, kept);
            memcpy(tail + kept, buffer, got);
            tailSize = kept + got;
        }
        if (buffer[got - 1] == '\n')
            endSize = endLine(tail, tailSize, total, &count);
        got = 0;
    }
    const long long exported = total - (long long)endSize;
    if (out >= 0) {
        if (ftruncate(out, exported) != 0 || fdatasync(out) != 0 || close(out) != 0
            || rename(temporary, outPath) != 0)
            die("replacing OUT");
    }
    const double wall = now() - start;
    sendText(sock, "endoftrasmission");
    close(sock);
    printf("wall %.6f bytes %lld lines %lld\n", wall, exported, count);
    return 0;
}

// --- upload ------------------------------------------------------------------

// Whether the received-data file ends with the last write's mark and CR LF.
static int stored(const char *path, long long bytes)
{
    struct stat status;
    if (stat(path, &status) != 0 || status.st_size < bytes + 2)
        return 0;
    const int file = open(path, O_RDONLY);
    if (file < 0)
        return 0;
    char end[16];
    const size_t size = sizeof EndMark - 1 + 2;
    const int ok = pread(file, end, size, status.st_size - (off_t)size) == (ssize_t)size
        && memcmp(end, EndMark, sizeof EndMark - 1) == 0 && end[size - 2] == '\r'
        && end[size - 1] == '\n';
    close(file);
    return ok;
}

// With RECEIVED "-" the other end is a plain sink (socat into a file): no
// protocol; the data is followed by a shutdown, and the sink's close ends it.
static void sinkEnd(int sock)
{
    char byte;
    shutdown(sock, SHUT_WR);
    struct pollfd waiting = { sock, POLLIN, 0 };
    if (poll(&waiting, 1, Timeout * 1000) != 1 || recv(sock, &byte, 1, 0) != 0) {
        errno = ETIMEDOUT;
        die("waiting for the sink to close");
    }
}

static int uploadRun(
    int port, long long bytes, long long writeSize, const char *receivedPath, long gapMicros)
{
    // The writes keep to a schedule: a late wake-up is made up at the next
    // write rather than added to every gap, and the timer slack of 50 µs is
    // taken away.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    const int sink = strcmp(receivedPath, "-") == 0;
    if (bytes < (long long)sizeof EndMark || writeSize < (long long)sizeof EndMark) {
        fputs("qdrive: BYTES and WRITE must be at least 9\n", stderr);
        return 2;
    }
    char *data = malloc((size_t)writeSize);
    if (data == NULL)
        die("malloc");
    memset(data, 'x', (size_t)writeSize);
    const double start = now();
    const int sock = connectTo(port);
    double startfileOk = 0;
    if (!sink) {
        expect(sock, "Welcome");
        const double asked = now();
        sendText(sock, "startfile:");
        expect(sock, "OK");
        startfileOk = now() - asked;
    }
    for (long long done = 0; done < bytes; done += writeSize) {
        const size_t size = (size_t)(writeSize < bytes - done ? writeSize : bytes - done);
        memset(data, 'a' + (int)(done / writeSize % 26), 8); // writes differ
        if (done + writeSize >= bytes)
            memcpy(data + size - (sizeof EndMark - 1), EndMark, sizeof EndMark - 1);
        if (gapMicros > 0 && done > 0) {
            due.tv_nsec += gapMicros * 1000;
            due.tv_sec += due.tv_nsec / 1000000000;
            due.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
        }
        sendAll(sock, data, size);
    }
    const double sent = now();
    if (sink) {
        sinkEnd(sock);
        const double end = now();
        close(sock);
        free(data);
        printf("wall %.6f endfile_ok 0 sent %.6f stored %.6f\n", end - start, sent - start,
            end - start);
        return 0;
    }
    // "endfile:" behind data the server has not read would be stored as data.
    const double deadline = sent + Timeout;
    while (!stored(receivedPath, bytes)) {
        if (now() > deadline) {
            errno = ETIMEDOUT;
            die("waiting for the data to be stored");
        }
        usleep(100);
    }
    const double storedAt = now();
    sendText(sock, "endfile:");
    expect(sock, "OK");
    const double end = now();
    sendText(sock, "endoftrasmission");
    close(sock);
    free(data);
    printf("wall %.6f endfile_ok %.6f sent %.6f stored %.6f startfile_ok %.6f\n", end - start,
        end - storedAt, sent - start, storedAt - start, startfileOk);
    return 0;
}

// --- round trips -------------------------------------------------------------

static int compareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

// With echo the other end sends back what it gets (socat PIPE).
static int rttRun(int port, int count, int echo)
{
    if (count < 1 || count > MaxRounds) {
        fputs("qdrive: COUNT must be 1 to 1000000\n", stderr);
        return 2;
    }
    double *micros = malloc(sizeof(double) * (size_t)count);
    if (micros == NULL)
        die("malloc");
    const int sock = connectTo(port);
    if (!echo)
        expect(sock, "Welcome");
    for (int i = 0; i < count; ++i) {
        const double begin = now();
        sendText(sock, "startfile:");
        if (echo)
            expectBytes(sock, "startfile:", 10);
        else
            expect(sock, "OK");
        micros[i] = (now() - begin) * 1e6;
    }
    if (!echo)
        sendText(sock, "endoftrasmission");
    close(sock);
    qsort(micros, (size_t)count, sizeof *micros, compareDoubles);
    printf("median_us %.1f p90_us %.1f max_us %.1f\n", micros[count / 2],
        micros[(long)count * 9 / 10], micros[count - 1]);
    free(micros);
    return 0;
}

// --- paced put ---------------------------------------------------------------

struct Put
{
    int sock;
    size_t maxWrite;
    char *pending; // the next write
    size_t used, capacity;
    long long records, writes, bytes;
};

// Polls until the send queue satisfies the condition, without sleeping but
// giving the processor up between polls: on a machine with few cores a pure
// spin takes time from the server and the loopback's work, and comes out
// slower.
static void waitQueue(int sock, int untilEmpty)
{
    const double deadline = now() + Timeout;
    for (long spin = 0;; ++spin) {
        int queued = 0, unsent = 0;
        if (ioctl(sock, SIOCOUTQ, &queued) != 0 || ioctl(sock, SIOCOUTQNSD, &unsent) != 0)
            die("ioctl");
        if (untilEmpty ? queued == 0 : unsent == 0 && queued <= InFlight)
            return;
        if ((spin & 1023) == 1023 && now() > deadline) {
            errno = ETIMEDOUT;
            die("waiting for the server to take the records");
        }
        sched_yield();
    }
}

static void flushWrite(struct Put *put)
{
    if (put->used == 0)
        return;
    waitQueue(put->sock, 0);
    sendAll(put->sock, put->pending, put->used);
    ++put->writes;
    put->bytes += (long long)put->used;
    put->used = 0;
}

static void addRecord(struct Put *put, const char *record, size_t size)
{
    const size_t framed = size + 3;
    if (put->used > 0 && put->used + framed > put->maxWrite)
        flushWrite(put);
    if (put->used + framed > put->capacity) { // a record longer than one write
        put->capacity = put->used + framed;
        put->pending = realloc(put->pending, put->capacity);
        if (put->pending == NULL)
            die("realloc");
    }
    char *to = put->pending + put->used;
    *to++ = ' ';
    memcpy(to, record, size);
    to[size] = '\n';
    to[size + 1] = '\r';
    put->used += framed;
    ++put->records;
}

// Reads RECORDS in blocks and hands each line to addRecord.
static void sendRecords(struct Put *put, int file)
{
    size_t capacity = 2 * ReadBlock, start = 0, filled = 0;
    char *buffer = malloc(capacity);
    int atEnd = 0;
    while (buffer != NULL && !atEnd) {
        if (start > 0) {
            memmove(buffer, buffer + start, filled - start);
            filled -= start;
            start = 0;
        }
        if (capacity - filled < ReadBlock) { // a line longer than a block
            capacity *= 2;
            buffer = realloc(buffer, capacity);
            if (buffer == NULL)
                die("realloc");
        }
        const ssize_t got = read(file, buffer + filled, ReadBlock);
        if (got < 0)
            die("reading RECORDS");
        if (got == 0)
            atEnd = 1;
        filled += (size_t)(got > 0 ? got : 0);
        for (;;) {
            const char *cr = memchr(buffer + start, '\r', filled - start);
            if (cr == NULL) {
                if (atEnd && start < filled)
                    addRecord(put, buffer + start, filled - start);
                break;
            }
            const size_t end = (size_t)(cr - buffer);
            if (end + 1 == filled && !atEnd)
                break; // an LF may follow in the next read
            addRecord(put, buffer + start, end - start);
            start = end + 1 < filled && buffer[end + 1] == '\n' ? end + 2 : end + 1;
        }
    }
    if (buffer == NULL)
        die("malloc");
    free(buffer);
    flushWrite(put);
}

static int putRun(int port, const char *recordsPath, int pauseMs)
{
    const int file = open(recordsPath, O_RDONLY);
    if (file < 0)
        die("cannot read RECORDS");
    posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct Put put = { 0 };
    const double start = now();
    put.sock = connectTo(port);
    int segment = 0;
    socklen_t length = sizeof segment;
    put.maxWrite = MaxWrite;
    if (getsockopt(put.sock, IPPROTO_TCP, TCP_MAXSEG, &segment, &length) == 0 && segment > 0
        && (size_t)segment < put.maxWrite)
        put.maxWrite = (size_t)segment;
    put.capacity = put.maxWrite;
    put.pending = malloc(put.capacity);
    if (put.pending == NULL)
        die("malloc");
    expect(put.sock, "Welcome");
    sendText(put.sock, "startfile:");
    expect(put.sock, "OK");
    sendRecords(&put, file);
    close(file);
    if (put.writes > 0) {
        waitQueue(put.sock, 1);
        usleep((useconds_t)pauseMs * 1000);
    }
    waitQueue(put.sock, 0);
    sendText(put.sock, "endfile:");
    expect(put.sock, "OK");
    const double wall = now() - start;
    sendText(put.sock, "endoftrasmission");
    close(put.sock);
    free(put.pending);
    printf("wall %.6f records %lld writes %lld bytes %lld\n", wall, put.records, put.writes,
        put.bytes);
    return 0;
}

// --- handover ----------------------------------------------------------------

struct Handover
{
    double closed, greeted; // when A saw its end of file, when B had its greeting
    size_t greetingSize;
    char greeting[sizeof Greeting];
};

// One event on either connection: A's end of file or part of B's greeting.
// A must get nothing but its close; B nothing but "Welcome".
static void handoverStep(int served, int waiting, struct Handover *step)
{
    const size_t wanted = sizeof Greeting - 1;
    struct pollfd both[2] = {
        { step->closed == 0 ? served : -1, POLLIN, 0 },
        { step->greetingSize < wanted ? waiting : -1, POLLIN, 0 },
    };
    if (poll(both, 2, Timeout * 1000) < 1) {
        errno = ETIMEDOUT;
        die("waiting for the handover");
    }
    if (both[0].revents != 0) {
        char unexpected;
        const ssize_t got = recv(served, &unexpected, 1, 0);
        if (got < 0)
            die("recv");
        if (got > 0) {
            errno = EPROTO;
            die("the client served got more than its close");
        }
        step->closed = now();
    }
    if (both[1].revents != 0) {
        const ssize_t got
            = recv(waiting, step->greeting + step->greetingSize, wanted - step->greetingSize, 0);
        if (got <= 0)
            die("the waiting client was closed");
        step->greetingSize += (size_t)got;
        if (step->greetingSize == wanted)
            step->greeted = now();
    }
}

static void handover(int served, int waiting, double *fromClose, double *fromSend)
{
    usleep(TakeInMicros);
    struct pollfd early = { waiting, POLLIN, 0 };
    if (poll(&early, 1, 0) != 0) {
        errno = EPROTO;
        die("a client was greeted while another was served");
    }
    struct Handover step = { 0 };
    const double sent = now();
    sendText(served, "endoftrasmission");
    // Each step takes the close or at least one byte of the greeting.
    for (size_t round = 0; round <= sizeof Greeting; ++round) {
        if (step.closed != 0 && step.greetingSize == sizeof Greeting - 1)
            break;
        handoverStep(served, waiting, &step);
    }
    if (step.greeted == 0 || memcmp(step.greeting, Greeting, sizeof Greeting - 1) != 0) {
        errno = EPROTO;
        die("no greeting for the waiting client");
    }
    *fromClose = (step.greeted - step.closed) * 1e3;
    *fromSend = (step.greeted - sent) * 1e3;
}

static int handoverRun(int port, int count)
{
    if (count < 1 || count > MaxRounds) {
        fputs("qdrive: COUNT must be 1 to 1000000\n", stderr);
        return 2;
    }
    double *fromClose = malloc(sizeof(double) * (size_t)count);
    double *fromSend = malloc(sizeof(double) * (size_t)count);
    if (fromClose == NULL || fromSend == NULL)
        die("malloc");
    int served = connectTo(port);
    expect(served, "Welcome");
    for (int i = 0; i < count; ++i) {
        const int waiting = connectTo(port);
        handover(served, waiting, &fromClose[i], &fromSend[i]);
        close(served);
        served = waiting;
    }
    sendText(served, "endoftrasmission");
    close(served);
    qsort(fromClose, (size_t)count, sizeof *fromClose, compareDoubles);
    qsort(fromSend, (size_t)count, sizeof *fromSend, compareDoubles);
    printf("handovers %d close_welcome_median_ms %.3f close_welcome_max_ms %.3f "
           "send_welcome_median_ms %.3f send_welcome_max_ms %.3f\n",
        count, fromClose[count / 2], fromClose[count - 1], fromSend[count / 2],
        fromSend[count - 1]);
    free(fromClose);
    free(fromSend);
    return 0;
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "export") == 0 && (argc == 3 || argc == 4))
        return exportRun(atoi(argv[2]), argc == 4 ? argv[3] : NULL);
    if (strcmp(mode, "upload") == 0 && (argc == 6 || argc == 7)) {
        const long gap = argc == 7 ? atol(argv[6]) : 0;
        return uploadRun(atoi(argv[2]), atoll(argv[3]), atoll(argv[4]), argv[5],
            gap < 0             ? 0
                : gap > 1000000 ? 1000000
                                : gap);
    }
    if (strcmp(mode, "rtt") == 0 && (argc == 4 || (argc == 5 && strcmp(argv[4], "echo") == 0)))
        return rttRun(atoi(argv[2]), atoi(argv[3]), argc == 5);
    if (strcmp(mode, "put") == 0 && (argc == 4 || argc == 5)) {
        const int pause = argc == 5 ? atoi(argv[4]) : DefaultPauseMs;
        return putRun(atoi(argv[2]), argv[3], pause < 0 ? 0 : pause > 60000 ? 60000 : pause);
    }
    if (strcmp(mode, "handover") == 0 && argc == 4)
        return handoverRun(atoi(argv[2]), atoi(argv[3]));
    fputs("usage: qdrive export PORT [OUT] | upload PORT BYTES WRITE (RECEIVED | -) [GAP_US] | "
          "rtt PORT COUNT [echo] | "
          "put PORT RECORDS [PAUSE_MS] | handover PORT COUNT\n",
        stderr);
    return 2;
}
