// bench_peers: the live view against the viewers an operator could pick
// instead, on the same stream, display and pane size, in the same run.
//   bench_peers [seconds=15] [rounds=2]
// Needs DISPLAY (an X server; Xvfb will do; use a display number below 10,
// which mpv treats as local). The test Wi-Fi camera streams a 1280 x 720
// 4:2:2 capillary picture at 30 fps on 127.0.0.1; each peer that is
// installed (mpv with its X11 output, ffplay, VLC) shows it for the same
// time, and its CPU is read from /proc. Quorvel's own figure and the floor
// (the decode paced at 30 fps) come from bench_live on the same display.
// Rounds alternate, so a busy machine weighs on everyone alike.
#include "tools/common/Median.h"
#include "tools/common/TestCamera.h"
#include "tools/common/ProcessCpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFps = 30;
constexpr int kPaneW = 1251, kPaneH = 704;   // the main window's pane on a 1920 x 1080 screen

struct Peer {
    QString name, program;
    QStringList args;
    bool asNobody = false;   // VLC refuses to run as root
};

// CPU ms per picture of one peer showing the stream for `seconds`; -1 when
// it could not run.
double RunPeer(const Peer& p, int seconds)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardOutputFile(QProcess::nullDevice());
    if (p.asNobody && geteuid() == 0) {
        // a home of its own that nobody may write
        static QTemporaryDir home;
        QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        proc.setProcessEnvironment(env);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            return -1;
        proc.start(setpriv, QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", p.program} + p.args);
    } else {
        proc.start(p.program, p.args);
    }
    if (!proc.waitForStarted(5000))
        return -1;
    QThread::sleep(3);   // connected, window up, settled
    if (proc.state() != QProcess::Running)
        return -1;
    const double c0 = ProcessCpuMs(proc.processId());
    QThread::sleep(unsigned(seconds));
    const double c1 = ProcessCpuMs(proc.processId());
    proc.terminate();
    if (!proc.waitForFinished(3000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    if (c0 < 0 || c1 < 0)
        return -1;
    return (c1 - c0) / (double(seconds) * kFps);
}

struct Own {
    double perPicture = -1, paced = -1;
};

// Quorvel's window live and the paced decode, from bench_live.
Own RunOwn(const QString& benchLive, int seconds)
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    proc.setProcessEnvironment(env);
    proc.start(benchLive, {QString::number(seconds), QStringLiteral("1280x720"), QString::number(kFps)});
    if (!proc.waitForFinished(seconds * 4000 + 60000))
        return {};
    const QString out = QString::fromLocal8Bit(proc.readAllStandardOutput());
    Own r;
    const QRegularExpression live(QStringLiteral("Wi-Fi live: CPU per picture shown\\s+([0-9.]+) ms"));
    const QRegularExpression paced(QStringLiteral("the decode paced at \\d+ fps\\s+([0-9.]+) ms"));
    if (auto m = live.match(out); m.hasMatch())
        r.perPicture = m.captured(1).toDouble();
    if (auto m = paced.match(out); m.hasMatch())
        r.paced = m.captured(1).toDouble();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_peers: needs DISPLAY (Xvfb :5 -screen 0 1920x1080x24 will do)\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString benchLive = bin + QStringLiteral("/bench_live");

    // the capillary picture bench_live streams
    TestCamera camera(1280, 720, kFps);
    if (!camera.Start("bench_peers"))
        return 2;
    QThread::msleep(500);
    const QString url = camera.StreamUrl();
    const QString size = QStringLiteral("%1x%2").arg(kPaneW).arg(kPaneH);
    const std::vector<Peer> all = {
        {"mpv (--vo=x11)", "mpv",
         {"--no-config", "--vo=x11", "--no-audio", "--really-quiet", "--untimed=no", "--cache=no",
          "--demuxer-lavf-format=mpjpeg", "--geometry=" + size, "--no-keepaspect-window", url}},
        {"ffplay", "ffplay",
         {"-loglevel", "quiet", "-an", "-f", "mpjpeg", "-x", QString::number(kPaneW), "-y", QString::number(kPaneH), url}},
        {"VLC", "vlc",
         {"-I", "dummy", "--no-audio", "--vout=xcb_x11", "--no-video-title-show", "--no-autoscale",
          "--zoom=" + QString::number(kPaneW / 1280.0, 'f', 4), url},
         true},
    };
    std::vector<Peer> peers;
    for (const Peer& p : all)
        if (!QStandardPaths::findExecutable(p.program).isEmpty())
            peers.push_back(p);
        else
            std::printf("%-16s not installed, left out\n", qPrintable(p.name));

    std::vector<double> own, paced;
    std::map<QString, std::vector<double>> theirs;
    for (int r = 0; r < rounds; ++r) {
        const Own o = RunOwn(benchLive, seconds);
        own.push_back(o.perPicture);
        paced.push_back(o.paced);
        for (const Peer& p : peers)
            theirs[p.name].push_back(RunPeer(p, seconds));
    }
    camera.Stop();

    const double q = MedianOfMeasured(own), floor = MedianOfMeasured(paced);
    std::printf("stream 1280x720 4:2:2 JPEG at %d fps, pane %s, %d s x %d rounds, medians\n", kFps, qPrintable(size),
                seconds, rounds);
    std::printf("%-16s %8s %10s %12s\n", "viewer", "ms/pic", "x floor", "x Quorvel");
    std::printf("%-16s %8.2f %10s %12s\n", "paced decode", floor, "1.00x", "");
    std::printf("%-16s %8.2f %9.2fx %12s\n", "Quorvel", q, floor > 0 ? q / floor : -1, "1.00x");
    for (const Peer& p : peers) {
        const double v = MedianOfMeasured(theirs[p.name]);
        if (v < 0) {
            std::printf("%-16s %8s\n", qPrintable(p.name), "failed");
            continue;
        }
        std::printf("%-16s %8.2f %9.2fx %11.2fx\n", qPrintable(p.name), v, floor > 0 ? v / floor : -1,
                    q > 0 ? v / q : -1);
    }
    return q > 0 ? 0 : 1;
}
