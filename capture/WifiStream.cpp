#include "capture/WifiStream.h"
#include <fcntl.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
long NowMs()
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The value of header `name` (lower case) in lines, or empty; found tells
// whether it was there at all.
std::string Header(const std::vector<std::string>& lines, const char* name, bool* found = nullptr)
{
    const size_t n = std::strlen(name);
    for (const std::string& l : lines) {
        if (l.size() > n && l[n] == ':' && Lower(l.substr(0, n)) == name) {
            if (found) *found = true;
            return Trim(l.substr(n + 1));
        }
    }
    if (found) *found = false;
    return {};
}

// The boundary parameter of a multipart content type, unquoted; empty when
// the type is not multipart or has none.
std::string Boundary(const std::string& contentType)
{
    std::string lower = Lower(contentType);
    if (lower.rfind("multipart/", 0) != 0) return {};
    size_t at = lower.find("boundary=");
    if (at == std::string::npos) return {};
    std::string b = contentType.substr(at + 9);
    if (!b.empty() && b[0] == '"') {
        size_t end = b.find('"', 1);
        return end == std::string::npos ? std::string() : b.substr(1, end - 1);
    }
    size_t end = b.find_first_of("; \t");
    return end == std::string::npos ? b : b.substr(0, end);
}

// A Content-Length: decimal digits only; -1 when ill-formed. Any value past
// limit comes back as limit + 1, however many digits it has.
long long ParseLength(const std::string& v, size_t limit)
{
    if (v.empty()) return -1;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -1;
        if (n <= (long long)limit) n = n * 10 + (c - '0');
    }
    return std::min(n, (long long)limit + 1);
}

enum class Wait { Ready, Stopped, TimedOut, Failed };

// Waits for the socket to be ready for events, one stop tick at a time, so
// a stop is seen within a tick and the deadline is kept.
Wait WaitReady(int fd, short events, long deadline, int tickMs, const std::atomic<bool>& stop)
{
    while (!stop) {
        const long left = deadline - NowMs();
        if (left <= 0) return Wait::TimedOut;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<long>(left, tickMs)));
        if (r < 0 && errno != EINTR) return Wait::Failed;
        if (r > 0) return Wait::Ready;
    }
    return Wait::Stopped;
}
}  // namespace

int WifiConnect(const WifiConfig& c, int port, const std::atomic<bool>& stop, int timeoutMs)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, c.host.c_str(), &a.sin_addr) != 1) return -1;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd) return -1;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd.release();
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    if (WaitReady(fd.get(), POLLOUT, NowMs() + timeoutMs, c.stopTickMs, stop) == Wait::Ready) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd.release();
    }
    return -1;
}

MjpegStreamReader::MjpegStreamReader(const WifiConfig& config, const std::atomic<bool>& stop)
    : m_config(config), m_stop(stop), m_buf(kMaxPreambleBytes + 4096)
{
}

MjpegStreamReader::~MjpegStreamReader() { Close(); }

void MjpegStreamReader::Close()
{
    m_fd.reset();
    m_pos = m_end = 0;
    m_nWakeMark = 1;   // a new socket starts at the default
}

MjpegStreamReader::Status MjpegStreamReader::Fail(Status s)
{
    Close();
    return s;
}

const char* MjpegStreamReader::Describe(Status s)
{
    switch (s) {
    case Status::Picture: return "picture";
    case Status::Stopped: return "stopped";
    case Status::TimedOut: return "timed out";
    case Status::Closed: return "closed";
    case Status::TooLarge: return "too large";
    case Status::BadStream: return "not a picture stream";
    }
    return "?";
}

MjpegStreamReader::Fill MjpegStreamReader::FillMore(long deadline, size_t want)
{
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    size_t got = 0;
    const Fill f = Receive(m_buf.data() + m_end, m_buf.size() - m_end, std::max<size_t>(want, 1), got, deadline);
    m_end += got;
    return f;
}

