// Resident memory and CPU of the main window live on the Wi-Fi camera while
// the camera goes off and on again, cycle after cycle; the figure is each
// cycle's resident memory as a ratio to its value after the first minute
// live, in the same run.
//   bench_reconnect [--cycles 50] [--warm 60] [--off 2] [--trim] [--glibc-arenas] [--csv FILE] [--plot FILE.png]
// --soak MINUTES: live that long with a snapshot every 10 s and a 10 s clip
// every minute, one row per minute (resident memory as a ratio to the first
// minute's, CPU as a share of a core, the thread count and the busiest
// thread's share, so a thread that starts spinning late shows by itself).
// --camera-arg ARG (again for each): passed on to the test camera, e.g. a
// stream cut every few hundred pictures (--disconnect-after 300).
// --reconnect-every N: in the soak, the camera off and on again at the start
// of every Nth minute (a Wi-Fi link that drops now and then).
// --reconnects-per-minute N (1 to 6): the camera off and on at the start of N
// of each minute's six 10 s steps, for an accelerated run (hundreds of
// reconnects in half an hour).
// --customer: the window opened for a customer of the register, so every
// snapshot and clip is filed with the day's examination (register rows,
// sidecars, the finger strip's counts), not only stored as the guest's.
// --snap-every S: a snapshot every S seconds (1, 2, 5 or 10, the default).
// --clip-seconds S: each minute's clip that long (10 to 40, default 10; a
// reconnect ends a clip early).
// Every row counts the open descriptors too, and the end compares the CPU
// of the last five rows with the first five's: what accumulates with
// reconnects, pictures or time shows as a ratio above 1.
// The allocator's arenas are limited as the program limits them; with
// --glibc-arenas they are glibc's default (for the figure before).
// --trim: after each cycle's figure, the allocator gives its free pages back
// (malloc_trim) and the resident memory is taken again: what is left is in
// use, the difference was only free memory kept by the allocator.
// The test Wi-Fi camera runs as a separate process (its memory and CPU are
// not ours) on 127.0.0.1; "off" is that process ended until the program
// gives the camera up, "on" a new one on the same ports and Retry pressed.
#include "tools/common/TestCamera.h"
#include "tools/common/ProcessCpu.h"
#include "app/MallocArenas.h"
#include "app/QuorvelApp.h"
#include "livefeed/LiveFeed.h"
#include "mainwnd/QuorvelDlg.h"
#include "picture/PictureCodec.h"
#include "records/MemberStore.h"
#include "tools/testwificam/TestWifiCamera.h"
#include "view/FramePane.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// VmRSS in MB, and the number of mappings.
double ResidentMb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

int Mappings()
{
    QFile f("/proc/self/maps");
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : -1;
}

int OpenFds()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// utime + stime of each of our threads, in ms, by thread id.
std::map<int, double> ThreadCpuMs()
{
    std::map<int, double> out;
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/self/task/" + tid + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = f.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            out[tid.toInt()] = (fields[11].toDouble() + fields[12].toDouble()) * tick;
    }
    return out;
}

// The thread that used the most CPU between two readings: its id and ms.
std::pair<int, double> Busiest(const std::map<int, double>& before, const std::map<int, double>& after)
{
    std::pair<int, double> best{-1, 0};
    for (const auto& [tid, ms] : after) {
        const auto it = before.find(tid);
        const double used = ms - (it == before.end() ? 0 : it->second);
        if (used > best.second)
            best = {tid, used};
    }
    return best;
}

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Row {
    int cycle;
    double seconds, residentMb, ratio, cpuPercent, reconnectS;
    int mappings;
    double trimmedMb;   // after malloc_trim, or -1
    int threads = 0;
    double busiestPercent = 0;   // the busiest thread's share of a core
    int fds = 0;
    quint64 pictures = 0;   // shown on the pane in the row
    // CPU per picture shown, in ms: a row with fewer pictures (the camera
    // away longer) costs less per minute, not per picture.
    double MsPerPicture() const { return pictures ? cpuPercent * 10 * span / double(pictures) : 0; }
    double span = 0;   // seconds the row took
};

