// Save in the report window (one-shot office, then a kept-running one)
// against the floor: one bare "soffice --convert-to doc" of the same
// document, with the same profile, timed in the same run, alternating.
#include "app/QuorvelApp.h"
#include "app/StartPageDlg.h"
#include "report/OfficeConverter.h"
#include "report/ReportDlg.h"
#include "report/ReportDocument.h"
#include "tools/common/StallMeter.h"
#include "widgets/ImgButton.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the vector by value, so sorting leaves the caller's samples in run order. With an even
// count it gives the upper of the two middle values: 10, 20, 30, 40 gives 30.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// WriteOnly truncates the file, so a second call replaces the earlier settings instead of adding
// to them.
void WriteIni(const QString& home, const QString& profile, bool warm)
{
    QFile f(home + "/Device.ini");
    f.open(QIODevice::WriteOnly);
    f.write("[report]\nOfficeProfile=" + profile.toUtf8() + "\nKeepOfficeRunning=" + (warm ? "1" : "0") + "\n");
}

// One bare conversion, waited for.
double BareMs(const COfficeConverter& c, const QString& fodt, const QString& out)
{
    // An earlier round's .doc has to go first, or the check for the output file would pass on a
    // stale one. This happens before the timer starts.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(FindProgram("soffice"), c.ConvertArgs(fodt, "doc", out));
    p.waitForFinished(300000);
    // Read before the output check, so the figure covers finding the program, starting it and
    // waiting for its exit, but not the file lookup.
    const double ms = t.nsecsElapsed() / 1e6;
    if (!QFileInfo(out + "/" + QFileInfo(fodt).completeBaseName() + ".doc").isFile())
        std::fprintf(stderr, "bare conversion made nothing\n");
    return ms;
}

struct SaveTimes {
    double docMs = 0, allMs = 0, stallMs = 0;
    bool ok = false;
};

// Presses Save and turns a local event loop until exportFinished. docMs is taken when the dialog
// asks to open the document, allMs when the export ends. There is no timeout here: the call
// returns only once the dialog emits the signal.
SaveTimes SaveOnce(CReportDlg& d)
{
    SaveTimes r;
    QElapsedTimer t;
    StallMeter stall;
    QEventLoop loop;
    // The handler refers to this call's r and t, so it is good for this save only; each call
    // installs its own before clicking.
    d.m_openDocument = [&](const QString&) { r.docMs = t.nsecsElapsed() / 1e6; };
    d.m_showMessage = [](const QString& m) { std::fprintf(stderr, "message: %s\n", qPrintable(m)); };
    auto c = QObject::connect(&d, &CReportDlg::exportFinished, &loop, [&](bool ok) {
        r.ok = ok;
        r.allMs = t.nsecsElapsed() / 1e6;
        loop.quit();
    });
    stall.Start();
    t.start();
    // exportFinished has to arrive after exec() has begun, since a quit() on a loop that is not
    // yet running has no effect.
    d.m_btnSave->click();
    loop.exec();
    r.stallMs = stall.StopMs();
    // The kept-running rounds reuse one dialog, so a connection left behind would reach into
    // locals of a finished call.
    QObject::disconnect(c);
    return r;
}

} // namespace

