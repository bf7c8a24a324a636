// bench_startup: exec to the start page on the X display against a bare Qt
// dialog of the same size: to its window mapped, and to its first picture
// drawn into the window (the first damage the X server reports on it).
// Program and dialog runs alternate, so load from elsewhere on the machine
// falls on both alike; each ratio is the median of the pairs' ratios. Then
// the same with both pinned to two cores (the first two this tool may use,
// or those given).
// With --against, an earlier build's program runs in each round too, so a
// change is measured against what it changes in the same run.
//   DISPLAY=:N bench_startup [runs=7] [--cores 4,5] [--against OTHER_BIN_DIR]
// The program runs with a fresh program folder (English) of its own.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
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

struct Timing {
    double mapped = -1;    // ms from exec to the first top-level window mapped
    double painted = -1;   // ms from exec to the first picture drawn into it
};

class Display {
public:
    bool Open()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!ext || !ext->present)
            return false;
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        xcb_damage_query_version_reply_t* v =
            xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr);
        free(v);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }
    ~Display()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    // One start of exe, on the given cores (null: wherever), with its
    // program folder in `home`.
    Timing Run(const std::string& exe, const cpu_set_t* cores, const std::string& home)
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))   // what an earlier run left
            free(e);
        std::vector<xcb_damage_damage_t> damages;
        Timing t;
        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (cores)
                sched_setaffinity(0, sizeof *cores, cores);
            setenv("QUORVEL_HOME", home.c_str(), 1);
            execl(exe.c_str(), exe.c_str(), (char*)nullptr);
            _exit(127);
        }
        auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
        xcb_window_t shown = XCB_NONE;
        while (t.painted < 0 && Clock::now() - t0 < std::chrono::seconds(20)) {
            xcb_generic_event_t* e = xcb_wait_for_event(m_c);
            if (!e)
                break;
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Watched from its creation on, so no drawing can slip by
                // before the watch is set.
                auto* cn = reinterpret_cast<xcb_create_notify_event_t*>(e);
                const xcb_damage_damage_t d = xcb_generate_id(m_c);
                xcb_damage_create(m_c, d, cn->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(m_c);
                damages.push_back(d);
            } else if (type == XCB_MAP_NOTIFY) {
                auto* mn = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!mn->override_redirect && shown == XCB_NONE) {
                    t.mapped = since();
                    shown = mn->window;
                }
            } else if (type == m_damageEvent) {
                auto* dn = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                if (shown != XCB_NONE && dn->drawable == shown)
                    t.painted = since();
            }
            free(e);
        }
        kill(pid, SIGKILL);   // our own child, by its id
        waitpid(pid, nullptr, 0);
        for (xcb_damage_damage_t d : damages)
            xcb_damage_destroy(m_c, d);
        xcb_flush(m_c);
        // The display server frees what the ended process held once it sees
        // the connection closed: that should not fall into the next start.
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        usleep(150 * 1000);
        return t;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    uint8_t m_damageEvent = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Figures {
    double program, bare, ratio;
};

Figures Summarise(const std::vector<Timing>& p, const std::vector<Timing>& b, double Timing::*what)
{
    std::vector<double> tp, tb, r;
    for (size_t i = 0; i < p.size(); ++i) {
        tp.push_back(p[i].*what);
        tb.push_back(b[i].*what);
        if (p[i].*what > 0 && b[i].*what > 0)
            r.push_back(p[i].*what / (b[i].*what));
    }
    return {Median(tp), Median(tb), Median(r)};
}

bool Complete(const std::vector<Timing>& v)
{
    return std::all_of(v.begin(), v.end(), [](const Timing& t) { return t.mapped > 0 && t.painted > 0; });
}

