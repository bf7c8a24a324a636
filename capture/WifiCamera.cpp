#include "capture/WifiCamera.h"
#include "view/FramePane.h"

#include "app/QuorvelApp.h"
#include "capture/FrameImage.h"
#include "fileio/UniqueFd.h"
#include "capture/WifiHost.h"

#include "capture/WifiStream.h"

#include <opencv2/imgproc.hpp>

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

// Waits up to ms for data; 1 readable (or closed), 0 nothing yet, -1 error.
int WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r;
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

ProbeThread::ProbeThread(WifiHost* host, CameraStateRef camera, WifiConfig config)
    : m_host(host), m_camera(std::move(camera)), m_config(std::move(config)) {}

ProbeThread::~ProbeThread() { Join(); }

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
    while (!StopRequested()) {
        if (m_camera->Get().Usb())
            break;   // a USB camera took over
        UniqueFd attempt(WifiConnect(m_config, m_config.probePort, m_bStop, m_config.connectTimeoutMs));
        if (StopRequested()) break;   // the attempt closes with it
        bool failed = !attempt;
        if (attempt) {
            const int fd = attempt.get();
            m_probeSocket = attempt.release();   // from here CloseSocket closes it
            // Once found, a connection only proves the camera is still there.
            if (!m_camera->Get().Wifi()) {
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
            if (--failures <= 0 && !m_camera->Get().Usb()) {
                m_host->OnDeviceProbed(1);   // the session lets the camera go
                return;
            }
        }
        if (!Pause(m_config.attemptPauseMs)) break;
    }
    CloseSocket(m_probeSocket);
}

// -------------------------------------------------------------- ButtonThread

ButtonThread::ButtonThread(WifiHost* host, CameraStateRef camera, WifiConfig config)
    : m_host(host), m_camera(std::move(camera)), m_config(std::move(config)) {}

ButtonThread::~ButtonThread() { Join(); }

void ButtonThread::Run()
{
    // Serves the button while the Wi-Fi camera is in use; a refused or
    // dropped connection is made again after a pause.
    char buf[2048];
    while (!StopRequested() && m_camera->Get().Wifi()) {
        int fd = WifiConnect(m_config, m_config.buttonPort, m_bStop, m_config.connectTimeoutMs);
        if (fd < 0) {
            ++m_nFailedConnects;
            if (!Pause(m_config.reconnectPauseMs)) break;
            continue;
        }
        m_buttonSocket = fd;
        while (!StopRequested() && m_camera->Get().Wifi()) {
            int r = WaitReadable(fd, m_config.stopTickMs);
            if (r < 0) break;
            if (r == 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) break;
            m_nBytesRead += n;
            // Exactly "0" in one piece is a press; anything else is ignored.
            if (ReceivedText(buf, n) == QLatin1String("0")) m_host->OnWifiShutterButton();
            if (!Pause(m_config.pollMs)) break;
        }
        CloseSocket(m_buttonSocket);
        if (!StopRequested() && m_camera->Get().Wifi() && !Pause(m_config.reconnectPauseMs)) break;
    }
    CloseSocket(m_buttonSocket);
}

// -------------------------------------------------------------- CWifiCapture

CWifiCapture::CWifiCapture(WifiHost* host, CameraStateRef camera, WifiConfig config)
    : m_host(host), m_camera(std::move(camera)), m_config(std::move(config)) {}

CWifiCapture::~CWifiCapture()
{
    Join();
    CloseStream();
}

bool CWifiCapture::OpenStream()
{
    auto reader = std::make_unique<MjpegStreamReader>(m_config, m_bReaderStop);
    m_bReaderStop = false;
    if (reader->Open() != MjpegStreamReader::Status::Picture) {
        ++m_nFailedOpens;
        return false;
    }
    m_pCapture = std::move(reader);
    m_arrivalSize = cv::Size();
    m_nArrivalRun = 0;
    {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        m_pQueried.clear();
        m_bFresh = false;
        m_bReaderEnded = false;
    }
    m_readerThread = std::thread(&CWifiCapture::ReadLoop, this);
    m_bOpen = true;
    ++m_nOpens;
    return true;
}

void CWifiCapture::CloseStream()
{
    m_bReaderStop = true;
    // The reader notices within stopTickMs.
    if (m_readerThread.joinable()) m_readerThread.join();
    m_pCapture.reset();
    std::lock_guard<std::mutex> lock(m_slotMutex);
    m_pQueried = std::vector<unsigned char>();
    m_bFresh = false;
    m_bOpen = false;
}

void CWifiCapture::ReadLoop()
{
    std::vector<unsigned char> part;
    while (!m_bReaderStop) {
        MjpegStreamReader::Status s = m_pCapture->Next(part);
        if (s == MjpegStreamReader::Status::Picture) {
            int w = 0, h = 0;
            const cv::Size size = JpegFrameSize(part.data(), part.size(), w, h) ? cv::Size(w, h) : cv::Size();
            m_nArrivalRun = size == m_arrivalSize ? m_nArrivalRun + 1 : 1;
            m_arrivalSize = size;
        }
        const bool ended = s != MjpegStreamReader::Status::Picture;
        {
            std::lock_guard<std::mutex> lock(m_slotMutex);
            if (ended) {
                // Time-out, end, a bound passed: final for this connection.
                m_bReaderEnded = true;
            } else {
                // An older part not yet taken is dropped; its buffer is reused.
                std::swap(m_pQueried, part);
                m_nQueriedArrival = FramePane::Now();
                m_queriedSize = m_arrivalSize;
                m_nQueriedRun = m_nArrivalRun;
                m_bFresh = true;
            }
        }
        // Woken after the lock is let go, so the frame thread does not wake
        // only to wait for the lock again. The frame thread joins this one
        // before the capture goes, so the wake outlives no one.
        m_slotWake.notify_one();
        if (ended)
            return;
    }
}

