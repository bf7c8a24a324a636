#include "capture/WifiCamera.h"

#include "app/QuorvelApp.h"
#include "capture/FrameImage.h"
#include "capture/WifiHost.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

long MsLeft(Clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
}

void CloseSocket(std::atomic<int>& fd)
{
    int s = fd.exchange(-1);
    if (s >= 0) ::close(s);
}

// A non-blocking connect, waited for in ticks so a stop request cuts it
// short. Returns the connected (still non-blocking) socket, or -1.
int ConnectBounded(const WifiConfig& c, int port, const std::atomic<bool>& stop)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, c.host.c_str(), &a.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        ::close(fd);
        return -1;
    }
    auto end = Clock::now() + std::chrono::milliseconds(c.connectTimeoutMs);
    while (!stop) {
        long left = MsLeft(end);
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, int(std::min<long>(left, c.stopTickMs)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
        break;
    }
    ::close(fd);
    return -1;
}

// Waits up to ms for data; 1 readable (or closed), 0 nothing yet, -1 error.
int WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r;
}

// Width and height from a JPEG's frame header, so a picture is sized before
// anything is allocated for it. False when no frame header is found.
bool JpegSize(const unsigned char* p, size_t n, int& width, int& height)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return false;
        unsigned char m = p[i + 1];
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { i += 2; continue; }
        size_t len = (size_t(p[i + 2]) << 8) | p[i + 3];
        if (len < 2) return false;
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 9 > n) return false;
            height = (p[i + 5] << 8) | p[i + 6];
            width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        if (m == 0xDA || m == 0xD9) return false;   // scan data before any frame header
        i += 2 + len;
    }
    return false;
}

// The received bytes as text, in the code page the camera's firmware uses.
QString ReceivedText(const char* data, ssize_t n) { return QString::fromLocal8Bit(data, n); }
}  // namespace

// ---------------------------------------------------------------- WifiWorker

WifiWorker::~WifiWorker() { Join(); }

bool WifiWorker::Start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running) return false;
    if (m_thread.joinable()) {
        lock.unlock();
        m_thread.join();   // finished already: only its handle is left
        lock.lock();
    }
    m_bStop = false;
    m_running = true;
    m_thread = std::thread(&WifiWorker::Body, this);
    return true;
}

void WifiWorker::Body()
{
    Run();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_wake.notify_all();
}

void WifiWorker::RequestStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_wake.notify_all();
}

bool WifiWorker::WaitFinished(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
}

bool WifiWorker::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void WifiWorker::Join()
{
    RequestStop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool WifiWorker::Pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                            [this] { return m_bStop.load(); });
}

// --------------------------------------------------------------- ProbeThread

ProbeThread::ProbeThread(WifiHost* host, WifiConfig config)
    : m_host(host), m_config(std::move(config)) {}

ProbeThread::~ProbeThread() { Join(); }

GreetingMatcher::GreetingMatcher(QString prefix)
    : m_prefix(std::move(prefix)), m_decoder(QStringDecoder::System)
{
}

GreetingMatcher::Result GreetingMatcher::Feed(const char* data, size_t n)
{
    if (m_result != Result::Pending) return m_result;
    m_bytes += n;
    // The decoder keeps a character cut between two pieces for the next one.
    // Only the first characters matter, so at most a few are kept.
    while (n > 0 && m_text.size() < m_prefix.size()) {
        size_t take = std::min<size_t>(n, 64);
        m_text += m_decoder.decode(QByteArrayView(data, qsizetype(take)));
        data += take;
        n -= take;
    }
    qsizetype have = std::min(m_text.size(), m_prefix.size());
    if (QStringView(m_text).left(have) != QStringView(m_prefix).left(have))
        m_result = Result::Mismatch;
    else if (have == m_prefix.size())
        m_result = Result::Match;
    return m_result;
}

