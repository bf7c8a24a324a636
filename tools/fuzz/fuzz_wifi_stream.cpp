// The Wi-Fi camera's HTTP multipart stream, as the camera's socket would
// deliver it: every part handed out is within the bound, and the reader
// always ends.
#include "capture/WifiStream.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    int buf = 1 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t w = ::send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (w <= 0)
            break;
        sent += size_t(w);
    }
    ::shutdown(sv[1], SHUT_WR);
    WifiConfig config;
    config.openTimeoutMs = 200;
    config.readTimeoutMs = 200;
    std::atomic<bool> stop{false};
    {
        MjpegStreamReader reader(config, stop);
        if (reader.Adopt(sv[0]) == MjpegStreamReader::Status::Picture) {
            std::vector<unsigned char> part;
            int parts = 0;
            while (reader.Next(part) == MjpegStreamReader::Status::Picture) {
                if (part.size() > MjpegStreamReader::kMaxPartBytes || ++parts > 100000)
                    std::abort();
            }
        }
    }
    ::close(sv[1]);
    return 0;
}