bool CWifiCapture::SizePersists(cv::Size size, int run)
{
    if (m_streamSize.empty() || size == m_streamSize || run >= kSizeSettlePictures) {
        m_streamSize = size;
        return true;
    }
    return false;
}

bool CWifiCapture::ProcessOne(const std::vector<unsigned char>& jpeg, cv::Size size, int run)
{
    // Sized (by the reader, as it arrived) before anything is allocated for
    // it: a picture that is not a JPEG of a sane size is refused.
    const int w = size.width, h = size.height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide || long(w) * h > kMaxPicturePixels)
        return false;
    if (!SizePersists(size, run))
        return false;
    // Straight into this thread's frame, turned in the same pass (the
    // camera's sensor is mounted upside down); the buffer is reused.
    // Two buffers: the window keeps the last picture by reference, and the
    // next one is decoded into the buffer nobody else holds (also while the
    // window is paused on an older one).
    auto held = [](const cv::Mat& m) { return m.u && m.u->refcount > 1; };
    if (held(m_decoded[m_nDecodeSlot]) && !held(m_decoded[m_nDecodeSlot ^ 1]))
        m_nDecodeSlot ^= 1;
    cv::Mat& frame = m_decoded[m_nDecodeSlot];
    m_nDecodeSlot ^= 1;
    // The window scales the rows for its pane as they land, while they are
    // still in the cache.
    const JpegDecoder::RowsReady ready = [this](const cv::Mat& f, int from) { m_host->FrameRowsReady(f, from); };
    if (!m_decoder.Decode(jpeg.data(), jpeg.size(), frame, 1, m_camera->Get().Wifi(), kMaxPictureSide, ready))
        return false;
    m_host->ProcessFrame(&frame);
    ++m_nFrames;
    return true;
}

void CWifiCapture::SetNotice(bool noPicture)
{
    if (m_bNotice == noPicture) return;
    m_bNotice = noPicture;
    if (noPicture) ++m_nNotices;
    m_host->OnStreamNotice(noPicture);
}

void CWifiCapture::FrameThread(CWifiCapture* self)
{
    using Clock = std::chrono::steady_clock;
    const auto stall = std::chrono::milliseconds(self->m_config.readTimeoutMs);
    bool announced = false;
    // A picture that cannot be used counts as none: after the read time-out
    // without a good one the operator is told, and the stream is opened
    // again, until good pictures return.
    auto lastGood = Clock::now();
    while (!self->StopRequested() && self->m_camera->Get().Wifi()) {
        if (!self->OpenStream()) {
            if (Clock::now() - lastGood >= stall && self->m_camera->Get().Wifi() && !self->StopRequested()) {
                // The camera answers but its stream will not open: the live
                // screen with the notice, rather than Searching for ever.
                if (!announced) {
                    announced = true;
                    self->m_host->OnStreamRunning(1);
                }
                self->SetNotice(true);
            }
            if (!self->Pause(self->m_config.reconnectPauseMs)) break;
            continue;
        }
        if (!announced && self->m_camera->Get().Wifi() && !self->StopRequested()) {
            announced = true;
            self->m_host->OnStreamRunning(1);
        }
        const auto opened = Clock::now();
        std::vector<unsigned char> picture;
        while (!self->StopRequested() && self->m_camera->Get().Wifi()) {
            bool got = false;
            qint64 arrival = 0;
            int run = 0;
            cv::Size size;
            {
                std::unique_lock<std::mutex> lock(self->m_slotMutex);
                self->m_slotWake.wait_for(lock, std::chrono::milliseconds(self->m_config.stopTickMs),
                                          [self] { return self->m_bFresh || self->m_bReaderEnded; });
                if (self->m_bFresh) {
                    std::swap(picture, self->m_pQueried);
                    arrival = self->m_nQueriedArrival;
                    run = self->m_nQueriedRun;
                    size = self->m_queriedSize;
                    self->m_bFresh = false;
                    got = true;
                } else if (self->m_bReaderEnded) {
                    break;
                }
            }
            const auto now = Clock::now();
            FramePane::MarkArrival(arrival);   // carried to the pane the picture is shown in
            if (got && self->ProcessOne(picture, size, run)) {
                lastGood = now;
                self->SetNotice(false);
                continue;
            }
            if (got) ++self->m_nRefused;
            if (now - lastGood >= stall) {
                self->SetNotice(true);
                // Reads go on but bring nothing usable: a new connection.
                if (now - opened >= stall) break;
            }
        }
        self->CloseStream();
        if (Clock::now() - lastGood >= stall) self->SetNotice(true);
        if (self->StopRequested() || !self->m_camera->Get().Wifi()) break;
        if (!self->Pause(self->m_config.reconnectPauseMs)) break;
    }
    self->CloseStream();
    self->SetNotice(false);
    // A finished link may be kept a while before it is destroyed: its
    // pictures go now (the window holds its own reference to the last one).
    for (cv::Mat& m : self->m_decoded)
        m.release();
}
