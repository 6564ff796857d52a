// A link with latency and a rate limit in user space, for kernels without the netem qdisc: it listens on
// loopback ports and forwards each TCP connection to a target port, holding every chunk for the one-way
// delay and sending the chunks of all connections of all ports through one shared link per direction.
//
//   link_emulator [--delay-ms 20] [--rate-mbit 100] [--queue-ms 50] [--ready-file PATH]
//                 --forward LISTEN_PORT:TARGET_PORT [--forward ...]
//
// What it emulates, per direction (client to target is "up", the answer "down"):
//   - the link's rate: a chunk read at time t leaves the link once everything read before it, on any
//     connection and any port, has left it, plus its own size at the rate (a FIFO bottleneck queue);
//   - the delay: a chunk is written to the far side no earlier than it left the link plus the delay;
//   - the bottleneck's buffer: nothing more is read in a direction while more than --queue-ms of bytes wait
//     for the link, so senders are held back by their own socket buffers, as TCP would hold them;
//   - connection set-up: the kernel completes the loopback handshake at once, so instead no byte of a new
//     connection leaves before one round trip (2 x delay) after its accept. A client therefore sees
//     connect() return at once and its first answer after two round trips, the same as over a real link
//     (curl's time_connect stays near 0; time_starttransfer carries both round trips).
// A peer's end of stream travels with the same delay; a reset closes both sides at once. Memory is bounded:
// each direction of a connection holds at most a few times the bytes the link carries in one delay.
// On SIGINT or SIGTERM it prints the bytes carried each way and exits; on SIGUSR1 it prints what each
// connection holds and waits for.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t readSize = 32 * 1024;
constexpr int64_t nsPerMs = 1'000'000;
constexpr uint32_t gone = ~0u; // the event mask of a socket no longer watched

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Settings {
    int64_t delayNs = 20 * nsPerMs;
    double rateBitsPerSecond = 100e6; // 0: no limit
    int64_t queueNs = 50 * nsPerMs;
    size_t directionCap = 1 << 20;
};

// One direction of the emulated link, shared by every connection.
struct Link {
    int64_t freeAt = 0; // when the link has sent everything scheduled so far
    uint64_t bytes = 0;
};

struct Chunk {
    std::unique_ptr<char[]> data; // null: the end of the stream
    size_t size = 0;
    size_t sent = 0;
    int64_t deliverAt = 0;
};

struct Direction {
    int from = -1;
    int to = -1;
    Link *link = nullptr;
    std::deque<Chunk> queue;
    size_t queued = 0;
    int64_t lastDeliverAt = 0;
    bool sourceEnded = false; // end of stream read from `from`
    bool done = false;        // end of stream passed on to `to`
    bool blocked = false;     // `to` would not take more
};

struct Connection {
    int client = -1;
    int server = -1;
    bool connecting = true;
    bool dead = false;
    int64_t openAt = 0; // no byte leaves before this: the handshake's round trip
    Direction up;
    Direction down;
    uint32_t clientMask = 0;
    uint32_t serverMask = 0;
};

