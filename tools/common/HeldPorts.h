#pragma once
// Three loopback ports the kernel picks, kept bound (not listening) for the
// bench's life: nobody else gets them, and the test camera, which sets
// SO_REUSEPORT too, still binds them each time it is switched on. Ports
// merely found free, or derived from the process id, are now and then
// another run's too, and two cameras on one port split its connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct HeldPorts {
    int fd[3] = {-1, -1, -1};
    int port[3] = {0, 0, 0};
    bool ok = true;
    HeldPorts()
    {
        for (int i = 0; i < 3; ++i) {
            fd[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd[i], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(fd[i], SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ok = ok && fd[i] >= 0 && ::bind(fd[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::getsockname(fd[i], reinterpret_cast<sockaddr*>(&a), &len) == 0;
            port[i] = ntohs(a.sin_port);
        }
    }
    ~HeldPorts()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;
};