ProbeThread::Greeting ProbeThread::WaitGreeting(int fd)
{
    // The camera greets on connect, maybe in pieces: the bytes received so
    // far are matched, so "Q" and "RV..." a moment later is the camera. A
    // connection that closes, stays silent, or sends anything that cannot
    // begin with the prefix is not the camera.
    auto end = Clock::now() + std::chrono::milliseconds(m_config.greetingTimeoutMs);
    GreetingMatcher matcher(m_config.prefix);
    char buf[2048];
    while (!StopRequested()) {
        long left = MsLeft(end);
        if (left <= 0) return Greeting::NoMatch;
        int r = WaitReadable(fd, int(std::min<long>(left, m_config.stopTickMs)));
        if (r < 0) return Greeting::Closed;
        if (r == 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return Greeting::Closed;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Greeting::Closed;
        }
        switch (matcher.Feed(buf, size_t(n))) {
        case GreetingMatcher::Result::Match: return Greeting::Match;
        case GreetingMatcher::Result::Mismatch: return Greeting::NoMatch;
        case GreetingMatcher::Result::Pending: break;
        }
        if (matcher.Bytes() >= size_t(m_config.maxGreetingBytes)) return Greeting::NoMatch;
        if (!Pause(m_config.pollMs)) break;
    }
    return Greeting::Stopped;
}

void ProbeThread::Run()
{
    // Failed attempts of this probe's whole life; never reset, so a camera
    // that failed once before is reported lost at its next failure. Before
    // the camera is found, an attempt that connects but gets no greeting
    // with the prefix fails too: such a device is not the camera.
    int failures = m_config.probeFailures;
    bool usbTookOver = false;
    while (!StopRequested()) {
        if (g_bUsbCamera) {
            usbTookOver = true;
            break;
        }
        int fd = ConnectBounded(m_config, m_config.probePort, m_bStop);
        if (StopRequested()) {
            if (fd >= 0) ::close(fd);
            break;
        }
        bool failed = fd < 0;
        if (fd >= 0) {
            m_probeSocket = fd;
            // Once found, a connection only proves the camera is still there.
            if (!g_bWifiCamera) {
                Greeting g = WaitGreeting(fd);
                if (g == Greeting::Match) {
                    if (Pause(m_config.pollMs)) m_host->OnDeviceProbed(0);
                } else if (g != Greeting::Stopped) {
                    failed = true;
                }
            }
            CloseSocket(m_probeSocket);
        }
        if (StopRequested()) break;
        if (failed) {
            ++m_nFailed;
            if (--failures <= 0 && !g_bUsbCamera) {
                m_host->OnDeviceProbed(1);
                g_bWifiCamera = 0;
                return;
            }
        }
        if (!Pause(m_config.attemptPauseMs)) break;
    }
    CloseSocket(m_probeSocket);
    if (usbTookOver) g_bWifiCamera = 0;
}

// -------------------------------------------------------------- ButtonThread

ButtonThread::ButtonThread(WifiHost* host, WifiConfig config)
    : m_host(host), m_config(std::move(config)) {}

ButtonThread::~ButtonThread() { Join(); }

void ButtonThread::Run()
{
    // Serves the button while the Wi-Fi camera is in use; a refused or
    // dropped connection is made again after a pause.
    char buf[2048];
    while (!StopRequested() && g_bWifiCamera) {
        int fd = ConnectBounded(m_config, m_config.buttonPort, m_bStop);
        if (fd < 0) {
            if (!Pause(m_config.reconnectPauseMs)) break;
            continue;
        }
        m_buttonSocket = fd;
        while (!StopRequested() && g_bWifiCamera) {
            int r = WaitReadable(fd, m_config.stopTickMs);
            if (r < 0) break;
            if (r == 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) break;
            // Exactly "0" in one piece is a press; anything else is ignored.
            if (ReceivedText(buf, n) == QLatin1String("0")) m_host->OnWifiShutterButton();
            if (!Pause(m_config.pollMs)) break;
        }
        CloseSocket(m_buttonSocket);
        if (!StopRequested() && g_bWifiCamera && !Pause(m_config.reconnectPauseMs)) break;
    }
    CloseSocket(m_buttonSocket);
}

// -------------------------------------------------------------- CWifiCapture

CWifiCapture::CWifiCapture(WifiHost* host, WifiConfig config)
    : m_host(host), m_config(std::move(config)) {}

CWifiCapture::~CWifiCapture()
{
    Join();
    CloseStream();
}

