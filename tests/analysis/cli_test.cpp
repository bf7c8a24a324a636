// The command-line companion, run as a real process on generated pictures.
#include "common/RunProgram.h"
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <sys/stat.h>

namespace {

// Output that is not a JSON object parses to an empty one, and a missing key then reads as 0. That
// is why the tests compare the key list before they trust a number.
QJsonObject Json(const ProgramRun& r)
{
    return QJsonDocument::fromJson(r.out).object();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty
// directory, which is deleted with the fixture. File names can repeat between tests without
// clashing.
class Cli : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

TEST_F(Cli, CalibrateMeasureAndQualityOnGeneratedPictures)
{
    // The two values after --um-per-px are the x and the y scale. They differ on purpose, so a
    // calibration that mixed up the axes or gave one scale for both would miss the 0.5 percent
    // bounds below.
    ASSERT_EQ(Analyze({"generate", "micrometer", Path("mic.jpg"), "--spacing-um", "10", "--um-per-px", "1.2,1.23",
                       "--rotate", "8", "--blur", "1.5", "--noise", "6", "--jpeg", "60"})
                  .code,
              0);
    const ProgramRun cal = Analyze({"calibrate", "--spacing-um", "10", Path("mic.jpg")});
    ASSERT_EQ(cal.code, 0) << cal.err.constData();
    const QJsonObject c = Json(cal);
    // QJsonObject returns its keys sorted, so the expected list must be in alphabetical order.
    // Comparing the whole list also catches a key that was added, not just one that went missing.
    ASSERT_EQ(c.keys(), (QStringList{"um_per_px_x", "um_per_px_y"}));
    EXPECT_NEAR(c["um_per_px_x"].toDouble(), 1.2, 1.2 * 0.005);
    EXPECT_NEAR(c["um_per_px_y"].toDouble(), 1.23, 1.23 * 0.005);

    const ProgramRun gen = Analyze({"generate", "loop", Path("loop.png"), "--width-um", "30", "--um-per-px", "1.5", "--blur",
                             "1", "--noise", "4"});
    ASSERT_EQ(gen.code, 0);
    const QJsonObject truth = Json(gen);
    // The generator reports where the limb is, and the width line is built from that as a point
    // and a direction. 30 um at 1.5 um/px is 20 px, so starting 5 px left of the centre still lies
    // inside the limb.
    const QString width = QString("%1,%2,1,0.1").arg(truth["limb_x"].toDouble() - 5).arg(truth["limb_y"].toDouble());
    const ProgramRun m = Analyze({"measure", "--um-per-px", "1.5", "--width", width, Path("loop.png")});
    ASSERT_EQ(m.code, 0) << m.err.constData();
    ASSERT_EQ(Json(m).keys(), QStringList{"width_um"});
    // 1.5 um is one pixel at this scale.
    EXPECT_NEAR(Json(m)["width_um"].toDouble(), 30, 1.5);

    const ProgramRun q = Analyze({"quality", Path("loop.png")});
    ASSERT_EQ(q.code, 0);
    const QJsonObject qo = Json(q);
    // Sorted order again, not the order in which the tool may write them.
    EXPECT_EQ(qo.keys(), (QStringList{"dark", "focus", "saturated"}));
    EXPECT_GT(qo["focus"].toDouble(), 0);
    EXPECT_GE(qo["saturated"].toDouble(), 0);
    EXPECT_LE(qo["saturated"].toDouble(), 1);
    EXPECT_EQ(qo["dark"].toDouble(), 0);
}

// The whole row and the operator's 1 mm along it, against the generator's truth.
TEST_F(Cli, DensityOfTheRowAndAlongASegment)
{
    // The row is turned by 10 degrees and has a second row and a cuticle band as distractions. The
    // same 10 degrees must be used for the segment further down.
    const ProgramRun gen = Analyze({"generate", "nailfold", Path("fold.png"), "--um-per-px", "1.5", "--rotate", "10",
                                "--cuticle", "1", "--second-row", "1", "--seed", "7"});
    ASSERT_EQ(gen.code, 0) << gen.err.constData();
    const QJsonObject truth = Json(gen);
    const QJsonArray loops = truth["capillaries"].toArray();
    // loops[2] is read below, so a short list has to stop the test here.
    ASSERT_GT(loops.size(), 10);

    const ProgramRun all = Analyze({"density", "--um-per-px", "1.5", Path("fold.png")});
    ASSERT_EQ(all.code, 0) << all.err.constData();
    const QJsonObject d = Json(all);
    EXPECT_EQ(d.keys(), (QStringList{"capillaries", "density_per_mm", "row_mm"}));
    EXPECT_NEAR(d["row_mm"].toDouble(), truth["row_mm"].toDouble(), 0.02);
    EXPECT_NEAR(d["density_per_mm"].toDouble(), truth["density_per_mm"].toDouble(), 0.6);
    const QJsonArray caps = d["capillaries"].toArray();
    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(caps.isEmpty());
    for (const QJsonValue& c : caps) {
        const QJsonObject o = c.toObject();
        EXPECT_EQ(o.keys(), (QStringList{"apex_um", "class", "x", "y"}));
        EXPECT_TRUE(QStringList({"normal", "dilated", "giant"}).contains(o["class"].toString()));
    }

    // 1 mm along the row, from the third apex on
    const double a = 10 * M_PI / 180, len = 1000 / 1.5;
    const QJsonObject first = loops[2].toObject();
    // The segment begins 20 px before the third apex, measured along the row, so that this apex
    // lies clearly inside and not on the end point, where rounding could decide.
    const double x0 = first["x"].toDouble() - 20 * std::cos(a), y0 = first["y"].toDouble() - 20 * std::sin(a);
    const double x1 = x0 + len * std::cos(a), y1 = y0 + len * std::sin(a);
    int inside = 0;
    for (const QJsonValue& v : loops) {
        // Projects the apex onto the row's direction: t is its distance in pixels along the
        // segment from the start, and any offset across the row drops out. The third apex gets t =
        // 20; an apex counts when t lies between 0 and 666.7.
        const double t = (v.toObject()["x"].toDouble() - x0) * std::cos(a) + (v.toObject()["y"].toDouble() - y0) * std::sin(a);
        inside += t >= 0 && t <= len;
    }
    const ProgramRun seg = Analyze({"density", "--um-per-px", "1.5", "--segment",
                                QString("%1,%2,%3,%4").arg(x0).arg(y0).arg(x1).arg(y1), Path("fold.png")});
    ASSERT_EQ(seg.code, 0) << seg.err.constData();
    const QJsonObject s = Json(seg);
    EXPECT_NEAR(s["row_mm"].toDouble(), 1.0, 1e-3);
    // On a segment of exactly 1 mm the density per mm equals the number of loops, so it can be
    // compared with the count directly. One loop of slack is left, as an apex near either end may
    // fall on the other side.
    EXPECT_NEAR(s["density_per_mm"].toDouble(), inside, 1.0);
    // The listed capillaries must be the ones behind the density: 9 per mm over 1 mm has to list
    // 9.
    EXPECT_EQ(s["capillaries"].toArray().size(), qRound(s["density_per_mm"].toDouble() * s["row_mm"].toDouble()));
}

TEST_F(Cli, FailuresAreOneLineAndExitTwo)
{
    QFile junk(Path("junk.bmp"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a picture");
    // Closing flushes the bytes, so the separate process sees the whole file.
    junk.close();
    // This picture is valid, so the cases that use it fail because of their arguments or because
    // it holds no scale, not because it cannot be read.
    ASSERT_EQ(Analyze({"generate", "loop", Path("loop.png")}).code, 0);
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A tool that simply opened the path would hang.
    ASSERT_EQ(mkfifo(Path("pipe").toLocal8Bit().constData(), 0600), 0);
    const QList<QStringList> cases = {
        {"quality", Path("junk.bmp")},
        {"quality", Path("missing.png")},
        {"quality", dir.path()},
        {"quality", Path("pipe")},   // must not wait on the pipe
        {"calibrate", "--spacing-um", "10", Path("junk.bmp")},
        {"calibrate", "--spacing-um", "10", Path("loop.png")},   // no scale in it
        {"calibrate", "--spacing-um", "-3", Path("loop.png")},
        {"measure", "--um-per-px", "0", "--width", "1,1,1,0", Path("loop.png")},
        {"measure", "--um-per-px", "1.5", "--width", "1,1,1", Path("loop.png")},
        {"measure", "--um-per-px", "1.5", "--width", "-40,1,1,0", Path("loop.png")},
        {"density", "--um-per-px", "1.5", Path("junk.bmp")},
        {"density", "--um-per-px", "1.5", Path("missing.png")},
        {"density", "--um-per-px", "0", Path("loop.png")},
        {"density", "--um-per-px", "1.5", "--segment", "10,10,10,10", Path("loop.png")},
        {"density", "--um-per-px", "1.5", "--segment", "1,2,3", Path("loop.png")},
        {"frobnicate"},
        {},
    };
    for (const QStringList& args : cases) {
        const ProgramRun r = Analyze(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        // Standard output must stay empty on failure, so that a script reading it cannot take part
        // of a result for a whole one.
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << args.join(' ').toStdString() << ": " << r.err.constData();
    }
}

}  // namespace

namespace {
// The manual page's text with roff's escaped hyphens plain.
QString ManualPage()
{
    QFile f(QStringLiteral(QUORVEL_TEST_SOURCE "/packaging/quorvel-analyze.1"));
    // The page writes an option as \-\-rotate, which a search for --rotate would miss, so the
    // escapes are replaced first. A page that cannot be opened gives an empty string, which the
    // caller has to check.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"))
                                       : QString();
}
}

TEST_F(Cli, HelpListsEveryOptionAsTheManualPageDoesAndTheToolTakesThem)
{
    // Help that was asked for is a success: exit code 0, text on standard output and nothing on
    // standard error.
    for (const char* flag : {"--help", "-h"}) {
        const ProgramRun help = Analyze({flag});
        EXPECT_EQ(help.code, 0) << flag;
        EXPECT_TRUE(help.err.isEmpty()) << flag;
        EXPECT_TRUE(help.out.startsWith("Usage: quorvel-analyze")) << flag;
    }
    const QString help = QString::fromUtf8(Analyze({"--help"}).out);
    const QString manual = ManualPage();
    // Stops here with one clear failure; otherwise every option below would be reported as absent
    // from the page.
    ASSERT_FALSE(manual.isEmpty());
    // each option with a value the command accepts
    struct Option { const char* command; const char* option; const char* value; } options[] = {
        {"micrometer", "--spacing-um", "12"}, {"micrometer", "--um-per-px", "1.2,1.3"},
        {"micrometer", "--rotate", "5"},      {"micrometer", "--jpeg", "70"},
        {"micrometer", "--blur", "1"},        {"loop", "--width-um", "25"},
        {"loop", "--noise", "3"},             {"loop", "--seed", "4"},
        {"nailfold", "--density", "8"},       {"nailfold", "--dilated", "0.2"},
        {"nailfold", "--giant", "0.1"},       {"nailfold", "--gaps", "1"},
        {"nailfold", "--second-row", "1"},    {"nailfold", "--cuticle", "1"},
        {"nailfold", "--haemorrhages", "1"},  {"nailfold", "--oil", "2"},
        {"nailfold", "--contrast", "0.8"},    {"nailfold", "--uneven", "0.3"},
    };
    // Ties three things together: the help text, the manual page and what the tool accepts. Each
    // option is run alone with the rest at their defaults, and only the exit code is checked, not
    // the effect on the picture. A new generator option needs a row in the table to be covered.
    for (const Option& o : options) {
        SCOPED_TRACE(o.option);
        EXPECT_TRUE(help.contains(QLatin1String(o.option)));
        EXPECT_TRUE(manual.contains(QLatin1String(o.option)));
        const ProgramRun r = Analyze({"generate", o.command, Path("g.png"), o.option, o.value});
        EXPECT_EQ(r.code, 0) << r.err.constData();
    }
    // These words are only looked up in both texts; they are not run here.
    for (const char* word : {"calibrate", "measure", "quality", "density", "--segment", "generate", "nailfold", "record",
                             "--width", "--register",
                             "--customer", "--version"}) {
        EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
        EXPECT_TRUE(manual.contains(QLatin1String(word))) << word;
    }
    const ProgramRun version = Analyze({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith("quorvel-analyze ")) << version.out.constData();
    // and what it does not know is still an error
    const ProgramRun wrong = Analyze({"generate", "loop", Path("g.png"), "--colour", "red"});
    // The message must name the offending option, not just report a failure.
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains("unknown option --colour"));
}

TEST_F(Cli, PicturesAreReadInEveryFormatItWrites)
{
    // Only the ending of the file name differs between the runs, so a failure points to one
    // format. The same 0.5 percent bound applies to all three, so JPEG losses must not shift the
    // scale either.
    for (const char* name : {"mic.jpg", "mic.png", "mic.bmp"}) {
        ASSERT_EQ(Analyze({"generate", "micrometer", Path(name), "--spacing-um", "10", "--um-per-px", "1.25"}).code, 0)
            << name;
        const ProgramRun cal = Analyze({"calibrate", "--spacing-um", "10", Path(name)});
        ASSERT_EQ(cal.code, 0) << name << cal.err.constData();
        EXPECT_NEAR(Json(cal)["um_per_px_x"].toDouble(), 1.25, 1.25 * 0.005) << name;
    }
}