MjpegStreamReader::Fill MjpegStreamReader::Receive(void* to, size_t size, size_t want, size_t& got, long deadline)
{
    // What is there already is taken without a wait; a wait is only for what
    // is missing, and the socket wakes us once `want` bytes are in, not for
    // every segment of a picture.
    got = 0;
    for (;;) {
        if (m_stop) return Fill::Stopped;
        if (NowMs() >= deadline) return Fill::TimedOut;
        const ssize_t n = ::recv(m_fd.get(), static_cast<char*>(to) + got, size - got, 0);
        if (n > 0) {
            got += size_t(n);
            if (got >= want) return Fill::Ok;
            continue;
        }
        if (n == 0) return Fill::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fill::Closed;
        WakeAfter(want - got);
        const Fill w = WaitFor(POLLIN, deadline);
        if (w != Fill::Ok) return w;
    }
}

void MjpegStreamReader::WakeAfter(size_t bytes)
{
    // The kernel keeps the mark below half its largest receive buffer and
    // grows the buffer to fit it; a larger picture simply wakes us more than once.
    const int mark = int(std::min(bytes, kMaxWakeMark));
    if (mark == m_nWakeMark) return;
    if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0) m_nWakeMark = mark;
}

MjpegStreamReader::Fill MjpegStreamReader::WaitFor(short events, long deadline)
{
    switch (WaitReady(m_fd.get(), events, deadline, m_config.stopTickMs, m_stop)) {
    case Wait::Ready: return Fill::Ok;
    case Wait::Stopped: return Fill::Stopped;
    case Wait::TimedOut: return Fill::TimedOut;
    case Wait::Failed: break;
    }
    return Fill::Closed;
}

MjpegStreamReader::Status MjpegStreamReader::FromFill(Fill f)
{
    switch (f) {
    case Fill::Stopped: return Status::Stopped;
    case Fill::TimedOut: return Status::TimedOut;
    default: return Status::Closed;
    }
}

// One line (without its CR LF) within budget bytes, which it uses up.
// Picture here means "got it". A wait for more wakes once the buffer holds
// `least` bytes (a line that could be of use is no shorter).
MjpegStreamReader::Status MjpegStreamReader::ReadLine(std::string& line, size_t& budget, long deadline, size_t least)
{
    for (;;) {
        const char* start = m_buf.data() + m_pos;
        const void* nl = std::memchr(start, '\n', m_end - m_pos);
        if (nl) {
            size_t len = size_t(static_cast<const char*>(nl) - start) + 1;
            if (len > budget) return Status::TooLarge;
            budget -= len;
            size_t text = len - 1;
            if (text > 0 && start[text - 1] == '\r') --text;
            line.assign(start, text);
            m_pos += len;
            return Status::Picture;
        }
        const size_t buffered = m_end - m_pos;
        if (buffered >= budget) return Status::TooLarge;
        Fill f = FillMore(deadline, least > buffered ? std::min(least, budget) - buffered : 1);
        if (f != Fill::Ok) return FromFill(f);
    }
}

MjpegStreamReader::Status MjpegStreamReader::ReadHeaderBlock(std::vector<std::string>& lines, long deadline)
{
    lines.clear();
    size_t budget = kMaxHeaderBytes;
    for (;;) {
        std::string line;
        Status s = ReadLine(line, budget, deadline);
        if (s != Status::Picture) return s;
        if (line.empty()) return Status::Picture;
        lines.push_back(std::move(line));
    }
}

MjpegStreamReader::Status MjpegStreamReader::Open()
{
    Close();
    const long deadline = NowMs() + m_config.openTimeoutMs;
    m_fd.reset(WifiConnect(m_config, m_config.streamPort, m_stop, m_config.openTimeoutMs));
    if (!m_fd) return m_stop ? Status::Stopped : Status::Closed;
    return Handshake(deadline);
}

MjpegStreamReader::Status MjpegStreamReader::Adopt(int fd)
{
    Close();
    if (fd < 0) return Status::Closed;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_fd.reset(fd);
    return Handshake(NowMs() + m_config.openTimeoutMs);
}

