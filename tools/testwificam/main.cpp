// testwificam: the test Wi-Fi camera on 127.0.0.1, for trying the program
// without the hardware. Commands on standard input change it while it runs.
#include "TestWifiCamera.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

using testwificam::Options;
using testwificam::StreamMode;
using testwificam::TestWifiCamera;

namespace {
std::atomic<bool> g_quit{false};
void OnSignal(int) { g_quit = true; }

void Usage()
{
    std::puts(
        "usage: testwificam [options]\n"
        "  --probe-port N        identification service (default 15006)\n"
        "  --button-port N       shutter-button service (default 15002)\n"
        "  --stream-port N       HTTP MJPEG stream, path /?.mjpg (default 8196)\n"
        "  --greeting TEXT       greeting on each probe connection (default \"QRV wifi-scope\")\n"
        "  --greeting-size N     greeting of N bytes: the text, padded with 'x'\n"
        "  --greeting-delay MS   wait before the greeting\n"
        "  --silent              accept probe connections and never send\n"
        "  --button-every MS     press the button (\"0\") every MS milliseconds\n"
        "  --picture FILE        image file to stream (scaled to --size)\n"
        "  --size WxH            picture size (default 640x480)\n"
        "  --fps N               pictures per second (default 25)\n"
        "  --sampling-422        chroma sampled 4:2:2, as most cameras send (default 4:2:0)\n"
        "  --stall-after N       stop sending after N pictures, keep the connection\n"
        "  --disconnect-after N  close the stream after N pictures\n"
        "  --cut-mid-part        ... halfway through the next picture\n"
        "  --garbage             answer the stream with random bytes\n"
        "  --garbage-parts       valid multipart answer, parts are not JPEG\n"
        "  --changing-size       every picture another size\n"
        "  --no-length           parts without Content-Length\n"
        "  --oversized WxH       pictures whose header announces WxH (e.g. 16000x16000)\n"
        "  --huge-part N         one part declaring N bytes, then junk at full speed\n"
        "  --endless-header      a part header line that never ends\n"
        "  --endless-reply       an HTTP reply header line that never ends\n"
        "  --good-first N        in the five modes above: N proper pictures first\n"
        "  --greeting-pieces N,N,.. --greeting-piece-ms MS\n"
        "                        the greeting in pieces of N bytes, MS apart\n"
        "commands on standard input:\n"
        "  0 | press TEXT        send \"0\" (or TEXT) on the button service\n"
        "  off | on              switch the camera off (connections refused) / on\n"
        "  stall | resume        stop / resume sending pictures\n"
        "  size WxH              change the picture size\n"
        "  mode NAME             mjpeg, garbage, garbage-parts, changing-size, no-length,\n"
        "                        oversized, huge-part, endless-header, endless-reply\n"
        "  status | quit");
}

bool ParseSize(const char* s, int& w, int& h)
{
    return std::sscanf(s, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192;
}

void Command(TestWifiCamera& cam, const std::string& line)
{
    Options o = cam.GetOptions();
    int w = 0, h = 0;
    if (line == "0") {
        std::printf("button \"0\" sent to %d client(s)\n", cam.PressButton("0"));
    } else if (line.rfind("press ", 0) == 0) {
        std::printf("sent to %d client(s)\n", cam.PressButton(line.substr(6)));
    } else if (line == "off") {
        cam.SwitchOff();
        std::puts("switched off");
    } else if (line == "on") {
        std::puts(cam.SwitchOn() ? "switched on" : ("cannot switch on: " + cam.LastError()).c_str());
    } else if (line == "stall" || line == "resume") {
        o.stalled = line == "stall";
        cam.SetOptions(o);
        std::puts(o.stalled ? "stalled" : "resumed");
    } else if (line.rfind("size ", 0) == 0 && ParseSize(line.c_str() + 5, w, h)) {
        o.width = w, o.height = h;
        cam.SetOptions(o);
        std::printf("size %dx%d\n", w, h);
    } else if (line.rfind("mode ", 0) == 0) {
        static const struct { const char* name; StreamMode mode; } kModes[] = {
            {"mjpeg", StreamMode::Mjpeg}, {"garbage", StreamMode::Garbage},
            {"garbage-parts", StreamMode::GarbageParts}, {"changing-size", StreamMode::ChangingSize},
            {"no-length", StreamMode::NoLength}, {"oversized", StreamMode::Oversized},
            {"huge-part", StreamMode::HugePart}, {"endless-header", StreamMode::EndlessPartHeader},
            {"endless-reply", StreamMode::EndlessReplyHeader}};
        bool known = false;
        for (const auto& m : kModes) {
            if (line.substr(5) == m.name) {
                o.mode = m.mode;
                known = true;
            }
        }
        if (known) cam.SetOptions(o);
        std::puts(known ? "mode changed (the running stream follows at its next picture)" : "unknown mode");
    } else if (line == "status") {
        std::printf("probe connections %d, button clients %d, stream connections %d (open %d), "
                    "pictures sent %ld\n",
                    cam.ProbeConnections(), cam.ButtonClients(), cam.StreamConnections(),
                    cam.OpenStreams(), cam.FramesSent());
    } else if (line == "quit") {
        g_quit = true;
    } else if (!line.empty()) {
        std::puts("unknown command (0, press TEXT, off, on, stall, resume, size WxH, mode NAME, status, quit)");
    }
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int ports[3] = {15006, 15002, 8196};
    int buttonEvery = 0;
    long greetingSize = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](long lo, long hi) {
            const char* v = next();
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (!*v || *end || n < lo || n > hi) {
                std::fprintf(stderr, "%s: bad value \"%s\" (%ld..%ld)\n", a.c_str(), v, lo, hi);
                std::exit(2);
            }
            return n;
        };
        if (a == "--help" || a == "-h") { Usage(); return 0; }
        else if (a == "--probe-port") ports[0] = int(number(1, 65535));
        else if (a == "--button-port") ports[1] = int(number(1, 65535));
        else if (a == "--stream-port") ports[2] = int(number(1, 65535));
        else if (a == "--greeting") o.greeting = next();
        else if (a == "--greeting-size") greetingSize = number(0, 64L << 20);
        else if (a == "--greeting-delay") o.greetingDelayMs = int(number(0, 3600000));
        else if (a == "--silent") o.probeSilent = true;
        else if (a == "--button-every") buttonEvery = int(number(1, 3600000));
        else if (a == "--picture") o.picturePath = next();
        else if (a == "--sampling-422") o.sampling422 = true;
        else if (a == "--size") {
            const char* v = next();
            if (!ParseSize(v, o.width, o.height)) {
                std::fprintf(stderr, "--size: bad value \"%s\" (WxH)\n", v);
                return 2;
            }
        }
        else if (a == "--fps") o.fps = int(number(1, 200));
        else if (a == "--stall-after") o.stallAfterFrames = int(number(0, 1L << 30));
        else if (a == "--disconnect-after") o.disconnectAfterFrames = int(number(0, 1L << 30));
        else if (a == "--cut-mid-part") o.cutMidPart = true;
        else if (a == "--garbage") o.mode = StreamMode::Garbage;
        else if (a == "--garbage-parts") o.mode = StreamMode::GarbageParts;
        else if (a == "--changing-size") o.mode = StreamMode::ChangingSize;
        else if (a == "--no-length") o.mode = StreamMode::NoLength;
        else if (a == "--oversized") {
            const char* v = next();
            if (std::sscanf(v, "%dx%d", &o.announcedWidth, &o.announcedHeight) != 2 ||
                o.announcedWidth <= 0 || o.announcedHeight <= 0 || o.announcedWidth > 65535 ||
                o.announcedHeight > 65535) {
                std::fprintf(stderr, "--oversized: bad value \"%s\" (WxH up to 65535)\n", v);
                return 2;
            }
            o.mode = StreamMode::Oversized;
        }
        else if (a == "--huge-part") {
            const char* v = next();
            char* end = nullptr;
            o.declaredLength = std::strtoll(v, &end, 10);
            if (!*v || *end || o.declaredLength < 0) {
                std::fprintf(stderr, "--huge-part: bad value \"%s\"\n", v);
                return 2;
            }
            o.mode = StreamMode::HugePart;
        }
        else if (a == "--endless-header") o.mode = StreamMode::EndlessPartHeader;
        else if (a == "--endless-reply") o.mode = StreamMode::EndlessReplyHeader;
        else if (a == "--good-first") o.goodFramesFirst = int(number(0, 1L << 30));
        else if (a == "--greeting-pieces") {
            std::string v = next();
            for (size_t at = 0; at <= v.size();) {
                size_t comma = v.find(',', at);
                if (comma == std::string::npos) comma = v.size();
                o.greetingPieces.push_back(std::atoi(v.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        }
        else if (a == "--greeting-piece-ms") o.greetingPieceMs = int(number(0, 3600000));
        else {
            std::fprintf(stderr, "unknown option %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    if (greetingSize >= 0) o.greeting.resize(size_t(greetingSize), 'x');

    TestWifiCamera cam(o);
    if (!cam.Start(uint16_t(ports[0]), uint16_t(ports[1]), uint16_t(ports[2]))) {
        std::fprintf(stderr, "cannot start: %s\n", cam.LastError().c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("test Wi-Fi camera on 127.0.0.1: probe %u, button %u, stream http://127.0.0.1:%u/?.mjpg\n",
                cam.ProbePort(), cam.ButtonPort(), cam.StreamPort());
    std::fflush(stdout);

    bool stdinOpen = true;
    std::string pending;
    int sinceButton = 0;
    while (!g_quit) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = stdinOpen ? ::poll(&p, 1, 100) : (::usleep(100000), 0);
        if (buttonEvery > 0 && (sinceButton += 100) >= buttonEvery) {
            sinceButton = 0;
            cam.PressButton("0");
        }
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            stdinOpen = false;   // no console: run until a signal
            continue;
        }
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Command(cam, line);
        }
        if (pending.size() > 4096) pending.clear();
    }
    cam.Stop();
    return 0;
}
