#pragma once
// The Wi-Fi camera's picture stream: HTTP multipart/x-mixed-replace with one
// JPEG per part, read on our own socket with a bound on everything the camera
// sends. A reply header, a part header or a part that passes its bound drops
// the connection; so does a picture that does not arrive within the read
// time-out. Pictures come out undecoded (one JPEG byte buffer each), so the
// decoder is the caller's choice.
//
// One reader belongs to one thread; only the stop flag it is given may be set
// from another.
#include "fileio/UniqueFd.h"
#include "capture/WifiConfig.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// A non-blocking connect to host:port waited for in ticks, so a stop request
// cuts it short. Returns the connected (still non-blocking) socket, or -1.
int WifiConnect(const WifiConfig& config, int port, const std::atomic<bool>& stop, int timeoutMs);

class MjpegStreamReader {
public:
    // A camera JPEG is far below these; anything larger is not a picture.
    static constexpr size_t kMaxPartBytes = 8u << 20;
    static constexpr size_t kMaxHeaderBytes = 16u << 10;   // a reply's or a part's header block
    static constexpr size_t kMaxPreambleBytes = 64u << 10; // before the first boundary / between parts

    enum class Status {
        Picture,       // one part's bytes are in the buffer
        Stopped,       // the stop flag was set
        TimedOut,      // no whole picture within the read time-out
        Closed,        // the camera closed the connection or it failed
        TooLarge,      // a header or a part passed its bound
        BadStream,     // not an HTTP multipart answer, or a part without its boundary
    };

    MjpegStreamReader(const WifiConfig& config, const std::atomic<bool>& stop);
    ~MjpegStreamReader();
    MjpegStreamReader(const MjpegStreamReader&) = delete;
    MjpegStreamReader& operator=(const MjpegStreamReader&) = delete;

    // Connects, sends the request and reads the reply's header, all within
    // the open time-out. Picture on success (no picture yet), else why not.
    Status Open();
    // The same on a socket already connected (taken over, closed with the
    // reader): the request is sent and the reply's header read.
    Status Adopt(int fd);
    // The next part into jpeg (resized to the part's bytes), within the read
    // time-out. After anything but Picture the connection is closed.
    Status Next(std::vector<unsigned char>& jpeg);
    void Close();
    bool IsOpen() const { return bool(m_fd); }

    static const char* Describe(Status s);

private:
    enum class Fill { Ok, Stopped, TimedOut, Closed };
    // The most bytes the socket is asked to gather before it wakes the reader.
    static constexpr size_t kMaxWakeMark = 1u << 20;
    Status Handshake(long deadlineMs);
    Fill FillMore(long deadlineMs, size_t want = 1);   // at least want more bytes
    // Up to size bytes into to, at least want of them (got says how many).
    Fill Receive(void* to, size_t size, size_t want, size_t& got, long deadlineMs);
    void WakeAfter(size_t bytes);   // the socket's receive low-water mark
    Fill WaitFor(short events, long deadlineMs);   // Ok when the socket is ready
    static Status FromFill(Fill f);
    Status ReadLine(std::string& line, size_t& budget, long deadlineMs, size_t least = 1);
    Status ReadHeaderBlock(std::vector<std::string>& lines, long deadlineMs);
    Status Fail(Status s);

    const WifiConfig& m_config;
    const std::atomic<bool>& m_stop;
    UniqueFd m_fd;                        // one thread at a time, as the whole reader
    int m_nWakeMark = 1;                  // the low-water mark set on m_fd
    std::string m_delimiter;              // "--" + boundary
    std::vector<char> m_buf;              // received, not yet consumed: [m_pos, m_end)
    size_t m_pos = 0, m_end = 0;
};
