// The command-line companion, run as a real process on generated pictures.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <sys/stat.h>

namespace {

struct CliRun {
    int code = -1;
    QByteArray out, err;
};

CliRun Analyze(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(QUORVEL_TEST_ASSETS "/quorvel-analyze"), args);
    CliRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QJsonObject Json(const CliRun& r)
{
    return QJsonDocument::fromJson(r.out).object();
}

class Cli : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

TEST_F(Cli, CalibrateMeasureAndQualityOnGeneratedPictures)
{
    ASSERT_EQ(Analyze({"generate", "micrometer", Path("mic.jpg"), "--spacing-um", "10", "--um-per-px", "1.2,1.23",
                       "--rotate", "8", "--blur", "1.5", "--noise", "6", "--jpeg", "60"})
                  .code,
              0);
    const CliRun cal = Analyze({"calibrate", "--spacing-um", "10", Path("mic.jpg")});
    ASSERT_EQ(cal.code, 0) << cal.err.constData();
    const QJsonObject c = Json(cal);
    ASSERT_EQ(c.keys(), (QStringList{"um_per_px_x", "um_per_px_y"}));
    EXPECT_NEAR(c["um_per_px_x"].toDouble(), 1.2, 1.2 * 0.005);
    EXPECT_NEAR(c["um_per_px_y"].toDouble(), 1.23, 1.23 * 0.005);

    const CliRun gen = Analyze({"generate", "loop", Path("loop.png"), "--width-um", "30", "--um-per-px", "1.5", "--blur",
                             "1", "--noise", "4"});
    ASSERT_EQ(gen.code, 0);
    const QJsonObject truth = Json(gen);
    const QString width = QString("%1,%2,1,0.1").arg(truth["limb_x"].toDouble() - 5).arg(truth["limb_y"].toDouble());
    const CliRun m = Analyze({"measure", "--um-per-px", "1.5", "--width", width, Path("loop.png")});
    ASSERT_EQ(m.code, 0) << m.err.constData();
    ASSERT_EQ(Json(m).keys(), QStringList{"width_um"});
    EXPECT_NEAR(Json(m)["width_um"].toDouble(), 30, 1.5);

    const CliRun q = Analyze({"quality", Path("loop.png")});
    ASSERT_EQ(q.code, 0);
    const QJsonObject qo = Json(q);
    EXPECT_EQ(qo.keys(), (QStringList{"dark", "focus", "saturated"}));
    EXPECT_GT(qo["focus"].toDouble(), 0);
    EXPECT_GE(qo["saturated"].toDouble(), 0);
    EXPECT_LE(qo["saturated"].toDouble(), 1);
    EXPECT_EQ(qo["dark"].toDouble(), 0);
}

TEST_F(Cli, FailuresAreOneLineAndExitTwo)
{
    QFile junk(Path("junk.bmp"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a picture");
    junk.close();
    ASSERT_EQ(Analyze({"generate", "loop", Path("loop.png")}).code, 0);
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
        {"frobnicate"},
        {},
    };
    for (const QStringList& args : cases) {
        const CliRun r = Analyze(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << args.join(' ').toStdString() << ": " << r.err.constData();
    }
}

}  // namespace
