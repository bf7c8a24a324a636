#pragma once
// A stand-in for the Wi-Fi microscope camera on loopback: the identification
// service (a greeting on connect), the shutter-button service (text pushed to
// every connected client) and an HTTP multipart/x-mixed-replace MJPEG stream.
// Only ever binds 127.0.0.1. Scriptable for the faults a real camera shows:
// another greeting, a late or missing greeting, a stalled or cut stream,
// garbage, pictures that change size, the camera switched off.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testwificam {

enum class StreamMode {
    Mjpeg,         // proper multipart MJPEG
    Garbage,       // random bytes instead of any HTTP answer
    GarbageParts,  // a valid HTTP multipart answer whose parts are not JPEG
    ChangingSize,  // proper MJPEG, every picture another size
    NoLength,      // proper MJPEG parts without Content-Length
    Oversized,     // JPEG parts whose frame header announces announcedWidth x announcedHeight
    HugePart,      // one part declaring declaredLength bytes, then junk at full speed
    EndlessPartHeader,   // a part header line that never ends, at full speed
    EndlessReplyHeader,  // an HTTP reply header line that never ends, at full speed
};

struct Options {
    std::string greeting = "QRV wifi-scope";  // sent once on each probe connection
    int greetingDelayMs = 0;
    // The greeting in pieces, as a slow or chatty device sends it: these
    // byte counts first, each followed by a pause of greetingPieceMs, then
    // the rest at once.
    std::vector<int> greetingPieces;
    int greetingPieceMs = 0;
    bool probeSilent = false;       // accept and never send anything
    int width = 640;                // picture size (the picture file is scaled to it)
    int height = 480;
    std::string picturePath;        // optional image file; else a drawn test card
    bool sampling422 = false;       // chroma 4:2:2 as most cameras send (else 4:2:0)
    int fps = 25;
    StreamMode mode = StreamMode::Mjpeg;
    int stallAfterFrames = -1;      // then keep the connection open and send nothing
    int disconnectAfterFrames = -1; // then close the stream connection
    bool cutMidPart = false;        // ... halfway through the next picture's bytes
    bool stalled = false;           // stop sending pictures now (keeps connections)
    int streamReplyDelayMs = 0;     // wait this long before answering a stream request
    // In the modes after ChangingSize: this many proper pictures first, on
    // each connection, then the mode's misbehaviour.
    int goodFramesFirst = 0;
    int announcedWidth = 16000;     // Oversized
    int announcedHeight = 16000;
    long long declaredLength = 2147483647;   // HugePart
    // ChangingSize: the picture sizes in this order, over and over (empty:
    // a built-in cycle of five).
    std::vector<std::pair<int, int>> sizeSequence;
    // Pictures sent back to back before each frame period's pause, as a
    // network that held them back delivers them at once.
    int partsPerBurst = 1;
};

// A copy of jpeg whose frame header announces width x height (the data is
// still the small picture's).
std::vector<unsigned char> AnnounceSize(std::vector<unsigned char> jpeg, int width, int height);

// The test card: top-left quadrant red (BGR 0,0,255), the rest dark blue, so
// a 180-degree turn is visible as red in the bottom-right quadrant.
std::vector<unsigned char> MakeJpeg(int width, int height, const std::string& picturePath = {},
                                    bool sampling422 = false);

class TestWifiCamera {
public:
    explicit TestWifiCamera(Options options = {});
    ~TestWifiCamera();
    TestWifiCamera(const TestWifiCamera&) = delete;
    TestWifiCamera& operator=(const TestWifiCamera&) = delete;

    // 0 picks a free port. False (and LastError) when a port cannot be bound.
    bool Start(uint16_t probePort = 0, uint16_t buttonPort = 0, uint16_t streamPort = 0);
    void Stop();

    // Switched off: listeners closed (connects are refused) and every open
    // connection dropped. SwitchOn listens on the same ports again; they stay
    // bound (not listening) while off, so no other program can take them.
    void SwitchOff();
    bool SwitchOn();

    // Sends text on every open button connection; returns how many got it.
    int PressButton(const std::string& text = "0");

    void SetOptions(const Options& options);
    Options GetOptions() const;

    uint16_t ProbePort() const { return m_ports[0]; }
    uint16_t ButtonPort() const { return m_ports[1]; }
    uint16_t StreamPort() const { return m_ports[2]; }

    int ProbeConnections() const { return m_probeConnections; }
    int ButtonClients() const;          // open now
    int StreamConnections() const { return m_streamConnections; }
    int OpenStreams() const { return m_openStreams; }
    long FramesSent() const { return m_framesSent; }
    std::string LastError() const;

private:
    enum Service { Probe = 0, Button = 1, Stream = 2 };
    bool Listen(int service, uint16_t port);
    void ReleasePorts();
    void AcceptLoop(int service, int listenFd, unsigned generation);
    void ServeProbe(int fd, unsigned generation);
    void ServeButton(int fd, unsigned generation);
    void ServeStream(int fd, unsigned generation);
    bool Alive(unsigned generation) const;
    bool SleepAlive(int ms, unsigned generation) const;
    bool SendAll(int fd, const void* data, size_t size, unsigned generation) const;
    template <class F> void Spawn(F&& body);
    void JoinAll();

    mutable std::mutex m_mutex;       // options, error, button fds, thread list
    Options m_options;
    std::string m_error;
    uint16_t m_ports[3] = {0, 0, 0};
    int m_listenFds[3] = {-1, -1, -1};
    int m_holdFds[3] = {-1, -1, -1};  // keep the ports bound while switched off
    std::vector<int> m_buttonFds;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_threads;      // finished ones are reaped on the next spawn
    std::atomic<bool> m_running{false};
    std::atomic<unsigned> m_generation{0};
    std::atomic<int> m_probeConnections{0};
    std::atomic<int> m_streamConnections{0};
    std::atomic<int> m_openStreams{0};
    std::atomic<long> m_framesSent{0};
};

}  // namespace testwificam