MjpegStreamReader::Status MjpegStreamReader::Handshake(long deadline)
{
    // HTTP/1.0: the reply is the stream itself, never chunked.
    std::string request = "GET " + m_config.streamPath + " HTTP/1.0\r\nHost: " + m_config.host +
                          ":" + std::to_string(m_config.streamPort) +
                          "\r\nAccept: multipart/x-mixed-replace, image/jpeg\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        const Fill w = WaitFor(POLLOUT, deadline);
        if (w != Fill::Ok) return Fail(FromFill(w));
        ssize_t n = ::send(m_fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Fail(Status::Closed);
        }
        sent += size_t(n);
    }
    std::vector<std::string> lines;
    Status s = ReadHeaderBlock(lines, deadline);
    if (s != Status::Picture) return Fail(s);
    // "HTTP/1.x 200 ..."
    if (lines.empty() || lines[0].rfind("HTTP/1.", 0) != 0 || lines[0].size() < 12 ||
        lines[0].compare(8, 4, " 200") != 0)
        return Fail(Status::BadStream);
    std::string boundary = Boundary(Header(lines, "content-type"));
    if (boundary.empty() || boundary.size() > 200) return Fail(Status::BadStream);
    // Some cameras put the dashes into the boundary parameter already.
    m_delimiter = boundary.rfind("--", 0) == 0 ? boundary : "--" + boundary;
    return Status::Picture;
}

MjpegStreamReader::Status MjpegStreamReader::Next(std::vector<unsigned char>& jpeg)
{
    if (!m_fd) return Status::Closed;
    const long deadline = NowMs() + m_config.readTimeoutMs;
    // Up to the boundary line; line ends and a little chatter before it are
    // skipped. The wait is for a whole boundary line's bytes: the line end
    // that closes the last part does not wake the reader on its own.
    size_t budget = kMaxPreambleBytes;
    for (;;) {
        std::string line;
        Status s = ReadLine(line, budget, deadline, m_delimiter.size() + 2);
        if (s != Status::Picture) return Fail(s);
        if (line.rfind(m_delimiter, 0) == 0) {
            if (line.compare(m_delimiter.size(), 2, "--") == 0) return Fail(Status::Closed);  // the last part
            break;
        }
    }
    std::vector<std::string> headers;
    Status s = ReadHeaderBlock(headers, deadline);
    if (s != Status::Picture) return Fail(s);
    bool hasLength = false;
    std::string lengthText = Header(headers, "content-length", &hasLength);
    if (hasLength) {
        long long n = ParseLength(lengthText, kMaxPartBytes);
        if (n < 0) return Fail(Status::BadStream);
        if (n > (long long)kMaxPartBytes) return Fail(Status::TooLarge);
        jpeg.resize(size_t(n));
        const size_t have = std::min(size_t(n), m_end - m_pos);
        if (have > 0) std::memcpy(jpeg.data(), m_buf.data() + m_pos, have);
        m_pos += have;
        if (have < size_t(n)) {
            // the rest straight into the picture, woken once it is all in
            size_t got = 0;
            const size_t rest = size_t(n) - have;
            const Fill f = Receive(jpeg.data() + have, rest, rest, got, deadline);
            if (f != Fill::Ok) return Fail(FromFill(f));
        }
        return Status::Picture;
    }
    // No length: the part runs up to the next boundary line.
    const std::string marker = "\r\n" + m_delimiter;
    jpeg.clear();
    for (;;) {
        size_t from = jpeg.size() >= marker.size() ? jpeg.size() - marker.size() + 1 : 0;
        size_t add = m_end - m_pos;
        if (jpeg.size() + add > kMaxPartBytes + marker.size()) return Fail(Status::TooLarge);
        jpeg.insert(jpeg.end(), m_buf.begin() + long(m_pos), m_buf.begin() + long(m_end));
        m_pos = m_end = 0;
        auto it = std::search(jpeg.begin() + long(from), jpeg.end(), marker.begin(), marker.end());
        if (it != jpeg.end()) {
            // What follows belongs to the next part: back into the buffer.
            size_t at = size_t(it - jpeg.begin());
            size_t rest = jpeg.size() - (at + 2);
            if (rest > m_buf.size()) m_buf.resize(rest);
            std::memcpy(m_buf.data(), jpeg.data() + at + 2, rest);
            m_end = rest;
            jpeg.resize(at);
            if (jpeg.size() > kMaxPartBytes) return Fail(Status::TooLarge);
            return Status::Picture;
        }
        Fill f = FillMore(deadline);
        if (f != Fill::Ok) return Fail(FromFill(f));
    }
}
