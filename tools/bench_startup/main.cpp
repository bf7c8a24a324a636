// bench_startup: exec to the start page mapped on the X display, against a
// bare Qt dialog of the same size, median of warm starts, as a ratio.
//   DISPLAY=:N bench_startup [runs=5]
// The program runs with a fresh program folder (English) of its own.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

std::string Here()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string s(buf);
    return s.substr(0, s.rfind('/'));
}

// ms from exec to the first top-level window mapped; -1 on failure.
double TimeToMap(xcb_connection_t* c, xcb_window_t root, const std::string& exe)
{
    // drain what an earlier run left
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        free(e);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    double ms = -1;
    while (Clock::now() - t0 < std::chrono::seconds(20)) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e)
            break;
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY
                            && !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
        free(e);
        if (mapped) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
    }
    kill(pid, SIGKILL);   // our own child, by its id
    waitpid(pid, nullptr, 0);
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_startup: no X display (set DISPLAY, e.g. Xvfb :99)\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    char home[] = "/tmp/quorvel-startup-XXXXXX";
    if (!mkdtemp(home))
        return 2;
    const std::string setup = std::string(home) + "/Setup.ini";
    if (FILE* f = std::fopen(setup.c_str(), "w")) {
        std::fputs("[setup]\nlanguage=2\n", f);
        std::fclose(f);
    }
    setenv("QUORVEL_HOME", home, 1);
    const std::string dir = Here();
    const std::string program = dir + "/quorvel", bare = dir + "/bench_bare_dialog";

    std::vector<double> p, b;
    TimeToMap(c, root, program);   // warm the caches once
    TimeToMap(c, root, bare);
    for (int i = 0; i < runs; ++i) {
        p.push_back(TimeToMap(c, root, program));
        b.push_back(TimeToMap(c, root, bare));
    }
    const double mp = Median(p), mb = Median(b);
    std::printf("start page mapped: %.0f ms   bare %dx%d dialog: %.0f ms   ratio %.2fx (median of %d)\n", mp, 720,
                543, mb, mp / mb, runs);
    xcb_disconnect(c);
    return (mp > 0 && mb > 0) ? 0 : 1;
}
