#include "TestWifiCamera.h"

#include "picture/TjHandle.h"
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include "picture/PictureCodec.h"
#include <opencv2/imgproc.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <map>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace testwificam {

namespace {
// Also the longest single wait in the polling and sleeping loops, so it bounds how late they
// notice a stop.
constexpr int kTickMs = 20;   // how often a waiting thread looks at its stop condition

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits for fd to become readable; -1 on timeout.
int WaitReadable(int fd, int ms)
{
    // The result is that of poll: positive when there is data or a hang-up, 0 when time runs out,
    // -1 on error. Callers therefore compare with 0.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms);
}

// True when the peer has closed (or reset) the connection; drains what it sent.
bool PeerClosed(int fd)
{
    // Takes at most 4096 bytes per call and throws them away. A close behind unread data is seen
    // only by a later call, so callers ask repeatedly. Having nothing to read counts as still
    // connected.
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return false;
}
}  // namespace

// Falls back to a drawn test picture when the path is empty or the file cannot be read, and to the
// ordinary encoder when the 4:2:2 attempt yields nothing. Sizes below 1 are raised to 1.
std::vector<unsigned char> MakeJpeg(int width, int height, const std::string& picturePath, bool sampling422)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    cv::Mat img;
    if (!picturePath.empty()) {
        img = picture::Read(picturePath, picture::Channels::Colour);
        if (!img.empty() && (img.cols != width || img.rows != height))
            cv::resize(img, img, cv::Size(width, height));
    }
    if (img.empty()) {
        img = cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 20, 30));
        img(cv::Rect(0, 0, width / 2, height / 2)).setTo(cv::Scalar(0, 0, 255));
        cv::circle(img, {width * 3 / 4, height * 3 / 4}, std::min(width, height) / 8,
                   cv::Scalar(200, 200, 200), std::max(1, width / 200));
    }
    std::vector<unsigned char> out;
    if (sampling422) {
        const TjHandle tj(tjInitCompress());
        // A null buffer makes tjCompress2 allocate one itself. The row stride is passed along
        // because rows of a cv::Mat may be padded.
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        if (tj && tjCompress2(tj.get(), img.data, img.cols, int(img.step[0]), img.rows, TJPF_BGR, &buf, &size,
                              TJSAMP_422, 85, 0) == 0)
            out.assign(buf, buf + size);
        const TjBuffer held(buf);
        if (!out.empty())
            return out;
    }
    picture::Encode(img, ".jpg", out, 85);
    return out;
}

// Changes only the size written in the JPEG's frame header; the compressed data stays as it was.
// Data without such a header comes back unchanged.
std::vector<unsigned char> AnnounceSize(std::vector<unsigned char> jpeg, int width, int height)
{
    // Starts after the two-byte start marker and hops from segment to segment. The bound
    // guarantees that byte i + 8, the last one written, exists.
    for (size_t i = 2; i + 9 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) break;
        unsigned char m = jpeg[i + 1];
        size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (m >= 0xC0 && m <= 0xC3) {
            // Height comes before width, each with the high byte first: 1000 is stored as 03 E8.
            // Byte i + 4, skipped here, is the sample precision.
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            break;
        }
        // The stored length counts its own two bytes but not the two of the marker, hence the 2.
        i += 2 + len;
    }
    return jpeg;
}

TestWifiCamera::TestWifiCamera(Options options) : m_options(std::move(options)) {}

// The threads use this object, so they have to be joined before its members go away.
TestWifiCamera::~TestWifiCamera() { Stop(); }

std::string TestWifiCamera::LastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

// A running stream picks the change up at its next round, while a probe connection keeps the copy
// it took at its start.
void TestWifiCamera::SetOptions(const Options& options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options = options;
}

Options TestWifiCamera::GetOptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

int TestWifiCamera::ButtonClients() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_buttonFds.size());
}

// The running flag alone would not do: it stays true across SwitchOff and SwitchOn, and only the
// number tells an old thread that its time is over.
bool TestWifiCamera::Alive(unsigned generation) const
{
    return m_running && m_generation == generation;
}

// True means the whole time passed, false that the camera was stopped meanwhile. A time of 0
// returns at once.
bool TestWifiCamera::SleepAlive(int ms, unsigned generation) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Alive(generation)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, kTickMs)));
    }
    return false;
}

// Waits for room in short steps, so a client that stops reading cannot hold up a stop. Partial
// sends move p on and the loop sends the rest.
bool TestWifiCamera::SendAll(int fd, const void* data, size_t size, unsigned generation) const
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!Alive(generation)) return false;
        pollfd w{fd, POLLOUT, 0};
        int r = ::poll(&w, 1, kTickMs);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Runs body on a new thread and keeps the thread for joining. Each call first clears out finished