// Order matters: the ini is written before the dialogs and the converter that go with it are made,
// first for one-shot and later for kept-running. The floor comes from the one-shot rounds and
// divides the kept-running figures too.
int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform plugin while being constructed. A
    // platform set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and is raised to 1, so the sample vectors are
    // never empty when max_element is dereferenced.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (FindProgram("soffice").isEmpty()) {
        std::fprintf(stderr, "soffice not found\n");
        return 1;
    }
    QTemporaryDir home, profile;
    qputenv("QUORVEL_HOME", home.path().toUtf8());
    CQuorvelApp::ResetProgramFolderForTests();
    CStartPageDlg page;
    theApp().m_strLanguageFile = QCoreApplication::applicationDirPath() + "/Language/English.ini";
    const QString folder = home.path() + "/Guests-Image/Guest";
    QDir().mkpath(folder);

    // A camera-sized snapshot and a filled-in form.
    QImage img(1280, 720, QImage::Format_RGB888);
    // The mask keeps each channel within 0 to 255: x = 100, y = 50 gives 750 & 255 = 238, 100 ^ 50
    // = 86 and 150.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, QColor((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255));
    const QString picture = folder + "/20240101120000.bmp";
    img.save(picture, "BMP");
    // The callbacks refer to main's picture and folder, which outlive every dialog filled here.
    // The fields are found by object name, and the result is used without a null check, so these
    // names must match the dialog's.
    auto fill = [&](CReportDlg& d) {
        d.m_fnPicturePath = [&] { return picture; };
        d.m_fnImageFolder = [&] { return folder; };
        d.findChild<QLineEdit*>("1065")->setText("Tortuous capillary loops");
        d.findChild<QPlainTextEdit*>("1066")->setPlainText(QString("Slow flow in the nail fold. ").repeated(40));
        d.findChild<QPlainTextEdit*>("1067")->setPlainText(QString("Check again in four weeks. ").repeated(40));
        d.findChild<QLineEdit*>("1068")->setText("Clinic");
    };

    WriteIni(home.path(), profile.path(), false);
    CReportDlg probe;
    fill(probe);
    const QString fodt = home.path() + "/floor/20240101-120000.fodt";
    QDir().mkpath(home.path() + "/floor");
    {
        // The inner scope closes the file, flushing it to disk before soffice is asked to read it.
        QFile f(fodt);
        f.open(QIODevice::WriteOnly);
        f.write(BuildReportFodt(probe.Content(), img));
    }
    {
        std::vector<double> build;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            const QImage decoded(picture);
            const QByteArray doc = BuildReportFodt(probe.Content(), decoded);
            build.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("document build (decode + .fodt)         %8.1f ms   (on a worker thread)\n", Median(build));
    }
    COfficeConverter conv(ReadOfficeSettings());
    // The profile is made once, outside every measurement.
    BareMs(conv, fodt, home.path() + "/floor/out");

    std::vector<double> bare, doc, all, stall;
    // Each round pairs a bare conversion with a save from a new dialog, so a slow spell on the
    // machine tends to touch both.
    for (int i = 0; i < runs; ++i) {
        bare.push_back(BareMs(conv, fodt, home.path() + "/floor/out"));
        CReportDlg d;
        fill(d);
        const SaveTimes s = SaveOnce(d);
        if (!s.ok)
            return 1;
        doc.push_back(s.docMs);
        all.push_back(s.allMs);
        stall.push_back(s.stallMs);
    }
    const double floorMs = Median(bare);
    std::printf("bare soffice --convert-to doc (floor)   %8.0f ms\n", floorMs);
    // A ratio of 1.25 means 2500 ms for a save against a 2000 ms floor.
    std::printf("Save, one-shot: .doc on disk            %8.0f ms   ratio %.2f\n", Median(doc), Median(doc) / floorMs);
    std::printf("Save, one-shot: .doc and .pdf           %8.0f ms   ratio %.2f\n", Median(all), Median(all) / floorMs);
    std::printf("Save, one-shot: longest UI stall        %8.1f ms   (worst of %d: %.1f ms)\n", Median(stall), runs,
                *std::max_element(stall.begin(), stall.end()));

    // The same with an office kept running beside the window.
    WriteIni(home.path(), profile.path(), true);
    std::vector<double> wdoc, wall, wstall, wbare;
    {
        CReportDlg d;
        fill(d);
        QElapsedTimer t;
        t.start();
        // Ends when the office is ready, when it is no longer running, or after 120 s. Events are
        // processed meanwhile, so the dialog stays live during the wait.
        while (!d.Converter()->WarmReady() && d.Converter()->WarmRunning() && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("kept-running office ready after          %8.0f ms\n", t.nsecsElapsed() / 1e6);
        for (int i = 0; i < runs; ++i) {
            const SaveTimes s = SaveOnce(d);
            if (!s.ok)
                return 1;
            wdoc.push_back(s.docMs);
            wall.push_back(s.allMs);
            wstall.push_back(s.stallMs);
            // Waiting a full second puts the next save in a later clock second. It runs after the
            // figures are stored, so it adds to none of them.
            QElapsedTimer gap;   // a new time-stamped name
            gap.start();
            while (gap.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    std::printf("Save, kept running: .doc on disk        %8.0f ms   ratio %.2f\n", Median(wdoc), Median(wdoc) / floorMs);
    std::printf("Save, kept running: .doc and .pdf       %8.0f ms   ratio %.2f\n", Median(wall), Median(wall) / floorMs);
    std::printf("Save, kept running: longest UI stall    %8.1f ms   (worst of %d: %.1f ms)\n", Median(wstall), runs,
                *std::max_element(wstall.begin(), wstall.end()));
    return 0;
}
