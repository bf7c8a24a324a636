// The multipart reader against replies that real cameras (and broken ones)
// send, byte for byte, from a one-connection server on loopback.
#include "capture/WifiStream.h"
#include "common/LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// A thread's scheduler state from /proc: 'R' running, 'S' asleep in a wait.
char ThreadState(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// Accepts one connection, reads the request, sends reply (whole, or cut at
// the offsets in cuts with a pause at each, as a camera's segments come) and
// then keeps the connection open until the client hangs up (or closes it
// when told to).
class OneReplyServer {
public:
    OneReplyServer(std::string reply, bool closeAfter, std::vector<size_t> cuts = {})
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = BindLoopbackPort(m_fd);
        ::listen(m_fd, 1);
        m_thread = std::thread([this, reply = std::move(reply), closeAfter, cuts = std::move(cuts)] {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            m_request = request;
            size_t at = 0;
            for (size_t cut : cuts) {
                ::send(c, reply.data() + at, cut - at, MSG_NOSIGNAL);
                at = cut;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
            if (!closeAfter) {
                pollfd q{c, POLLIN, 0};
                while (!m_done && ::poll(&q, 1, 20) >= 0)
                    if ((q.revents & POLLIN) && ::recv(c, buf, sizeof buf, 0) <= 0) break;
            }
            ::close(c);
        });
    }
    ~OneReplyServer()
    {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }
    std::string Request()
    {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
    std::atomic<bool> m_done{false};
    std::string m_request;
    std::thread m_thread;
};

using S = MjpegStreamReader::Status;

struct ReaderCase {
    const char* name;
    std::string reply;
    S open;                              // what Open says
    std::vector<std::string> pictures;   // what Next delivers, in order
    S last;                              // and then
    bool closeAfter = false;
    std::vector<size_t> cuts = {};       // where the reply pauses
};

std::string Part(const std::string& delimiter, const std::string& body, bool length = true)
{
    std::string h = delimiter + "\r\nContent-Type: image/jpeg\r\n";
    if (length) h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return h + "\r\n" + body + "\r\n";
}

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";

// A part whose bytes are still coming is waited for whole, and the next
// part's header is taken as soon as it is there, however few bytes it has:
// the reply pauses inside the first part's body, after it, and once more
// before the short rest.
ReaderCase PartInPieces()
{
    const std::string body(3000, 'P');
    const std::string first = kOk + Part("--frame", body);
    const size_t bodyEnd = first.size() - 2;
    const std::string reply = first + Part("--frame", "Q") + Part("--frame", "R", false) + "--frame\r\n";
    return ReaderCase{"PartsInPiecesAsTheyArrive", reply, S::Picture, {body, "Q", "R"}, S::TimedOut, false,
                      {bodyEnd - 2000, bodyEnd, bodyEnd + 2}};
}

class WifiReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(WifiReaderTest, ReadsWhatIsThereAndStopsAtTheFirstFault)
{
    const ReaderCase& c = GetParam();
    OneReplyServer server(c.reply, c.closeAfter, c.cuts);
    WifiConfig config;
    config.host = "127.0.0.1";
    config.streamPort = server.port;
    config.openTimeoutMs = 1500;
    config.readTimeoutMs = 400;
    config.stopTickMs = 20;
    std::atomic<bool> stop{false};
    MjpegStreamReader reader(config, stop);
    const S opened = reader.Open();
    ASSERT_EQ(opened, c.open) << MjpegStreamReader::Describe(opened);
    if (c.open == S::Picture) {
        std::vector<unsigned char> jpeg;
        for (const std::string& want : c.pictures) {
            ASSERT_EQ(reader.Next(jpeg), S::Picture) << want;
            EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), want);
        }
        const S last = reader.Next(jpeg);
        EXPECT_EQ(last, c.last) << MjpegStreamReader::Describe(last);
        EXPECT_FALSE(reader.IsOpen());
    }
    const std::string request = server.Request();
    EXPECT_EQ(request.rfind("GET /?.mjpg HTTP/1.0\r\n", 0), 0u) << request;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WifiReaderTest,
    ::testing::Values(
        ReaderCase{"TwoPartsThenSilence", kOk + Part("--frame", "AAAA") + Part("--frame", "BB"),
                   S::Picture, {"AAAA", "BB"}, S::TimedOut},
        ReaderCase{"PartsWithoutLength",
                   kOk + Part("--frame", "A\r\nB", false) + Part("--frame", "C", false) + "--frame\r\n",
                   S::Picture, {"A\r\nB", "C"}, S::TimedOut},
        ReaderCase{"QuotedBoundaryWithItsOwnDashes",
                   "HTTP/1.1 200 OK\r\ncontent-type: Multipart/X-Mixed-Replace;boundary=\"--myboundary\"\r\n\r\n" +
                       Part("--myboundary", "X"),
                   S::Picture, {"X"}, S::TimedOut},
        ReaderCase{"PreambleAndLooseHeaders",
                   kOk + "\r\nsome preamble\r\n" + "--frame\r\ncontent-length:   3  \r\nX-Other: y\r\n\r\nabc\r\n",
                   S::Picture, {"abc"}, S::TimedOut},
        ReaderCase{"ClosingDelimiterEndsTheStream", kOk + Part("--frame", "Z") + "--frame--\r\n",
                   S::Picture, {"Z"}, S::Closed},
        ReaderCase{"CutInsideAPart", kOk + "--frame\r\nContent-Length: 100\r\n\r\nshort", S::Picture, {},
                   S::Closed, true},
        PartInPieces(),
        // A part whose rest never comes ends at the read time-out.
        ReaderCase{"StalledInsideAPart", kOk + "--frame\r\nContent-Length: 100\r\n\r\nshort", S::Picture, {},
                   S::TimedOut},
        ReaderCase{"LengthThatIsNotANumber", kOk + "--frame\r\nContent-Length: 12a\r\n\r\n", S::Picture, {},
                   S::BadStream},
        ReaderCase{"NegativeLength", kOk + "--frame\r\nContent-Length: -1\r\n\r\n", S::Picture, {},
                   S::BadStream},
        ReaderCase{"LengthPastTheBound", kOk + "--frame\r\nContent-Length: 8388609\r\n\r\n", S::Picture, {},
                   S::TooLarge},
        ReaderCase{"NotFound", "HTTP/1.0 404 Not Found\r\n\r\n", S::BadStream, {}, S::Closed},
        ReaderCase{"SinglePictureReply", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\nxx",
                   S::BadStream, {}, S::Closed},
        ReaderCase{"NotHttp", "\xff\xd8\xff\xe0 raw bytes\r\n\r\n", S::BadStream, {}, S::Closed},
        ReaderCase{"ReplyClosedEarly", "HTTP/1.0 200 OK\r\nContent-Ty", S::Closed, {}, S::Closed, true},
        ReaderCase{"NoReplyAtAll", "", S::TimedOut, {}, S::Closed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WifiReader, AStopEndsEveryWaitWithinATick)
{
    OneReplyServer server(kOk, false);
    WifiConfig config;
    config.host = "127.0.0.1";
    config.streamPort = server.port;
    config.readTimeoutMs = 60000;
    config.stopTickMs = 20;
    std::atomic<bool> stop{false};
    MjpegStreamReader reader(config, stop);
    ASSERT_EQ(reader.Open(), S::Picture);
    // The stop comes while Next waits for data (this thread asleep in it),
    // not before Next began.
    const pid_t reading = ::gettid();
    std::thread stopper([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ThreadState(reading) != 'S' && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        stop = true;
    });
    std::vector<unsigned char> jpeg;
    EXPECT_EQ(reader.Next(jpeg), S::Stopped);   // not the minute of the read time-out
    stopper.join();
}

TEST(WifiReader, NothingListeningIsClosed)
{
    HeldLoopbackPort nobody;
    WifiConfig config;
    config.host = "127.0.0.1";
    config.streamPort = nobody.port();
    std::atomic<bool> stop{false};
    MjpegStreamReader reader(config, stop);
    EXPECT_EQ(reader.Open(), S::Closed);
    EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