class Emulator {
public:
    explicit Emulator(Settings settings)
        : m_settings(settings)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
    }

    bool listenOn(int listenPort, int targetPort)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in address = loopback(listenPort);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(fd, 1024) != 0) {
            std::fprintf(stderr, "link_emulator: cannot listen on 127.0.0.1:%d: %s\n", listenPort, std::strerror(errno));
            close(fd);
            return false;
        }
        m_listeners[fd] = targetPort;
        epoll_event event{EPOLLIN, {}};
        event.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        return true;
    }

    int run()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGUSR1);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        epoll_event signalEvent{EPOLLIN, {}};
        signalEvent.data.fd = signalFd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, signalFd, &signalEvent);

        std::vector<epoll_event> events(256);
        for (;;) {
            const int64_t now = nowNs();
            for (auto &connection : m_connections) {
                deliver(*connection, connection->up, now);
                deliver(*connection, connection->down, now);
            }
            dropFinished();
            const int64_t wakeAt = updateInterest(now);
            timespec timeout{};
            timespec *wait = nullptr;
            if (wakeAt != INT64_MAX) {
                const int64_t left = std::max<int64_t>(0, wakeAt - nowNs());
                timeout.tv_sec = left / 1'000'000'000;
                timeout.tv_nsec = left % 1'000'000'000;
                wait = &timeout;
            }
            const int count = epoll_pwait2(m_epoll, events.data(), int(events.size()), wait, nullptr);
            if (count < 0 && errno != EINTR) {
                std::fprintf(stderr, "link_emulator: epoll: %s\n", std::strerror(errno));
                return 1;
            }
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == signalFd) {
                    signalfd_siginfo info{};
                    if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info) && info.ssi_signo == SIGUSR1) {
                        dump();
                        continue;
                    }
                    std::fprintf(stderr, "link_emulator: %llu bytes up, %llu bytes down, %llu connections\n",
                                 static_cast<unsigned long long>(m_up.bytes), static_cast<unsigned long long>(m_down.bytes),
                                 static_cast<unsigned long long>(m_accepted));
                    return 0;
                }
                if (const auto listener = m_listeners.find(fd); listener != m_listeners.end()) {
                    acceptAll(fd, listener->second);
                    continue;
                }
                const auto found = m_byFd.find(fd);
                if (found == m_byFd.end())
                    continue;
                handle(*found->second, fd, events[i].events);
            }
        }
    }