bool CWifiCapture::OpenStream()
{
    auto cap = std::make_unique<cv::VideoCapture>();
    // Always FFmpeg: another backend may wait far longer than these bounds.
    bool ok = false;
    try {
        ok = cap->open(m_config.StreamUrl(), cv::CAP_FFMPEG,
                       {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, m_config.openTimeoutMs,
                        cv::CAP_PROP_READ_TIMEOUT_MSEC, m_config.readTimeoutMs});
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok || !cap->isOpened()) return false;
    // Undecoded pictures: FFmpeg's converter keeps the first picture's size
    // and garbles (or overreads) pictures of another size, so each JPEG is
    // decoded here on its own.
    m_bRaw = cap->set(cv::CAP_PROP_FORMAT, -1);
    m_pCapture = std::move(cap);
    {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        m_pQueried.release();
        m_bFresh = false;
        m_bReaderEnded = false;
    }
    m_bReaderStop = false;
    m_readerThread = std::thread(&CWifiCapture::ReadLoop, this);
    m_bOpen = true;
    ++m_nOpens;
    return true;
}

void CWifiCapture::CloseStream()
{
    m_bReaderStop = true;
    // The reader is inside read() at most readTimeoutMs.
    if (m_readerThread.joinable()) m_readerThread.join();
    m_pCapture.reset();
    std::lock_guard<std::mutex> lock(m_slotMutex);
    m_pQueried.release();
    m_bFresh = false;
    m_bOpen = false;
}

void CWifiCapture::ReadLoop()
{
    while (!m_bReaderStop) {
        cv::Mat picture;
        bool ok = false;
        try {
            ok = m_pCapture->read(picture) && !picture.empty();
        } catch (const cv::Exception&) {
            ok = false;
        }
        std::lock_guard<std::mutex> lock(m_slotMutex);
        if (!ok) {
            // A failed read is final for this capture (end, time-out, error).
            m_bReaderEnded = true;
            m_slotWake.notify_all();
            return;
        }
        m_pQueried = std::move(picture);   // an unprocessed older one is dropped
        m_bFresh = true;
        m_slotWake.notify_all();
    }
}

void CWifiCapture::ProcessOne(cv::Mat& picture)
{
    cv::Mat bgr;
    if (picture.depth() != CV_8U) return;
    if (m_bRaw) {
        // One compressed picture; not a JPEG of a sane size is skipped.
        if (!picture.isContinuous()) return;
        int w = 0, h = 0;
        if (!JpegSize(picture.data, picture.total() * picture.elemSize(), w, h) || w <= 0 ||
            h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
            return;
        try {
            bgr = cv::imdecode(picture, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            return;
        }
        if (bgr.empty()) return;
    }
    switch (bgr.empty() ? picture.channels() : 0) {
    case 0: break;
    case 3: bgr = picture; break;
    case 1: cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR); break;
    case 4: cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR); break;
    default: return;
    }
    cv::Mat frame = CreateFrameImage(bgr.cols, bgr.rows);
    if (frame.empty()) return;
    // The camera's sensor is mounted upside down: copy and turn in one pass.
    if (g_bWifiCamera) cv::flip(bgr, frame, -1);
    else bgr.copyTo(frame);
    m_pFrame = &frame;
    m_host->ProcessFrame(m_pFrame);
    m_pFrame = nullptr;
    ++m_nFrames;
}

void CWifiCapture::FrameThread(CWifiCapture* self)
{
    bool announced = false;
    // Runs while the Wi-Fi camera is in use; a stream that cannot be opened,
    // ends or stalls (no picture within the read time-out) is released and
    // opened again after a pause.
    while (!self->StopRequested() && g_bWifiCamera) {
        if (!self->OpenStream()) {
            if (!self->Pause(self->m_config.reconnectPauseMs)) break;
            continue;
        }
        if (!announced && g_bWifiCamera && !self->StopRequested()) {
            announced = true;
            self->m_host->OnStreamRunning(1);
        }
        while (!self->StopRequested() && g_bWifiCamera) {
            cv::Mat picture;
            {
                std::unique_lock<std::mutex> lock(self->m_slotMutex);
                self->m_slotWake.wait_for(lock, std::chrono::milliseconds(self->m_config.stopTickMs),
                                          [self] { return self->m_bFresh || self->m_bReaderEnded; });
                if (self->m_bFresh) {
                    picture = std::move(self->m_pQueried);
                    self->m_pQueried = cv::Mat();
                    self->m_bFresh = false;
                } else if (self->m_bReaderEnded) {
                    break;
                }
            }
            if (!picture.empty()) self->ProcessOne(picture);
        }
        self->CloseStream();
        if (self->StopRequested() || !g_bWifiCamera) break;
        if (!self->Pause(self->m_config.reconnectPauseMs)) break;
    }
    self->CloseStream();
}
