// bench_memory: resident memory of the program live on the Wi-Fi camera
// against VLC's on the same stream, display and pane size, in the same run.
//   bench_memory [--seconds 180] [--every 5] [--warm 15] [--csv FILE]
//                [--program PATH]... [--breakdown]
// Needs DISPLAY (an X server without a window manager; Xvfb :N -screen 0
// 1920x1080x24 will do) and xdotool. The test Wi-Fi camera streams a
// 1280 x 720 4:2:2 capillary picture at 30 fps on 127.0.0.1. The program is
// the installed executable as an operator runs it: the start page, Quick
// detection pressed, the main window live. Then VLC (as nobody when we are
// root) shows the same stream with its X11 output at the pane's size. Both
// run side by side; VmRSS and Pss of each are read from /proc every few
// seconds; the figures are the medians and their ratio.
// --program (again for each): executables to measure side by side, e.g. a
// build from before a change beside the one after; the first is the default
// bin/quorvel beside this tool.
// --breakdown: at the end, where each program's resident memory lies, by
// mapping (/proc/<pid>/smaps).
#include "tools/common/Median.h"
#include "tools/common/TestCamera.h"
#include "tools/common/ProcessCpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFps = 30;
constexpr int kPaneW = 1251, kPaneH = 704;   // the main window's pane on a 1920 x 1080 screen