private:
    // What every connection waits for, on SIGUSR1: to see where a transfer that does not move is held.
    void dump() const
    {
        const int64_t now = nowNs();
        std::fprintf(stderr, "link_emulator: link up %+.1f ms, down %+.1f ms ahead; %zu connections\n",
                     double(m_up.freeAt - now) / nsPerMs, double(m_down.freeAt - now) / nsPerMs, m_connections.size());
        for (const auto &connection : m_connections) {
            const Connection &c = *connection;
            std::fprintf(stderr, "  %d/%d%s%s masks %x/%x", c.client, c.server, c.connecting ? " connecting" : "",
                         c.dead ? " dead" : "", c.clientMask, c.serverMask);
            for (const Direction *d : {&c.up, &c.down})
                std::fprintf(stderr, " | %s %zu B in %zu chunks%s%s%s%s, next in %+.1f ms", d == &c.up ? "up" : "down",
                             d->queued, d->queue.size(), d->blocked ? " blocked" : "", d->sourceEnded ? " ended" : "",
                             d->done ? " done" : "", mayRead(c, *d, now) ? " reading" : "",
                             d->queue.empty() ? 0.0 : double(d->queue.front().deliverAt - now) / nsPerMs);
            std::fprintf(stderr, "\n");
        }
    }

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptAll(int listener, int targetPort)
    {
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const sockaddr_in target = loopback(targetPort);
            if (connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
                close(server);
                close(client);
                continue;
            }
            // Small requests go out as they come, as they would on a real link with Nagle off in the client.
            const int yes = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto connection = std::make_unique<Connection>();
            connection->client = client;
            connection->server = server;
            connection->openAt = nowNs() + 2 * m_settings.delayNs;
            connection->up.from = connection->down.to = client;
            connection->up.to = connection->down.from = server;
            connection->up.link = &m_up;
            connection->down.link = &m_down;
            m_byFd[client] = connection.get();
            m_byFd[server] = connection.get();
            epoll_event event{0, {}};
            event.data.fd = client;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, client, &event);
            event.data.fd = server;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, server, &event);
            m_connections.push_back(std::move(connection));
            ++m_accepted;
        }
    }

    void handle(Connection &connection, int fd, uint32_t events)
    {
        if (connection.dead)
            return;
        const bool isServer = fd == connection.server;
        if (isServer && connection.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                connection.dead = true;
                return;
            }
            connection.connecting = false;
        }
        Direction &reading = isServer ? connection.down : connection.up;
        Direction &writing = isServer ? connection.up : connection.down;
        if (events & EPOLLOUT)
            writing.blocked = false;
        if (events & EPOLLERR) {
            connection.dead = true;
            return;
        }
        if (events & EPOLLHUP) {
            // Both ways of this socket are shut: take what is left in it now (the kernel's receive buffer
            // bounds it), send it nothing more, and stop watching it, or it would wake the loop again and again.
            while (!reading.sourceEnded && !connection.dead && receive(connection, reading, true)) {
            }
            writing.queue.clear();
            writing.queued = 0;
            writing.done = true;
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            (isServer ? connection.serverMask : connection.clientMask) = gone;
            return;
        }
        if (events & EPOLLIN)
            receive(connection, reading);
    }

    bool mayRead(const Connection &connection, const Direction &direction, int64_t now) const
    {
        if (connection.dead || direction.sourceEnded || direction.queued >= m_settings.directionCap)
            return false;
        if (&direction == &connection.down && connection.connecting)
            return false;
        return direction.link->freeAt - now <= m_settings.queueNs;
    }

    // Reads one chunk into the direction's queue; false when nothing was read.
    bool receive(Connection &connection, Direction &direction, bool force = false)
    {
        const int64_t now = nowNs();
        if (!force && !mayRead(connection, direction, now))
            return false;
        const size_t room = force ? readSize : std::min(readSize, m_settings.directionCap - direction.queued);
        auto buffer = std::make_unique<char[]>(room);
        const ssize_t n = recv(direction.from, buffer.get(), room, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                connection.dead = true;
            return false;
        }
        Chunk chunk;
        int64_t leaves = now;
        if (n == 0) {
            direction.sourceEnded = true;
        } else {
            chunk.size = size_t(n);
            if (size_t(n) < room) {
                auto exact = std::make_unique<char[]>(size_t(n));
                std::memcpy(exact.get(), buffer.get(), size_t(n));
                buffer = std::move(exact);
            }
            chunk.data = std::move(buffer);
            Link &link = *direction.link;
            if (m_settings.rateBitsPerSecond > 0) {
                link.freeAt = std::max(now, link.freeAt) + int64_t(double(n) * 8 * 1e9 / m_settings.rateBitsPerSecond);
                leaves = link.freeAt;
            }
            link.bytes += uint64_t(n);
            direction.queued += size_t(n);
        }
        chunk.deliverAt = std::max({leaves, connection.openAt}) + m_settings.delayNs;
        chunk.deliverAt = std::max(chunk.deliverAt, direction.lastDeliverAt);
        direction.lastDeliverAt = chunk.deliverAt;
        direction.queue.push_back(std::move(chunk));
        return true;
    }

    void deliver(Connection &connection, Direction &direction, int64_t now)
    {
        if (connection.dead || connection.connecting || direction.blocked)
            return;
        while (!direction.queue.empty() && direction.queue.front().deliverAt <= now) {
            Chunk &chunk = direction.queue.front();
            if (!chunk.data) {
                shutdown(direction.to, SHUT_WR);
                direction.done = true;
                direction.queue.pop_front();
                continue;
            }
            const ssize_t n = send(direction.to, chunk.data.get() + chunk.sent, chunk.size - chunk.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    direction.blocked = true;
                else if (errno != EINTR)
                    connection.dead = true;
                return;
            }
            chunk.sent += size_t(n);
            direction.queued -= size_t(n);
            if (chunk.sent < chunk.size) {
                direction.blocked = true;
                return;
            }
            direction.queue.pop_front();
        }
    }

    void dropFinished()
    {
        std::erase_if(m_connections, [this](const std::unique_ptr<Connection> &connection) {
            if (!connection->dead && !(connection->up.done && connection->down.done))
                return false;
            m_byFd.erase(connection->client);
            m_byFd.erase(connection->server);
            close(connection->client); // also leaves the epoll set
            close(connection->server);
            return true;
        });
    }

    // Sets what each socket waits for and gives the next time a held chunk or the link's queue frees up.
    int64_t updateInterest(int64_t now)
    {
        int64_t wakeAt = INT64_MAX;
        for (Link *link : {&m_up, &m_down})
            if (link->freeAt - now > m_settings.queueNs)
                wakeAt = std::min(wakeAt, link->freeAt - m_settings.queueNs);
        for (auto &connection : m_connections) {
            Connection &c = *connection;
            for (Direction *direction : {&c.up, &c.down})
                if (!c.connecting && !direction->blocked && !direction->queue.empty())
                    wakeAt = std::min(wakeAt, direction->queue.front().deliverAt);
            uint32_t clientMask = 0;
            uint32_t serverMask = 0;
            if (mayRead(c, c.up, now))
                clientMask |= EPOLLIN;
            if (mayRead(c, c.down, now))
                serverMask |= EPOLLIN;
            if (c.down.blocked)
                clientMask |= EPOLLOUT;
            if (c.up.blocked || c.connecting)
                serverMask |= EPOLLOUT;
            setMask(c.client, c.clientMask, clientMask);
            setMask(c.server, c.serverMask, serverMask);
        }
        return wakeAt;
    }

    void setMask(int fd, uint32_t &current, uint32_t wanted)
    {
        if (current == wanted || current == gone)
            return;
        epoll_event event{wanted, {}};
        event.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        current = wanted;
    }

    Settings m_settings;
    int m_epoll = -1;
    Link m_up;
    Link m_down;
    uint64_t m_accepted = 0;
    std::unordered_map<int, int> m_listeners; // listening socket -> target port
    std::unordered_map<int, Connection *> m_byFd;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    double delayMs = 20;
    double rateMbit = 100;
    double queueMs = 50;
    std::string readyFile;
    std::vector<std::pair<int, int>> forwards;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next) {
            std::fprintf(stderr, "link_emulator: %s needs a value\n", arg.c_str());
            return 2;
        }
        ++i;
        if (arg == "--delay-ms")
            delayMs = std::atof(next);
        else if (arg == "--rate-mbit")
            rateMbit = std::atof(next);
        else if (arg == "--queue-ms")
            queueMs = std::atof(next);
        else if (arg == "--ready-file")
            readyFile = next;
        else if (arg == "--forward") {
            int listenPort = 0;
            int targetPort = 0;
            if (std::sscanf(next, "%d:%d", &listenPort, &targetPort) != 2) {
                std::fprintf(stderr, "link_emulator: --forward takes LISTEN_PORT:TARGET_PORT\n");
                return 2;
            }
            forwards.emplace_back(listenPort, targetPort);
        } else {
            std::fprintf(stderr, "link_emulator: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (forwards.empty()) {
        std::fprintf(stderr, "link_emulator: nothing to forward (--forward LISTEN_PORT:TARGET_PORT)\n");
        return 2;
    }
    settings.delayNs = int64_t(delayMs * nsPerMs);
    settings.rateBitsPerSecond = rateMbit * 1e6;
    settings.queueNs = int64_t(queueMs * nsPerMs);
    // Room for what one connection keeps on the link (in the delay and the queue), twice over, so that a
    // single transfer can fill it; without a rate, a fixed 4 MiB.
    const double linkBytes = settings.rateBitsPerSecond / 8 * double(settings.delayNs + settings.queueNs) / 1e9;
    settings.directionCap = settings.rateBitsPerSecond > 0 ? std::max<size_t>(256 * 1024, size_t(2 * linkBytes)) : 4 << 20;

    Emulator emulator(settings);
    for (const auto &[listenPort, targetPort] : forwards)
        if (!emulator.listenOn(listenPort, targetPort))
            return 1;
    if (!readyFile.empty()) {
        if (FILE *ready = std::fopen(readyFile.c_str(), "w")) {
            std::fprintf(ready, "%d\n", int(getpid()));
            std::fclose(ready);
        }
    }
    return emulator.run();
}