// threads, so the list does not grow with every past connection. The caller must not hold m_mutex,
// which is taken here.
template <class F>
void TestWifiCamera::Spawn(F&& body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (*it->done) {
            // Joining under the lock is brief: done is set as the thread's last step, after body
            // has returned and no longer needs the mutex.
            it->thread.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
    m_threads.push_back({std::thread([done, body = std::forward<F>(body)]() mutable {
                             body();
                             *done = true;
                         }),
                         done});
}

// The generation must be out of date before this call, or the joins wait on loops that go on. The
// list is swapped out so that joining happens without the lock, which the workers need to finish.
// It repeats because an accept loop may add one more connection before it ends.
void TestWifiCamera::JoinAll()
{
    for (;;) {
        std::list<Worker> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            workers.swap(m_threads);
        }
        if (workers.empty()) return;
        for (auto& w : workers) w.thread.join();
    }
}

namespace {
// A socket on 127.0.0.1:port, port 0 for any free one; SO_REUSEPORT lets the
// listener and the socket that holds the port while switched off (or a
// test's HeldLoopbackPort) share it. -1 with errno on failure.
int BindLoopback(uint16_t port, uint16_t& bound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // close may overwrite errno, and the caller reports the reason bind failed.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // For port 0 the system chose the number, so it is read back from the socket.
    bound = ntohs(a.sin_port);
    return fd;
}
}  // namespace