void Print(const char* label, const char* name, const std::vector<Timing>& p, const std::vector<Timing>& b)
{
    const Figures m = Summarise(p, b, &Timing::mapped), d = Summarise(p, b, &Timing::painted);
    std::printf("%s %s mapped: %.0f ms   bare %dx%d dialog: %.0f ms   ratio %.2fx\n", label, name, m.program, 720,
                543, m.bare, m.ratio);
    std::printf("%s %s first picture: %.0f ms   bare %dx%d dialog: %.0f ms   ratio %.2fx\n", label, name,
                d.program, 720, 543, d.bare, d.ratio);
}

// A program to start, with the program folder it starts with.
struct Subject {
    std::string exe, home;
    bool Given() const { return !exe.empty(); }
};

// Returns false when a run saw no window or no picture. `earlier` may be
// none: no earlier build to compare with.
bool Measure(Display& x, const Subject& program, const Subject& earlier, const Subject& bare, int runs,
             const cpu_set_t* cores, const char* label)
{
    std::vector<Timing> p, e, b;
    auto run = [&](const Subject& s) { return x.Run(s.exe, cores, s.home); };
    run(program);   // warm the caches once
    if (earlier.Given())
        run(earlier);
    run(bare);
    for (int i = 0; i < runs; ++i) {
        // Which of the two builds goes first changes each round.
        if (earlier.Given() && i % 2 == 0)
            e.push_back(run(earlier));
        p.push_back(run(program));
        if (earlier.Given() && i % 2 == 1)
            e.push_back(run(earlier));
        b.push_back(run(bare));
    }
    if (earlier.Given())
        Print(label, "earlier build", e, b);
    Print(label, "start page", p, b);
    return Complete(p) && Complete(b) && Complete(e);
}

// A fresh program folder (English), removed with what the program kept there.
class Home {
public:
    Home()
    {
        char dir[] = "/tmp/quorvel-startup-XXXXXX";
        if (!mkdtemp(dir))
            return;
        m_dir = dir;
        if (FILE* f = std::fopen((m_dir + "/Setup.ini").c_str(), "w")) {
            std::fputs("[setup]\nlanguage=2\n", f);
            std::fclose(f);
        }
    }
    ~Home()
    {
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    std::string earlier, pair;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--against" && i + 1 < argc)
            earlier = std::string(argv[++i]) + "/quorvel";
        else if (a == "--cores" && i + 1 < argc)
            pair = argv[++i];
        else
            runs = std::max(1, std::atoi(a.c_str()));
    }
    Display x;
    if (!x.Open()) {
        std::fprintf(stderr, "bench_startup: no X display with the DAMAGE extension (set DISPLAY, e.g. Xvfb :99)\n");
        return 2;
    }
    if (!earlier.empty() && access(earlier.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_startup: no program at %s\n", earlier.c_str());
        return 2;
    }
    // Each build its own folder: what one keeps there is not the other's.
    const Home home, earlierHome;
    if (home.Dir().empty() || earlierHome.Dir().empty())
        return 2;
    const std::string dir = Here();
    const Subject program{dir + "/quorvel", home.Dir()}, bare{dir + "/bench_bare_dialog", home.Dir()};
    const Subject other = earlier.empty() ? Subject{} : Subject{earlier, earlierHome.Dir()};

    std::printf("median of %d alternating runs, ratios the median of the pairs\n", runs);
    bool ok = Measure(x, program, other, bare, runs, nullptr, "all cores:");
    cpu_set_t mine, two;
    CPU_ZERO(&two);
    if (!pair.empty()) {
        int a = -1, b = -1;
        if (std::sscanf(pair.c_str(), "%d,%d", &a, &b) == 2 && a >= 0 && b >= 0 && a < CPU_SETSIZE && b < CPU_SETSIZE) {
            CPU_SET(a, &two);
            CPU_SET(b, &two);
        }
    } else if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &two);
                ++n;
            }
    }
    if (CPU_COUNT(&two) == 2)
        ok = Measure(x, program, other, bare, runs, &two, "2 cores:  ") && ok;
    return ok ? 0 : 1;
}
