// Load driver for the benchmarks: plain blocking sockets on loopback, so that
// what is timed is the server, not the driver. Every wait is bounded.
//
//   benchclient upload PORT BYTES CHUNK STORED  send BYTES in CHUNK-byte writes
//   benchclient upload PORT BYTES CHUNK raw
//   benchclient exchanges PORT COUNT [echo]     COUNT "startfile:" round trips
//   benchclient stall PORT SECONDS              ask for the export, read nothing
//
// "raw" and "echo" speak to a plain socat instead of the server: the same
// bytes without the protocol around them.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WaitMs = 30000;

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "benchclient: %s: %s\n", what, std::strerror(errno));
    std::exit(3);
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        die("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            die("send");
        data += sent;
        size -= size_t(sent);
    }
}

void sendText(int fd, const std::string &text)
{
    sendAll(fd, text.data(), text.size());
}

// Reads until the bytes received end with the given text.
void expect(int fd, const std::string &ending)
{
    std::string got;
    pollfd poller { fd, POLLIN, 0 };
    while (got.size() < ending.size()
        || got.compare(got.size() - ending.size(), ending.size(), ending) != 0) {
        if (::poll(&poller, 1, WaitMs) != 1)
            die(("waiting for " + ending.substr(0, ending.size() - 2)).c_str());
        char buffer[4096];
        const ssize_t got_now = ::recv(fd, buffer, sizeof buffer, 0);
        if (got_now <= 0)
            die("connection closed");
        got.append(buffer, size_t(got_now));
    }
}

constexpr char EndMark[] = "ENDMARK!";

// Waits until the server's received-data file ends with the last chunk, so
// that "endfile:" arrives as a chunk of its own: sent behind data that the
// server has not read yet, it would be stored as data. (A client cannot see
// what the server has read; the benchmark can.)
void waitStored(const std::string &storedFile)
{
    const std::string ending = std::string(EndMark) + "\r\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    while (Clock::now() < deadline) {
        if (FILE *file = std::fopen(storedFile.c_str(), "rb")) {
            std::string tail(ending.size(), '\0');
            const bool stored = std::fseek(file, -long(ending.size()), SEEK_END) == 0
                && std::fread(tail.data(), 1, tail.size(), file) == tail.size() && tail == ending;
            std::fclose(file);
            if (stored)
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    die("waiting for the data to be stored");
}

int upload(int port, long long bytes, long long chunk, const std::string &storedFile)
{
    const bool raw = storedFile == "raw";
    const int fd = connectTo(port);
    if (!raw) {
        expect(fd, "Welcome\r\n");
        sendText(fd, "startfile:");
        expect(fd, "OK\r\n");
    }
    std::vector<char> data(size_t(chunk), 'x');
    for (long long done = 0; done < bytes; done += chunk) {
        const size_t size = size_t(std::min(chunk, bytes - done));
        std::fill_n(data.begin(), 8, char('a' + done / chunk % 26)); // not all alike
        if (done + chunk >= bytes)
            std::memcpy(data.data() + size - 8, EndMark, 8);
        sendAll(fd, data.data(), size);
    }
    if (raw) {
        ::shutdown(fd, SHUT_WR);
        char byte;
        pollfd poller { fd, POLLIN, 0 };
        ::poll(&poller, 1, WaitMs);
        ::recv(fd, &byte, 1, 0); // socat closes when it has written everything
    } else {
        waitStored(storedFile);
        sendText(fd, "endfile:");
        expect(fd, "OK\r\n");
        sendText(fd, "endoftrasmission");
    }
    ::close(fd);
    return 0;
}

int exchanges(int port, int count, bool echo)
{
    const int fd = connectTo(port);
    if (!echo)
        expect(fd, "Welcome\r\n");
    const std::string command = "startfile:";
    const std::string answer = echo ? command : "OK\r\n";
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        sendText(fd, command);
        expect(fd, answer);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    if (!echo)
        sendText(fd, "endoftrasmission");
    ::close(fd);
    std::sort(micros.begin(), micros.end());
    std::printf("median_us %.1f max_us %.1f\n", micros[micros.size() / 2], micros.back());
    return 0;
}

int stall(int port, int seconds)
{
    const int fd = connectTo(port);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    expect(fd, "Welcome\r\n");
    sendText(fd, "startricfile:");
    // Reads nothing; the server is dropped from the outside meanwhile.
    pollfd poller { fd, POLLRDHUP, 0 };
    ::poll(&poller, 1, seconds * 1000);
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto flag
        = [&](int at, const char *name) { return argc > at && std::string(argv[at]) == name; };
    if (mode == "upload" && argc == 6)
        return upload(std::atoi(argv[2]), std::atoll(argv[3]), std::atoll(argv[4]), argv[5]);
    if (mode == "exchanges" && (argc == 4 || flag(4, "echo")))
        return exchanges(std::atoi(argv[2]), std::atoi(argv[3]), flag(4, "echo"));
    if (mode == "stall" && argc == 4)
        return stall(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fputs(
        "usage: benchclient upload PORT BYTES CHUNK (STORED | raw) | exchanges PORT COUNT [echo] | "
        "stall PORT SECONDS\n",
        stderr);
    return 2;
}