bool TestWifiCamera::Listen(int service, uint16_t port)
{
    uint16_t bound = 0;
    int fd = BindLoopback(port, bound);
    if (fd < 0 || ::listen(fd, 16) != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = Errno(("bind 127.0.0.1:" + std::to_string(port)).c_str());
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Keeps the port really bound, so that SwitchOn can ask for the same one again even if Start
    // was given 0.
    m_ports[service] = bound;
    m_listenFds[service] = fd;
    // The holder: bound, never listening, so connects are refused while the
    // camera is off and the port is not handed to anyone else meanwhile.
    if (m_holdFds[service] < 0) {
        uint16_t same = 0;
        m_holdFds[service] = BindLoopback(bound, same);
    }
    return true;
}

void TestWifiCamera::ReleasePorts()
{
    for (int& fd : m_holdFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// The position in the port list is the service number that AcceptLoop uses to choose how to serve
// a connection.
bool TestWifiCamera::Start(uint16_t probePort, uint16_t buttonPort, uint16_t streamPort)
{
    Stop();
    m_running = true;
    unsigned gen = ++m_generation;
    const uint16_t ports[3] = {probePort, buttonPort, streamPort};
    for (int s = 0; s < 3; ++s) {
        if (!Listen(s, ports[s])) {
            Stop();
            return false;
        }
    }
    // No thread starts until all three ports are listening.
    for (int s = 0; s < 3; ++s) {
        int fd = m_listenFds[s];
        Spawn([this, s, fd, gen] { AcceptLoop(s, fd, gen); });
    }
    return true;
}

// Order matters: the threads are told to end, then joined, and only then do the holders give up
// the ports. After that another process may take them.
void TestWifiCamera::Stop()
{
    m_running = false;
    ++m_generation;
    JoinAll();
    for (int& fd : m_listenFds) fd = -1;   // closed by their accept loops
    ReleasePorts();
}

// Unlike Stop, this leaves m_running set and the holding sockets open, so SwitchOn can return on
// the same ports.
void TestWifiCamera::SwitchOff()
{
    ++m_generation;
    JoinAll();
    for (int& fd : m_listenFds) fd = -1;
}

// Works only between Start and Stop. Calling it while already on drops the current connections and
// starts afresh.
bool TestWifiCamera::SwitchOn()
{
    if (!m_running) return false;
    SwitchOff();
    // SwitchOff has already advanced the generation, so the new threads take it as it stands.
    unsigned gen = m_generation;
    for (int s = 0; s < 3; ++s) {
        if (!Listen(s, m_ports[s])) {
            // No accept loop owns these sockets yet, so they are closed here.
            for (int t = 0; t < s; ++t) ::close(m_listenFds[t]);
            for (int& fd : m_listenFds) fd = -1;
            return false;
        }
    }
    for (int s = 0; s < 3; ++s) {
        int fd = m_listenFds[s];
        Spawn([this, s, fd, gen] { AcceptLoop(s, fd, gen); });
    }
    return true;
}

// Counts the clients whose socket took the whole text at once. Sending never waits, so a client
// with a full buffer is left out of the count.
int TestWifiCamera::PressButton(const std::string& text)
{
    // Under the lock: a button connection leaves the list before it is closed.
    std::lock_guard<std::mutex> lock(m_mutex);
    int sent = 0;
    for (int fd : m_buttonFds)
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(text.size()))
            ++sent;
    return sent;
}

// Owns listenFd and closes it on the way out. The short wait before accept lets the loop notice a
// new generation even if nobody connects.
void TestWifiCamera::AcceptLoop(int service, int listenFd, unsigned generation)
{
    while (Alive(generation)) {
        if (WaitReadable(listenFd, kTickMs) <= 0) continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without this, small writes such as the greeting's pieces could be held back and merged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The connection's thread owns fd and closes it after the serving function returns, so
        // those functions must leave it open.
        Spawn([this, service, fd, generation] {
            if (service == Probe) ServeProbe(fd, generation);
            else if (service == Button) ServeButton(fd, generation);
            else ServeStream(fd, generation);
            ::close(fd);
        });
    }
    ::close(listenFd);
}

void TestWifiCamera::ServeProbe(int fd, unsigned generation)
{
    ++m_probeConnections;
    Options o = GetOptions();
    if (!o.probeSilent && SleepAlive(o.greetingDelayMs, generation) && !PeerClosed(fd)) {
        size_t at = 0;
        bool ok = true;
        for (int piece : o.greetingPieces) {
            // Cuts each piece to what is left and treats negative ones as 0, so at never passes
            // the end. For a greeting of 10 bytes, pieces 3 and 20 send 3 and then 7, and the send
            // after the loop has nothing left.
            size_t n = std::min(size_t(std::max(piece, 0)), o.greeting.size() - at);
            ok = SendAll(fd, o.greeting.data() + at, n, generation) &&
                 SleepAlive(o.greetingPieceMs, generation) && !PeerClosed(fd);
            at += n;
            if (!ok) break;
        }
        if (ok) SendAll(fd, o.greeting.data() + at, o.greeting.size() - at, generation);
    }
    // Keep the connection until the client hangs up, as the camera does.
    while (Alive(generation)) {
        if (WaitReadable(fd, kTickMs) > 0 && PeerClosed(fd)) break;
    }
}

void TestWifiCamera::ServeButton(int fd, unsigned generation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buttonFds.push_back(fd);
    }
    while (Alive(generation)) {
        if (WaitReadable(fd, kTickMs) > 0 && PeerClosed(fd)) break;
    }
    // Has to happen before the caller closes fd; otherwise PressButton could write to a descriptor
    // number already given to another connection.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_buttonFds, fd);
}

void TestWifiCamera::ServeStream(int fd, unsigned generation)
{
    ++m_streamConnections;
    // The request: read up to the blank line (bounded in time and size).
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // What the request asks for is not examined. A client too slow or gone gets no reply, but one
    // that reaches the size limit is answered as if its request were complete.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        if (!Alive(generation) || std::chrono::steady_clock::now() > deadline) return;
        if (WaitReadable(fd, kTickMs) <= 0) continue;
        char buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, size_t(n));
    }
    ++m_openStreams;
    // Lowers the count on every one of the many returns below.
    struct Closing {
        std::atomic<int>& n;
        ~Closing() { --n; }
    } closing{m_openStreams};

    Options o = GetOptions();
    if (!SleepAlive(o.streamReplyDelayMs, generation)) return;
    // The fixed seed gives each connection the same sequence of junk, so a run can be repeated.
    std::mt19937 rng(12345);
    if (o.mode == StreamMode::Garbage) {
        std::vector<unsigned char> junk(8192);
        while (Alive(generation)) {
            for (auto& b : junk) b = static_cast<unsigned char>(rng());
            if (!SendAll(fd, junk.data(), junk.size(), generation)) return;
            if (!SleepAlive(40, generation)) return;
        }
        return;
    }

    static const char kHeader[] =
        "HTTP/1.0 200 OK\r\n"
        "Connection: close\r\n"
        "Cache-Control: no-cache\r\n"
        "Content-Type: multipart/x-mixed-replace; boundary=wificamframe\r\n\r\n";

    static const int kSizes[][2] = {{640, 480}, {1280, 720}, {320, 240}, {1000, 562}, {17, 9}};
    std::map<std::pair<int, int>, std::vector<unsigned char>> bySize;   // this connection's pictures by size
    std::vector<unsigned char> jpeg = MakeJpeg(o.width, o.height, o.picturePath, o.sampling422);
    int lastW = o.width, lastH = o.height;
    std::string lastPicture = o.picturePath;
    int frames = 0;
    // Junk as fast as the client takes it, until it hangs up or the camera stops.
    auto flood = [&](bool newlines) {
        std::vector<unsigned char> junk(64 * 1024);
        while (Alive(generation)) {
            for (auto& b : junk) {
                b = static_cast<unsigned char>(rng());
                // Without line ends the header line being sent never finishes, which is what the
                // endless header modes are for.
                if (!newlines && (b == '\n' || b == '\r')) b = 'x';
            }
            if (!SendAll(fd, junk.data(), junk.size(), generation)) return;
        }
    };
    if (o.mode == StreamMode::EndlessReplyHeader) {
        // The size less 1 leaves out the string's closing zero byte.
        const char start[] = "HTTP/1.0 200 OK\r\nX-Padding: ";
        if (SendAll(fd, start, sizeof start - 1, generation)) flood(false);
        return;
    }
    if (!SendAll(fd, kHeader, sizeof kHeader - 1, generation)) return;
    while (Alive(generation)) {
        // Read anew each round so that changes reach a running stream. Garbage and
        // EndlessReplyHeader are handled before this loop, so switching to them affects new
        // connections only.
        o = GetOptions();
        // A negative limit means no limit; 0 hangs up right after the reply header.
        if (o.disconnectAfterFrames >= 0 && frames >= o.disconnectAfterFrames) {
            // a link that drops while a picture is on its way
            if (o.cutMidPart) {
                // Announces the full length but sends half: of 10001 bytes only 5000 go out before
                // the connection ends.
                const std::string head = "--wificamframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                         std::to_string(jpeg.size()) + "\r\n\r\n";
                if (SendAll(fd, head.data(), head.size(), generation))
                    SendAll(fd, jpeg.data(), jpeg.size() / 2, generation);
            }
            return;
        }
        // The connection stays open without data. Since the options are read again each round,
        // clearing the stall lets the pictures go on.
        bool stalled = o.stalled || (o.stallAfterFrames >= 0 && frames >= o.stallAfterFrames);
        if (stalled) {
            if (WaitReadable(fd, kTickMs) > 0 && PeerClosed(fd)) return;
            continue;
        }
        // Relies on the order of StreamMode: the modes after ChangingSize are the ones that can
        // misbehave. With goodFramesFirst at 3, frames 0 to 2 pass as normal and the fault begins
        // with frame 3.
        const bool misbehave = o.mode > StreamMode::ChangingSize && frames >= o.goodFramesFirst;
        if (misbehave && o.mode == StreamMode::HugePart) {
            std::string head = "--wificamframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                               std::to_string(o.declaredLength) + "\r\n\r\n";
            if (SendAll(fd, head.data(), head.size(), generation)) flood(true);
            return;
        }
        if (misbehave && o.mode == StreamMode::EndlessPartHeader) {
            const char head[] = "--wificamframe\r\nContent-Type: image/jpeg\r\nX-Padding: ";
            if (SendAll(fd, head, sizeof head - 1, generation)) flood(false);
            return;
        }
        if (o.width != lastW || o.height != lastH || o.picturePath != lastPicture) {
            jpeg = MakeJpeg(o.width, o.height, o.picturePath, o.sampling422);
            lastW = o.width, lastH = o.height, lastPicture = o.picturePath;
        }
        std::vector<unsigned char> part;
        if (o.mode == StreamMode::GarbageParts) {
            // Gives between 3000 and 7999 bytes.
            part.resize(3000 + rng() % 5000);
            for (auto& b : part) b = static_cast<unsigned char>(rng());
        } else if (o.mode == StreamMode::ChangingSize && !o.sizeSequence.empty()) {
            // The sequence repeats: with three sizes, frame 4 uses entry 1. An empty cache entry
            // means that size has not been encoded on this connection yet.
            const auto sz = o.sizeSequence[size_t(frames) % o.sizeSequence.size()];
            auto& cached = bySize[sz];
            if (cached.empty())
                cached = MakeJpeg(sz.first, sz.second, o.picturePath);
            part = cached;
        } else if (o.mode == StreamMode::ChangingSize) {
            const int* sz = kSizes[frames % (sizeof kSizes / sizeof kSizes[0])];
            part = MakeJpeg(sz[0], sz[1], o.picturePath);
        } else if (misbehave && o.mode == StreamMode::Oversized) {
            part = AnnounceSize(jpeg, o.announcedWidth, o.announcedHeight);
        } else {
            part = jpeg;
        }
        std::string head = "--wificamframe\r\nContent-Type: image/jpeg\r\n";
        // Without the length a client has to find the end of the picture by the boundary.
        if (o.mode != StreamMode::NoLength)
            head += "Content-Length: " + std::to_string(part.size()) + "\r\n";
        head += "\r\n";
        if (!SendAll(fd, head.data(), head.size(), generation) ||
            !SendAll(fd, part.data(), part.size(), generation) ||
            !SendAll(fd, "\r\n", 2, generation))
            return;
        ++frames;
        ++m_framesSent;
        // fps counts bursts, not single parts: at 25 with 5 parts per burst, five parts go out
        // together and a pause of 40 ms follows. Both values are raised to at least 1, which keeps
        // the divisions valid.
        if (frames % std::max(1, o.partsPerBurst) == 0 && !SleepAlive(1000 / std::max(1, o.fps), generation))
            return;
        if (WaitReadable(fd, 0) > 0 && PeerClosed(fd)) return;
    }
}

}  // namespace testwificam
