#pragma once
// A TCP relay on 127.0.0.1 between the program and the PACS, to cut the
// network under a running association: Forward relays (optionally at a
// limited rate), Blackhole accepts and swallows everything without an
// answer, Cut() resets every open connection and new ones at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TcpProxy {
public:
    enum class Mode { Forward, Blackhole, Reset };

    explicit TcpProxy(int targetPort) : m_target(targetPort)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    ~TcpProxy()
    {
        m_stop = true;
        Poke();
        m_thread.join();
        for (Pair& p : m_pairs)
            Close(p);
        ::close(m_listen);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    int Port() const { return m_port; }
    void SetMode(Mode m)
    {
        m_mode = m;
        if (m != Mode::Forward)
            m_cut = true;
        Poke();
    }
    // Bytes per second towards the PACS; 0 without a limit.
    void SetRate(long bytesPerSecond) { m_rate = bytesPerSecond; }

private:
    struct Pair {
        int client = -1;
        int server = -1;   // -1 in Blackhole
    };
    void Poke() { (void)!::write(m_wake[1], "x", 1); }
    static void Reset(int fd)
    {
        if (fd < 0)
            return;
        linger l{1, 0};   // close with RST: a cut, not a goodbye
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    static void Close(Pair& p)
    {
        Reset(p.client);
        Reset(p.server);
        p.client = p.server = -1;
    }
    int ConnectTarget() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(m_target));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void Run()
    {
        char buf[65536];
        auto windowStart = std::chrono::steady_clock::now();
        long sentInWindow = 0;
        while (!m_stop) {
            if (m_cut.exchange(false)) {
                for (Pair& p : m_pairs)
                    Close(p);
                m_pairs.clear();
            }
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const Pair& p : m_pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, short(p.server >= 0 ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0)
                continue;
            if (fds[1].revents)
                while (::read(m_wake[0], buf, sizeof buf) > 0) {}
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    if (m_mode == Mode::Reset) {
                        Reset(c);
                    } else if (m_mode == Mode::Blackhole) {
                        m_pairs.push_back({c, -1});
                    } else {
                        const int s = ConnectTarget();
                        if (s < 0)
                            Reset(c);
                        else
                            m_pairs.push_back({c, s});
                    }
                }
            }
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                Pair& p = m_pairs[i];
                const short cr = fds[2 + 2 * i].revents, sr = fds[3 + 2 * i].revents;
                bool dead = false;
                if (cr & (POLLIN | POLLHUP | POLLERR)) {
                    long want = sizeof buf;
                    if (m_rate > 0) {
                        const auto now = std::chrono::steady_clock::now();
                        if (now - windowStart >= std::chrono::milliseconds(100)) {
                            windowStart = now;
                            sentInWindow = 0;
                        }
                        want = std::min<long>(want, std::max<long>(0, m_rate / 10 - sentInWindow));
                    }
                    if (want > 0) {
                        const ssize_t n = ::recv(p.client, buf, size_t(want), 0);
                        if (n <= 0)
                            dead = true;
                        else if (p.server >= 0 && ::send(p.server, buf, size_t(n), MSG_NOSIGNAL) != n)
                            dead = true;
                        else
                            sentInWindow += n;
                    }
                }
                if (!dead && p.server >= 0 && (sr & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
                    if (n <= 0 || ::send(p.client, buf, size_t(n), MSG_NOSIGNAL) != n)
                        dead = true;
                }
                if (dead)
                    Close(p);
            }
            std::erase_if(m_pairs, [](const Pair& p) { return p.client < 0; });
        }
    }

    const int m_target;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<Mode> m_mode{Mode::Forward};
    std::atomic<bool> m_cut{false};
    std::atomic<long> m_rate{0};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;   // the relay thread only
    std::thread m_thread;
};
