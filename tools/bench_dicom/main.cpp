// How fast the outbox drains into a PACS, against DCMTK's own storescu
// sending the same files to the same Orthanc in the same run.
//   bench_dicom [--count N] [--rounds R] [--vga]
// Each round empties the PACS, then times storescu and the outbox (in
// alternating order) on the same N snapshot objects; the ratio is the
// outbox's rate over storescu's, the median of the rounds.
#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include "dicom/DicomOutbox.h"
#include "dicom/testing/OrthancProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

DicomPicture Picture(int w, int h)
{
    DicomPicture p;
    p.width = w;
    p.height = h;
    p.rgb.resize(qsizetype(w) * h * 3);
    for (qsizetype i = 0; i < p.rgb.size(); ++i)
        p.rgb[i] = char((i * 7) >> 5);
    p.taken = QDateTime::currentDateTime();
    p.micronsPerPixel = 0.8;
    return p;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);   // each round's line as it comes
    int count = 1000, rounds = 3;
    bool vga = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "--vga")
            vga = true;
    }
    QTemporaryDir work;
    OrthancProcess pacs(work.filePath("pacs"));
    if (!pacs.Start()) {
        std::fprintf(stderr, "bench_dicom: %s\n", pacs.Error().toUtf8().constData());
        return 1;
    }
    const QString master = work.filePath("master/");
    const DicomPicture picture = vga ? Picture(640, 480) : Picture(1280, 720);
    const DicomPatient patient{"BENCH-1", "Bench^Mark", QDate(1980, 1, 1), 'F'};
    const DicomExamination exam{"bench", "", "R2", QDateTime::currentDateTime(), "", "", ""};
    const DicomSource source{"Bench Clinic", "BENCH", "Operator", "bench"};
    for (int i = 0; i < count; ++i) {
        auto ff = dicom::MakePictureObject(patient, exam, source, picture);
        QString error;
        if (!ff || !DicomOutbox::WriteObject(master, *ff, &error)) {
            std::fprintf(stderr, "bench_dicom: %s\n", error.toUtf8().constData());
            return 1;
        }
    }
    const QStringList files = QDir(master).entryList({"*.dcm"}, QDir::Files, QDir::Name);
    const qint64 bytes = QFileInfo(master + files.first()).size();
    std::printf("%d snapshots of %d x %d, %.1f MB each, one Orthanc on 127.0.0.1:%d\n", count, picture.width,
                picture.height, bytes / 1e6, pacs.DicomPort());

    DicomPeer peer;
    peer.host = "127.0.0.1";
    peer.port = pacs.DicomPort();
    peer.calledAet = pacs.Aet();
    peer.callingAet = "QUORVEL";

    auto storescu = [&]() -> double {
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("storescu", {"-aet", "QUORVEL", "-aec", pacs.Aet(), "+sd", "127.0.0.1",
                             QString::number(pacs.DicomPort()), master});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            return -1;
        return clock.elapsed() / 1000.0;
    };
    auto outbox = [&]() -> double {
        const QString folder = work.filePath("outbox/");
        QDir().mkpath(folder);
        // The same files, as hard links: the outbox removes its names, the master set stays.
        for (const QString& f : files)
            if (::link(QFile::encodeName(master + f).constData(), QFile::encodeName(folder + f).constData()) != 0)
                return -1;
        DicomOutbox box(folder, peer);
        QElapsedTimer clock;
        clock.start();
        box.Start();
        while (box.CurrentStatus().waiting > 0 || box.CurrentStatus().sent < count) {
            if (!box.CurrentStatus().lastError.isEmpty()) {
                std::fprintf(stderr, "outbox: %s\n", box.CurrentStatus().lastError.toUtf8().constData());
                return -1;
            }
            QThread::msleep(2);
        }
        const double s = clock.elapsed() / 1000.0;
        box.Stop();
        return s;
    };

    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double tStore = 0, tBox = 0;
        for (int k = 0; k < 2; ++k) {
            const bool boxTurn = (k == 0) == (r % 2 == 1);
            if (!pacs.Wipe()) {
                std::fprintf(stderr, "bench_dicom: %s\n", pacs.Error().toUtf8().constData());
                return 1;
            }
            const double t = boxTurn ? outbox() : storescu();
            if (t < 0 || pacs.InstanceCount() != count) {
                std::fprintf(stderr, "bench_dicom: %s failed (%d in the PACS)\n", boxTurn ? "outbox" : "storescu",
                             pacs.InstanceCount());
                return 1;
            }
            (boxTurn ? tBox : tStore) = t;
        }
        ratios.push_back(tStore / tBox);
        std::printf("round %d: storescu %.2f s (%.0f/s), outbox %.2f s (%.0f/s), outbox rate / storescu rate %.2fx\n",
                    r + 1, tStore, count / tStore, tBox, count / tBox, tStore / tBox);
    }
    std::printf("outbox drain rate against storescu (median of %d rounds): %.2fx (goal >= 0.8x)\n", rounds,
                Median(ratios));
    return 0;
}
