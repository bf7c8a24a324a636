#pragma once
// The Wi-Fi camera link: three worker threads over the camera's services.
//   ProbeThread  - finds the camera by its greeting and then keeps checking
//                  that it is still there (messages 1054 to the host);
//   ButtonThread - the camera's shutter button ("0") runs Play/Pause;
//   CWifiCapture - the frame thread: reads the HTTP MJPEG stream, turns each
//                  picture by 180 degrees and hands it to ProcessFrame; says
//                  when no usable picture comes (OnStreamNotice).
// Every wait is bounded (connect, receive, stream open and read) and cut into
// ticks, so each thread notices a stop request within WifiConfig::stopTickMs.
//
// Threads talk to the host (WifiHost.h) by plain calls; see there why the UI
// thread must not wait for them while they may still call in. Start() on a
// running object does nothing and returns false, so the main window can run
// "start the button thread" twice without getting two.
#include "capture/CameraState.h"
#include "capture/JpegDecoder.h"
#include "capture/WifiConfig.h"
#include "capture/WifiGreeting.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include <QString>
#include <QStringDecoder>

class WifiHost;
class MjpegStreamReader;

// One worker thread with a stop request and waits that a stop cuts short.
class WifiWorker {
public:
    virtual ~WifiWorker();
    WifiWorker(const WifiWorker&) = delete;
    WifiWorker& operator=(const WifiWorker&) = delete;

    bool Start();                  // false when it is still running
    void RequestStop();            // returns at once
    bool WaitFinished(int ms);     // true when the routine has returned
    bool IsRunning() const;
    void Join();                   // RequestStop, then wait for the end

protected:
    WifiWorker() = default;
    virtual void Run() = 0;
    bool StopRequested() const { return m_bStop; }
    // Sleeps ms; false (at once) when a stop was requested.
    bool Pause(int ms);

    std::atomic<bool> m_bStop{false};

private:
    void Body();
    std::thread m_thread;                  // the owner's thread only (Start, Join, the destructor)
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;        // Pause and WaitFinished wait on it
    bool m_running = false;                // guarded by m_mutex
};

class ProbeThread : public WifiWorker {
public:
    ProbeThread(WifiHost* host, CameraStateRef camera, WifiConfig config = WifiConfig::Load());
    ~ProbeThread() override;
    // The probe's socket while an attempt is open, else -1.
    int ProbeSocket() const { return m_probeSocket; }
    // Failed connections so far (the probe gives up at WifiConfig::probeFailures).
    int FailedAttempts() const { return m_nFailed; }

protected:
    void Run() override;

private:
    enum class Greeting { Match, Closed, NoMatch, Stopped };
    Greeting WaitGreeting(int fd);
    WifiHost* m_host;
    CameraStateRef m_camera;   // the session's published state; read only
    WifiConfig m_config;
    // The open socket (owned while >= 0): the probe thread sets and closes
    // it, any thread reads it.
    std::atomic<int> m_probeSocket{-1};
    std::atomic<int> m_nFailed{0};   // the probe thread counts, any thread reads
};

class ButtonThread : public WifiWorker {
public:
    ButtonThread(WifiHost* host, CameraStateRef camera, WifiConfig config = WifiConfig::Load());
    ~ButtonThread() override;
    int ButtonSocket() const { return m_buttonSocket; }
    // True while connected to the button service.
    bool IsConnected() const { return m_buttonSocket >= 0; }
    // Bytes taken off the button service so far, and connections refused
    // or failed (a test knows from these what has been read and tried).
    long BytesRead() const { return m_nBytesRead; }
    int FailedConnects() const { return m_nFailedConnects; }

protected:
    void Run() override;

private:
    WifiHost* m_host;
    CameraStateRef m_camera;   // the session's published state; read only
    WifiConfig m_config;
    // The open socket (owned while >= 0): the button thread sets and closes
    // it, any thread reads it; so the counts.
    std::atomic<int> m_buttonSocket{-1};
    std::atomic<long> m_nBytesRead{0};
    std::atomic<int> m_nFailedConnects{0};
};