// Mean CPU (or CPU per picture) of the last n rows over the first n rows'.
double LateOverEarly(const std::vector<Row>& rows, size_t n, size_t skip = 0, bool perPicture = false)
{
    if (rows.size() < skip + 2 * n)
        n = (rows.size() - skip) / 2;
    if (n == 0)
        return 0;
    double early = 0, late = 0;
    for (size_t i = 0; i < n; ++i) {
        early += perPicture ? rows[skip + i].MsPerPicture() : rows[skip + i].cpuPercent;
        late += perPicture ? rows[rows.size() - 1 - i].MsPerPicture() : rows[rows.size() - 1 - i].cpuPercent;
    }
    return early > 0 ? late / early : 0;
}

// The resident-memory ratio over the cycles, with the 5 % band.
void Plot(const std::vector<Row>& rows, const QString& path, const QString& xTitle, const QString& title)
{
    const int w = 640, h = 320, l = 56, r = 16, t = 24, b = 40;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    double lo = 0.9, hi = 1.1;
    for (const Row& row : rows) {
        lo = std::min(lo, row.ratio - 0.02);
        hi = std::max(hi, row.ratio + 0.02);
    }
    const int n = std::max(1, rows.back().cycle);
    auto X = [&](double c) { return l + (w - l - r) * c / n; };
    auto Y = [&](double v) { return t + (h - t - b) * (hi - v) / (hi - lo); };
    p.fillRect(QRectF(QPointF(l, Y(1.05)), QPointF(w - r, Y(0.95))), QColor(220, 240, 220));
    p.setPen(Qt::gray);
    p.drawRect(l, t, w - l - r, h - t - b);
    for (double v = std::ceil(lo * 20) / 20; v <= hi; v += 0.05) {
        p.drawLine(QPointF(l - 4, Y(v)), QPointF(l, Y(v)));
        p.drawText(QRectF(0, Y(v) - 8, l - 6, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 2));
    }
    for (int c = 0; c <= n; c += std::max(1, n / 10))
        p.drawText(QRectF(X(c) - 20, h - b + 4, 40, 16), Qt::AlignCenter, QString::number(c));
    p.setPen(Qt::black);
    p.drawText(QRectF(l, h - 20, w - l - r, 18), Qt::AlignCenter, xTitle);
    p.drawText(QRectF(l, 2, w - l - r, 20), Qt::AlignCenter, title);
    QPolygonF line;
    for (const Row& row : rows)
        line << QPointF(X(row.cycle), Y(row.ratio));
    p.setPen(QPen(QColor(30, 80, 200), 2));
    p.drawPolyline(line);
    // CPU per row on its own scale at the right, so a late surge shows too
    double cpuHi = 50;
    for (const Row& row : rows)
        cpuHi = std::max(cpuHi, row.cpuPercent * 1.1);
    auto C = [&](double v) { return t + (h - t - b) * (1 - v / cpuHi); };
    QPolygonF cpu;
    for (const Row& row : rows)
        cpu << QPointF(X(row.cycle), C(row.cpuPercent));
    p.setPen(QPen(QColor(200, 60, 40), 1.5));
    p.drawPolyline(cpu);
    for (double v = 0; v <= cpuHi; v += cpuHi > 100 ? 50 : 25)
        p.drawText(QRectF(w - r - 40, C(v) - 8, 38, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'f', 0) + " %");
    p.drawText(QRectF(l + 8, t + 4, 300, 16), Qt::AlignLeft, "red: CPU, % of a core (right scale)");
    p.end();
    img.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    int cycles = 50;
    double warm = 60, off = 2;
    QString csvPath, plotPath;
    bool trim = false, glibcArenas = false, customer = false;
    double soakMinutes = 0;
    int reconnectEvery = 0, reconnectsPerMinute = 0, clipSteps = 1, snapEvery = 10;
    QStringList cameraArgs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--trim"))
            trim = true;
        else if (!std::strcmp(argv[i], "--glibc-arenas"))
            glibcArenas = true;
        else if (!std::strcmp(argv[i], "--customer"))
            customer = true;
        else if (i + 1 >= argc)
            break;
        else if (!std::strcmp(argv[i], "--soak"))
            soakMinutes = std::max(2.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--camera-arg"))
            cameraArgs << QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--reconnect-every"))
            reconnectEvery = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--reconnects-per-minute"))
            reconnectsPerMinute = std::clamp(std::atoi(argv[++i]), 0, 6);
        else if (!std::strcmp(argv[i], "--snap-every")) {
            snapEvery = std::clamp(std::atoi(argv[++i]), 1, 10);
            while (10 % snapEvery)
                --snapEvery;
        } else if (!std::strcmp(argv[i], "--clip-seconds"))
            clipSteps = std::clamp(std::atoi(argv[++i]) / 10, 1, 4);
        else if (!std::strcmp(argv[i], "--cycles"))
            cycles = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--warm"))
            warm = std::max(5.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--off"))
            off = std::max(0.5, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--csv"))
            csvPath = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--plot"))
            plotPath = QString::fromLocal8Bit(argv[++i]);
    }
    if (!glibcArenas)
        LimitMallocArenas();
    QTemporaryDir screenDir;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString config = screenDir.path() + "/screen.json";
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    }
    QApplication app(argc, argv);

    TestCamera cam(1280, 720, 30, cameraArgs);
    auto camOn = [&] { return cam.Start("bench_reconnect"); };
    auto camOff = [&] { cam.Stop(); };
    if (!camOn())
        return 2;
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/wifi";
    QDir().mkpath(home);
    {
        QFile f(home + "/Device.ini");
        f.open(QIODevice::WriteOnly);
        f.write(cam.DeviceIni().toUtf8());
    }
    qputenv("QUORVEL_HOME", home.toLocal8Bit());
    CQuorvelApp::ResetProgramFolderForTests();
    // the media roots the start page sets, inside the bench's own folder
    theApp().m_strImageRoot = home + "/Guests-Image";
    theApp().m_strVideoRoot = home + "/Guests-Video";
    CurrentCustomer who;
    if (customer) {
        MemberStore members;
        MemberForm form;
        form.number = 1;
        form.name = QStringLiteral("Soak Customer");
        form.birthday = QDate(1980, 1, 1);
        if (!members.Open(CQuorvelApp::ProgramFolder() + "UserData.mdb") ||
            members.Add(form, MemberLoad()) != MemberStore::AddResult::Stored) {
            std::fprintf(stderr, "bench_reconnect: cannot add the customer\n");
            return 2;
        }
        who.selected = true;
        who.member.Number = MemberStore::NumberText(form.number);
        who.member.Name = form.name;
    }
    auto dlg = std::make_unique<CQuorvelDlg>(who);
    dlg->show();
    FramePane* pane = dlg->VideoPane();
    auto waitPictures = [&](quint64 more, int ms) {
        const quint64 p0 = pane->PostCount();
        QElapsedTimer t;
        t.start();
        while (pane->PostCount() < p0 + more && t.elapsed() < ms)
            Pump(50);
        return pane->PostCount() >= p0 + more ? t.elapsed() / 1e3 : -1.0;
    };
    if (waitPictures(30, 30000) < 0) {
        std::fprintf(stderr, "bench_reconnect: no live picture\n");
        return 1;
    }
    // Off, given up by the program, on again and Retry pressed: the seconds
    // until pictures came back, -1 when they did not, -2 when the camera
    // would not start.
    auto cycleCamera = [&]() -> double {
        camOff();
        Pump(int(off * 1000));
        QElapsedTimer gone;
        gone.start();
        while (dlg->Session().CurrentScreen() != CameraSession::Screen::NoCamera && gone.elapsed() < 60000)
            Pump(50);
        if (!camOn())
            return -2;
        dlg->OnBnClickedRetry();
        return waitPictures(30, 60000);
    };
    auto threadCount = [] {
        return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    };
    QElapsedTimer clock;
    clock.start();
    double c0 = CpuMs();
    if (soakMinutes > 0) {
        std::vector<Row> rows;
        double first = -1;
        int snaps = 0, clips = 0, reconnects = 0, failed = 0;
        for (int m = 1; m <= int(soakMinutes); ++m) {
            c0 = CpuMs();
            const std::map<int, double> threads0 = ThreadCpuMs();
            const qint64 t0 = clock.elapsed();
            const quint64 posts0 = pane->PostCount();
            double back = 0;
            auto reconnect = [&] {
                const double b = cycleCamera();
                if (b < -1)
                    return false;
                back = back < 0 ? back : b;
                ++reconnects;
                failed += b < 0;
                return true;
            };
            if (reconnectEvery > 0 && m > 1 && m % reconnectEvery == 0 && !reconnect())
                return 2;
            for (int s = 0; s < 6; ++s) {
                if (s < reconnectsPerMinute && (m > 1 || s > 0) && !reconnect())
                    return 2;
                if (s == 1) {
                    dlg->OnBnClickedVideo();   // a clip of clipSteps x 10 s
                    clips += dlg->Feed().IsRecording();
                }
                if (s == 1 + clipSteps && dlg->Feed().IsRecording())
                    dlg->OnBnClickedVideo();
                for (int k = 0; k < 10 / snapEvery; ++k) {
                    dlg->OnBnClickedSnap();
                    ++snaps;
                    Pump(int(std::max<qint64>(0, 10000 * s + 1000 * snapEvery * (k + 1) - (clock.elapsed() - t0))));
                }
            }
            const double rss = ResidentMb();
            if (first < 0)
                first = rss;
            const double span = (clock.elapsed() - t0) / 1e3;
            const auto [busiest, busiestMs] = Busiest(threads0, ThreadCpuMs());
            rows.push_back({m, clock.elapsed() / 1e3, rss, rss / first, (CpuMs() - c0) / (span * 10), back,
                            Mappings(), -1, threadCount(), busiestMs / (span * 10), OpenFds(),
                            pane->PostCount() - posts0, span});
            std::printf("minute %3d: %.1f MB (%.3fx), %d mappings, %.1f %% of a core (%.2f ms a picture), %d threads, "
                        "the busiest (%d) %.1f %%, %d descriptors%s\n",
                        m, rss, rss / first, rows.back().mappings, rows.back().cpuPercent, rows.back().MsPerPicture(),
                        rows.back().threads, busiest, rows.back().busiestPercent, rows.back().fds,
                        back != 0 ? ", after a reconnect" : "");
            std::fflush(stdout);
        }
        double worst = 1.0, cpuLo = 1e9, cpuHi = 0;
        for (const Row& r : rows) {
            worst = std::max(worst, r.ratio);
            cpuLo = std::min(cpuLo, r.cpuPercent);
            cpuHi = std::max(cpuHi, r.cpuPercent);
        }
        int pictures = 0, films = 0;
        for (QDirIterator it(home, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString f = it.next().toLower();
            pictures += f.endsWith(".bmp") || f.endsWith(".jpg");
            films += f.endsWith(".avi");
        }
        std::printf("files written: %d pictures, %d clips\n", pictures, films);
        std::printf("soak of %d minutes, %d snapshots asked, %d clips, %d reconnects (%d failed): resident memory "
                    "at the end %.3fx the first minute's (worst %.3fx); CPU per minute %.1f to %.1f %% of a core, "
                    "the last five minutes %.3fx the first five's (per picture shown %.3fx); threads %d to %d, "
                    "descriptors %d to %d\n",
                    int(soakMinutes), snaps, clips, reconnects, failed, rows.back().ratio, worst, cpuLo, cpuHi,
                    LateOverEarly(rows, 5), LateOverEarly(rows, 5, 0, true), rows.front().threads,
                    rows.back().threads, rows.front().fds, rows.back().fds);
        if (!csvPath.isEmpty()) {
            QFile f(csvPath);
            if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
                QTextStream out(&f);
                out << "minute,seconds,resident_mb,ratio,mappings,cpu_percent,threads,busiest_thread_percent,"
                       "reconnect_s,fds,pictures,cpu_ms_per_picture\n";
                for (const Row& r : rows)
                    out << r.cycle << ',' << QString::number(r.seconds, 'f', 1) << ','
                        << QString::number(r.residentMb, 'f', 1) << ',' << QString::number(r.ratio, 'f', 4) << ','
                        << r.mappings << ',' << QString::number(r.cpuPercent, 'f', 1) << ',' << r.threads << ','
                        << QString::number(r.busiestPercent, 'f', 1) << ',' << QString::number(r.reconnectS, 'f', 2)
                        << ',' << r.fds << ',' << r.pictures << ',' << QString::number(r.MsPerPicture(), 'f', 2)
                        << '\n';
            }
        }
        if (!plotPath.isEmpty())
            Plot(rows, plotPath,
                 reconnectsPerMinute > 0 ? QStringLiteral("minutes live, snapshots, clips, the camera off/on %1x a minute")
                                                 .arg(reconnectsPerMinute)
                 : reconnectEvery > 0 ? QStringLiteral("minutes live, snapshots, clips, the camera off/on every %1 min")
                                          .arg(reconnectEvery)
                                    : QStringLiteral("minutes live, a snapshot every 10 s, a 10 s clip every minute"),
                 "resident memory / after the first minute (green: within 5 %)");
        dlg.reset();
        camOff();
        return 0;
    }
    Pump(int(warm * 1000));
    const double baseline = ResidentMb();
    std::vector<Row> rows{{0, clock.elapsed() / 1e3, baseline, 1.0, (CpuMs() - c0) / (warm * 10), 0, Mappings(), -1,
                           threadCount(), 0, OpenFds()}};
    std::printf("after %.0f s live: %.1f MB resident, %d mappings\n", warm, baseline, rows[0].mappings);
    int failed = 0;
    for (int c = 1; c <= cycles; ++c) {
        const double t0 = clock.elapsed() / 1e3;
        c0 = CpuMs();
        const double back = cycleCamera();
        if (back < -1)
            return 2;
        if (back < 0)
            ++failed;
        Pump(1000);   // settled
        const double rss = ResidentMb();
        const double span = clock.elapsed() / 1e3 - t0;
        rows.push_back({c, clock.elapsed() / 1e3, rss, rss / baseline, (CpuMs() - c0) / (span * 10), back, Mappings(),
                        -1, threadCount(), 0, OpenFds()});
        if (trim) {
            malloc_trim(0);
            rows.back().trimmedMb = ResidentMb();
        }
        std::printf("cycle %2d: %.1f MB (%.3fx), %d mappings, back after %.1f s, %.0f %% of a core, %d threads, "
                    "%d descriptors",
                    c, rss, rss / baseline, rows.back().mappings, back, rows.back().cpuPercent, rows.back().threads,
                    rows.back().fds);
        if (trim)
            std::printf(", %.1f MB once trimmed", rows.back().trimmedMb);
        std::printf("\n");
        std::fflush(stdout);
    }
    camOff();
    double worst = 1.0;
    for (const Row& r : rows)
        worst = std::max(worst, r.ratio);
    std::printf("resident memory after %d cycles: %.3fx its value after the first minute (worst %.3fx, goal 1.05x); "
                "%d reconnects failed; CPU of the last ten cycles %.3fx the first ten's; threads %d to %d, "
                "descriptors %d to %d\n",
                cycles, rows.back().ratio, worst, failed, LateOverEarly(rows, 10, 1), rows[1 % rows.size()].threads,
                rows.back().threads, rows[1 % rows.size()].fds, rows.back().fds);
    if (!csvPath.isEmpty()) {
        QFile f(csvPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream out(&f);
            out << "cycle,seconds,resident_mb,ratio,mappings,cpu_percent,reconnect_s,trimmed_mb,threads,fds\n";
            for (const Row& r : rows)
                out << r.cycle << ',' << QString::number(r.seconds, 'f', 1) << ','
                    << QString::number(r.residentMb, 'f', 1) << ',' << QString::number(r.ratio, 'f', 4) << ','
                    << r.mappings << ',' << QString::number(r.cpuPercent, 'f', 1) << ','
                    << QString::number(r.reconnectS, 'f', 2) << ',' << QString::number(r.trimmedMb, 'f', 1) << ','
                    << r.threads << ',' << r.fds << '\n';
        }
    }
    if (!plotPath.isEmpty())
        Plot(rows, plotPath, "camera off/on cycles", "resident memory / after the first minute live (green: within 5 %)");
    dlg.reset();
    return failed ? 1 : 0;
}