// A "Key:   1234 kB" line of a /proc file, in MB; -1 when missing.
double ProcKbField(const QString& path, const QByteArray& key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

double ResidentMb(qint64 pid)
{
    return ProcKbField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

double PssMb(qint64 pid)
{
    return ProcKbField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
}

// utime + stime of a process, all its threads, in s.
double CpuSeconds(qint64 pid)
{
    const double ms = ProcessCpuMs(pid);
    return ms < 0 ? -1 : ms / 1000.0;
}

QString Run(const QString& program, const QStringList& args, int ms = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

struct Window {
    QString id;
    int x = 0, y = 0, w = 0, h = 0;
};

// The visible top-level windows of a process.
std::vector<Window> WindowsOf(qint64 pid)
{
    std::vector<Window> out;
    const QString ids = Run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        Window w{id.trimmed()};
        for (const QString& line : Run("xdotool", {"getwindowgeometry", "--shell", w.id}).split('\n')) {
            const QString v = line.section('=', 1);
            if (line.startsWith("X="))
                w.x = v.toInt();
            else if (line.startsWith("Y="))
                w.y = v.toInt();
            else if (line.startsWith("WIDTH="))
                w.w = v.toInt();
            else if (line.startsWith("HEIGHT="))
                w.h = v.toInt();
        }
        if (w.w > 1 && w.h > 1)
            out.push_back(w);
    }
    return out;
}

struct Subject {
    QString name, exe;
    std::unique_ptr<QProcess> proc;
    qint64 pid = 0;
    std::vector<double> rss, pss;
    double cpu0 = -1, cpu1 = -1;
};

// Start page, Quick detection, the main window live: true when its CPU says
// pictures are being shown.
bool StartLive(Subject& s, const QString& home)
{
    s.proc = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEL_HOME", home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    s.proc->setProcessEnvironment(env);
    s.proc->setProcessChannelMode(QProcess::MergedChannels);
    s.proc->setStandardOutputFile(QProcess::nullDevice());
    s.proc->start(s.exe, {});
    if (!s.proc->waitForStarted(5000))
        return false;
    s.pid = s.proc->processId();
    QElapsedTimer t;
    t.start();
    // The start page: 720 x 543, the Quick detection button at its right,
    // the second of three (dialog units 368,227 105x39 of 480 x 334).
    Window page;
    while (t.elapsed() < 20000 && page.id.isEmpty()) {
        for (const Window& w : WindowsOf(s.pid))
            if (w.w < 1000)
                page = w;
        if (page.id.isEmpty())
            QThread::msleep(200);
    }
    if (page.id.isEmpty())
        return false;
    QThread::msleep(1000);   // the windows module loaded behind it
    const int cx = page.x + page.w * (368 + 105 / 2) / 480, cy = page.y + page.h * (227 + 39 / 2) / 334;
    Run("xdotool", {"mousemove", QString::number(cx), QString::number(cy), "click", "1"});
    // The main window, then pictures: the CPU of a live window at 30 fps
    // is well above that of one waiting for its camera.
    while (t.elapsed() < 40000) {
        QThread::msleep(1000);
        bool main = false;
        for (const Window& w : WindowsOf(s.pid))
            main |= w.w >= 1000;
        if (!main)
            continue;
        const double c0 = CpuSeconds(s.pid);
        QThread::msleep(2000);
        if ((CpuSeconds(s.pid) - c0) / 2.0 > 0.05)
            return true;
    }
    return false;
}

bool StartVlc(Subject& s, const QString& url)
{
    s.proc = std::make_unique<QProcess>();
    s.proc->setProcessChannelMode(QProcess::MergedChannels);
    s.proc->setStandardOutputFile(QProcess::nullDevice());
    const QStringList args = {"-I", "dummy", "--no-audio", "--vout=xcb_x11", "--no-video-title-show",
                              "--no-autoscale", "--zoom=" + QString::number(kPaneW / 1280.0, 'f', 4), url};
    if (geteuid() == 0) {
        // VLC refuses to run as root. A home of its own that nobody may
        // write; setpriv execs VLC itself, so its pid is the one to read.
        static QTemporaryDir vlcHome;
        QFile::setPermissions(vlcHome.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", vlcHome.path());
        env.remove("XDG_RUNTIME_DIR");
        s.proc->setProcessEnvironment(env);
        s.proc->start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "vlc"} + args);
    } else {
        s.proc->start("vlc", args);
    }
    if (!s.proc->waitForStarted(5000))
        return false;
    s.pid = s.proc->processId();
    QThread::sleep(3);
    return s.proc->state() == QProcess::Running;
}

void Stop(Subject& s)
{
    if (!s.proc || s.proc->state() == QProcess::NotRunning)
        return;
    s.proc->terminate();   // our own child
    if (!s.proc->waitForFinished(5000)) {
        s.proc->kill();
        s.proc->waitForFinished(3000);
    }
}

// Resident memory by mapping: shared objects by file name, the rest by kind.
void Breakdown(const Subject& s)
{
    QFile f(QStringLiteral("/proc/%1/smaps").arg(s.pid));
    if (!f.open(QIODevice::ReadOnly))
        return;
    std::map<QString, double> by;   // MB resident
    std::map<QString, int> blocks;
    QString current;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(raw);
        if (line.isEmpty())
            continue;
        if (!line.at(0).isUpper() || line.indexOf(':') < 0 || line.section(' ', 0, 0).contains('-')) {
            // a mapping's first line: range perms offset dev inode [path]
            const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
            const QString path = parts.size() > 5 ? parts.mid(5).join(' ') : QString();
            if (path.isEmpty())
                current = "[anonymous]";
            else if (path.startsWith('['))
                current = path;
            else if (path.contains(".so"))
                current = QFileInfo(path).fileName();
            else if (path.startsWith("/SYSV") || path.startsWith("/dev/shm") || path.startsWith("/memfd:"))
                current = "[shared memory] " + path.section(' ', 0, 0);
            else
                current = path;
            ++blocks[current];
            continue;
        }
        if (line.startsWith("Rss:"))
            by[current] += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    double libs = 0, total = 0;
    for (const auto& [name, mb] : by) {
        total += mb;
        if (name.contains(".so"))
            libs += mb;
    }
    std::vector<std::pair<QString, double>> rows(by.begin(), by.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("\n%s (pid %lld): %.1f MB resident, %.1f MB of it in %d shared objects\n", qPrintable(s.name),
                s.pid, total, libs, int(std::count_if(by.begin(), by.end(), [](const auto& r) {
                    return r.first.contains(".so");
                })));
    int shown = 0;
    for (const auto& [name, mb] : rows) {
        if (mb < 0.5 || ++shown > 30)
            break;
        std::printf("  %7.1f MB  %s%s\n", mb, qPrintable(name),
                    blocks[name] > 1 ? qPrintable(QStringLiteral(" (%1 mappings)").arg(blocks[name])) : "");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 180, every = 5, warm = 15;
    bool breakdown = false;
    QString csvPath;
    QStringList programs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--breakdown"))
            breakdown = true;
        else if (i + 1 >= argc)
            break;
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(5, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--every"))
            every = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--warm"))
            warm = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--csv"))
            csvPath = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--program"))
            programs << QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_memory: needs DISPLAY (Xvfb :7 -screen 0 1920x1080x24 will do)\n");
        return 2;
    }
    for (const char* tool : {"xdotool", "vlc"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "bench_memory: needs %s\n", tool);
            return 2;
        }
    const QString bin = QCoreApplication::applicationDirPath();
    if (programs.isEmpty())
        programs << bin + "/quorvel";
    // The main window's layout follows the work area (no window manager sets it).
    Run("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1040"});

    TestCamera camera(1280, 720, kFps);
    if (!camera.Start("bench_memory"))
        return 2;
    QTemporaryDir tmp;
    QThread::msleep(500);

    std::vector<Subject> subjects;
    int n = 0;
    for (const QString& exe : programs) {
        // a program folder of its own: English, the Wi-Fi camera only
        const QString home = tmp.path() + QStringLiteral("/home%1").arg(n);
        QDir().mkpath(home);
        QFile ini(home + "/Device.ini");
        if (ini.open(QIODevice::WriteOnly))
            ini.write(camera.DeviceIni().toUtf8());
        ini.close();
        QFile setup(home + "/Setup.ini");
        if (setup.open(QIODevice::WriteOnly))
            setup.write("[setup]\nlanguage=2\n");
        setup.close();
        Subject s;
        s.exe = exe;
        s.name = programs.size() == 1 ? QStringLiteral("Quorvel") : QStringLiteral("Quorvel %1").arg(++n);
        if (programs.size() == 1)
            ++n;
        if (!StartLive(s, home)) {
            std::fprintf(stderr, "bench_memory: %s did not go live\n", qPrintable(exe));
            Stop(s);
            for (Subject& o : subjects)
                Stop(o);
            return 1;
        }
        subjects.push_back(std::move(s));
    }
    Subject vlc;
    vlc.name = "VLC";
    if (!StartVlc(vlc, camera.StreamUrl())) {
        std::fprintf(stderr, "bench_memory: VLC did not start\n");
        for (Subject& o : subjects)
            Stop(o);
        return 1;
    }
    subjects.push_back(std::move(vlc));

    QThread::sleep(unsigned(warm));
    for (Subject& s : subjects)
        s.cpu0 = CpuSeconds(s.pid);
    QString csv = "t";
    for (const Subject& s : subjects) {
        const QString key = QString(s.name).toLower().replace(' ', '_');
        csv += QStringLiteral(",%1_rss_mb,%1_pss_mb,%1_cpu_s").arg(key);
    }
    csv += '\n';
    QElapsedTimer clock;
    clock.start();
    bool alive = true;
    for (int t = every; t <= seconds && alive; t += every) {
        QThread::msleep(std::max<qint64>(0, t * 1000 - clock.elapsed()));
        csv += QString::number(t);
        for (Subject& s : subjects) {
            alive &= s.proc->state() == QProcess::Running;
            s.rss.push_back(ResidentMb(s.pid));
            s.pss.push_back(PssMb(s.pid));
            s.cpu1 = CpuSeconds(s.pid);
            csv += QStringLiteral(",%1,%2,%3")
                       .arg(s.rss.back(), 0, 'f', 1)
                       .arg(s.pss.back(), 0, 'f', 1)
                       .arg(s.cpu1 - s.cpu0, 0, 'f', 2);
        }
        csv += '\n';
    }
    const double span = clock.elapsed() / 1e3;
    if (breakdown)
        for (const Subject& s : subjects)
            if (s.name != "VLC")
                Breakdown(s);
    for (Subject& s : subjects)
        Stop(s);
    camera.Stop();
    if (!alive) {
        std::fprintf(stderr, "bench_memory: a process ended during the run\n");
        return 1;
    }

    const Subject& v = subjects.back();
    const double vRss = MedianOfMeasured(v.rss), vPss = MedianOfMeasured(v.pss);
    std::printf("\nstream 1280x720 4:2:2 JPEG at %d fps, pane %dx%d; %d samples every %d s after %d s live, "
                "medians\n",
                kFps, kPaneW, kPaneH, int(v.rss.size()), every, warm);
    std::printf("%-14s %10s %10s %10s %10s %12s\n", "", "VmRSS MB", "x VLC", "Pss MB", "x VLC", "CPU % core");
    for (const Subject& s : subjects) {
        const double r = MedianOfMeasured(s.rss), p = MedianOfMeasured(s.pss);
        std::printf("%-14s %10.1f %9.2fx %10.1f %9.2fx %12.1f\n", qPrintable(s.name), r, r / vRss, p, p / vPss,
                    (s.cpu1 - s.cpu0) * 100.0 / span);
    }
    if (programs.size() > 1)
        for (int i = 0; i < int(programs.size()); ++i)
            std::printf("  %s: %s\n", qPrintable(subjects[i].name), qPrintable(subjects[i].exe));
    if (!csvPath.isEmpty()) {
        QFile f(csvPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Text))
            f.write(csv.toUtf8());
    }
    return 0;
}