// The stream reader. The main window creates it when the camera answered and
// Start()s it; it ends by itself when the session no longer has the Wi-Fi
// camera in use (lost, or a USB camera took over) and then releases the stream. Before
// creating another one, RequestStop() this one.
//
// Two threads: the reader thread takes the pictures off the connection
// (MjpegStreamReader, capture/WifiStream.h) and keeps only the latest, still
// compressed; the frame thread decodes it, turns it and hands it to
// ProcessFrame. A picture that is refused (not a JPEG, too large) counts as
// no picture: after readTimeoutMs without a good one the host is told
// (OnStreamNotice) and the stream is opened again.
class CWifiCapture : public WifiWorker {
public:
    // Larger pictures are refused before they are decoded.
    static constexpr int kMaxPictureSide = 4096;
    static constexpr long kMaxPicturePixels = 2592L * 1944;   // a 5 MP sensor
    // A picture of another size than the stream's is refused like a damaged
    // one until that size has come this many times in a row; then the
    // stream takes it (a camera that switches its size is followed, one
    // that alternates is not).
    static constexpr int kSizeSettlePictures = 8;

    CWifiCapture(WifiHost* host, CameraStateRef camera, WifiConfig config = WifiConfig::Load());
    ~CWifiCapture() override;

    // True while a stream is open (for tests and the status of the link).
    bool IsStreamOpen() const { return m_bOpen; }
    long FramesProcessed() const { return m_nFrames; }
    long PicturesRefused() const { return m_nRefused; }
    int Reopens() const { return m_nOpens > 0 ? m_nOpens - 1 : 0; }
    // Times the no-picture notice was raised.
    int Notices() const { return m_nNotices; }
    // Stream opens that failed (refused, no answer, not a stream).
    int FailedOpens() const { return m_nFailedOpens; }

    static void FrameThread(CWifiCapture* capture);

protected:
    void Run() override { FrameThread(this); }

private:
    bool OpenStream();
    void CloseStream();
    void ReadLoop();          // the reader thread: keeps only the latest picture
    // false: refused. `size`: what its frame header says (empty when it has
    // none); `run`: how many parts of this size came in a row.
    bool ProcessOne(const std::vector<unsigned char>& jpeg, cv::Size size, int run);
    bool SizePersists(cv::Size size, int run);                 // frame thread only
    void SetNotice(bool noPicture);                            // frame thread only

    WifiHost* m_host;
    CameraStateRef m_camera;   // the session's published state; read only
    WifiConfig m_config;

    JpegDecoder m_decoder;                         // frame thread only
    cv::Mat m_decoded[2];                          // frame thread only: reused from picture to picture; the
                                                   // window may hold one's pixels by reference (its count says)
    int m_nDecodeSlot = 0;                         // frame thread only
    cv::Size m_streamSize;                         // frame thread only: the size pictures are taken at
    // Counted as parts arrive, not as they are taken: the frame thread sees
    // only the latest part, so a slow one could see an alternating size
    // many times in a row.
    cv::Size m_arrivalSize;                        // reader thread only (reset before it starts)
    int m_nArrivalRun = 0;                         // reader thread only: parts of m_arrivalSize in a row
    std::unique_ptr<MjpegStreamReader> m_pCapture; // the open stream; the reader thread uses it
                                                   // while it runs, the frame thread opens and closes it
    std::thread m_readerThread;                    // started and joined by the frame thread (or the destructor after it)
    std::atomic<bool> m_bReaderStop{false};        // set by the frame thread, read by the reader

    std::mutex m_slotMutex;                        // guards m_pQueried, m_bFresh, m_bReaderEnded
    std::condition_variable m_slotWake;            // the frame thread waits on it, the reader wakes it
    std::vector<unsigned char> m_pQueried;         // the latest part read, not yet taken
    qint64 m_nQueriedArrival = 0;                  // when it was read (guarded as m_pQueried)
    cv::Size m_queriedSize;                        // its frame header's size (guarded as m_pQueried)
    int m_nQueriedRun = 0;                         // its size's run of arrivals (guarded as m_pQueried)
    bool m_bFresh = false;
    bool m_bReaderEnded = false;

    bool m_bNotice = false;                        // frame thread only
    // Written by the frame thread, read by any thread.
    std::atomic<bool> m_bOpen{false};
    std::atomic<long> m_nFrames{0};
    std::atomic<long> m_nRefused{0};
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nFailedOpens{0};
    std::atomic<int> m_nNotices{0};
};
