// Clip playback in the compare window's right pane through the real player:
// slowed, painted from the player's own buffers, stopped at its end, and
// clips the player cannot read.
#include "common/Controls.h"
#include "common/Wait.h"
#include "compare/compare_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <vlc/vlc.h>

namespace {

// A motion-JPEG AVI like the recordings, made by ffmpeg (not by our encoder).
bool MakeClip(const QString& path, double seconds, int fps = 25, const char* size = "320x240")
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc=size=%1:rate=%2").arg(size).arg(fps), "-t",
                       QString::number(seconds), "-c:v", "mjpeg", "-q:v", "5", "-f", "avi", path});
    return p.waitForFinished(60000) && p.exitCode() == 0 && QFile(path).size() > 1000;
}

struct ClipFixture : CompareFixture {
    ClipFixture() : CompareFixture(1) {}
    void Choose(const QString& path)
    {
        dlg->m_chooseFile = [path](const QString&, const QString&) { return path; };
        dlg->OnStnDblclkClip();
    }
};

TEST(ClipPlayback, PlaysSlowedIntoThePaneAndStopsAtItsEnd)
{
    ClipFixture fx;
    // a non-ASCII folder and name, as a customer's name gives them
    const QString dir = fx.host.videoFolder + QStringLiteral("/Zoë 张伟");
    QDir().mkpath(dir);
    const QString clip = dir + QStringLiteral("/片段-1405.avi");
    ASSERT_TRUE(MakeClip(clip, 1.0));
    CComPareDLg* d = fx.dlg;

    QString folder, filter;
    d->m_chooseFile = [&](const QString& f, const QString& fl) {
        folder = f;
        filter = fl;
        return clip;
    };
    QElapsedTimer wall;
    wall.start();
    d->OnStnDblclkClip();
    EXPECT_EQ(folder, fx.host.videoFolder);
    EXPECT_EQ(filter, QStringLiteral("AVI file(*.avi)"));
    for (int id : {1099, 1101, 1100})
        EXPECT_FALSE(ControlOf(d, id)->isHidden()) << id;
    ASSERT_TRUE(d->HasPlayer());
    EXPECT_TRUE(d->IsClipTimerActive());
    EXPECT_EQ(d->findChild<QTimer*>("timer100")->interval(), 100);

    // pictures reach the pane at its own size and are painted
    ASSERT_TRUE(WaitFor([&] { return d->ClipPane()->PaintedFrames() >= 3; }, 20000));
    EXPECT_EQ(d->Surface().Size(), QSize(644, 493));
    const QImage pane = d->ClipPane()->grab().toImage();
    int coloured = 0;   // the test picture's colour bars, not the background
    for (int x = 10; x < 644; x += 40) {
        const QRgb c = pane.pixel(x, 100);
        coloured += qAbs(qRed(c) - qBlue(c)) > 100 || qAbs(qGreen(c) - qBlue(c)) > 100;
    }
    EXPECT_GE(coloured, 4);

    // it ends by itself: the timer stops and releases the player
    ASSERT_TRUE(WaitFor([&] { return !d->HasPlayer(); }, 60000));
    // 1 s of clip at a third of its speed lasts about 3 s
    EXPECT_GT(wall.elapsed(), 2000);
    EXPECT_FALSE(d->IsClipTimerActive());
    EXPECT_EQ(d->m_bNewMedia, 1);
    EXPECT_FALSE(d->Surface().HasPicture());

    // Play starts it again from the beginning
    const quint64 shown = d->Surface().DisplayedCount();
    d->OnBnClickedClipPlay();
    ASSERT_TRUE(d->HasPlayer());
    ASSERT_TRUE(WaitFor([&] { return d->Surface().DisplayedCount() > shown + 2; }, 20000));
    d->OnBnClickedClipStop();
    EXPECT_FALSE(d->HasPlayer());
    EXPECT_FALSE(d->IsClipTimerActive());
}

TEST(ClipPlayback, StoppedWithinATimerPeriodOfItsEnd)
{
    ClipFixture fx;
    const QString clip = fx.host.videoFolder + "/short.avi";
    ASSERT_TRUE(MakeClip(clip, 0.3));
    CComPareDLg* d = fx.dlg;
    fx.Choose(clip);
    ASSERT_TRUE(d->HasPlayer());
    // watch the player's state at a finer step than the timer's
    QElapsedTimer sinceEnded;
    bool ended = false;
    ASSERT_TRUE(WaitFor([&] {
        if (!ended && d->PlayerState() == libvlc_Ended) {
            ended = true;
            sinceEnded.start();
        }
        return !d->HasPlayer();
    }, 60000));
    ASSERT_TRUE(ended);
    // one timer period, with room for a busy machine
    EXPECT_LT(sinceEnded.elapsed(), 1000);
}

TEST(ClipPlayback, PauseTogglesAndPlayWhilePlayingChangesNothing)
{
    ClipFixture fx;
    const QString clip = fx.host.videoFolder + "/long.avi";
    ASSERT_TRUE(MakeClip(clip, 4.0));
    CComPareDLg* d = fx.dlg;
    fx.Choose(clip);
    ASSERT_TRUE(WaitFor([&] { return d->PlayerState() == libvlc_Playing; }, 20000));
    d->OnBnClickedClipPause();
    ASSERT_TRUE(WaitFor([&] { return d->PlayerState() == libvlc_Paused; }, 20000));
    // paused: the picture stands still (the player may show it again)
    QTest::qWait(300);
    const QImage still = d->ClipPane()->grab().toImage();
    QTest::qWait(500);
    EXPECT_EQ(d->ClipPane()->grab().toImage(), still);
    const quint64 shown = d->Surface().DisplayedCount();
    d->OnBnClickedClipPause();   // the second press resumes
    ASSERT_TRUE(WaitFor([&] { return d->PlayerState() == libvlc_Playing; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return d->ClipPane()->grab().toImage() != still; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return d->Surface().DisplayedCount() > shown + 2; }, 20000));

    d->OnBnClickedClipPlay();    // while playing: the same player goes on
    EXPECT_TRUE(d->HasPlayer());
    EXPECT_EQ(d->m_bNewMedia, 0);
    EXPECT_TRUE(d->IsClipTimerActive());

    // a clip chosen while one plays replaces it at once
    const QString other = fx.host.videoFolder + "/other.avi";
    ASSERT_TRUE(MakeClip(other, 0.5));
    fx.Choose(other);
    EXPECT_EQ(d->m_strClipPath, other);
    EXPECT_EQ(d->m_bNewMedia, 0);
    ASSERT_TRUE(WaitFor([&] { return !d->HasPlayer(); }, 60000));   // the short one ended
}

TEST(ClipPlayback, ClipsThePlayerCannotReadPlayNothingAndHangNothing)
{
    ClipFixture fx;
    const QString dir = fx.host.videoFolder + "/";
    struct Bad {
        const char* name;
        QByteArray bytes;
    };
    QByteArray garbage(200000, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) ^ (i >> 3));
    const Bad cases[] = {
        {"empty", QByteArray()},
        {"garbage", garbage},
        {"RIFF header only", QByteArray("RIFF\x10\0\0\0AVI LIST", 16)},
    };
    CComPareDLg* d = fx.dlg;
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + c.name + ".avi";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        fx.Choose(path);
        // the player gives up by itself, or keeps trying until Stop: either
        // way nothing is shown and Stop works
        WaitFor([&] { return !d->HasPlayer(); }, 3000);
        EXPECT_EQ(d->Surface().DisplayedCount(), 0u);
        d->OnBnClickedClipStop();
        EXPECT_FALSE(d->HasPlayer());
        EXPECT_FALSE(d->IsClipTimerActive());
    }
    // and the window goes with such a clip loaded
    fx.Choose(dir + "garbage.avi");
    delete fx.dlg;
    fx.dlg = nullptr;
}

TEST(ClipPlayback, FileDeletedBeforePlayAndStopPlayReload)
{
    ClipFixture fx;
    const QString clip = fx.host.videoFolder + "/gone.avi";
    ASSERT_TRUE(MakeClip(clip, 2.0));
    CComPareDLg* d = fx.dlg;
    fx.Choose(clip);
    ASSERT_TRUE(WaitFor([&] { return d->Surface().DisplayedCount() > 0; }, 20000));
    d->OnBnClickedClipStop();
    EXPECT_FALSE(d->HasPlayer());
    EXPECT_EQ(d->m_bNewMedia, 1);
    // Play after Stop loads the clip again
    d->OnBnClickedClipPlay();
    EXPECT_TRUE(d->HasPlayer());
    d->OnBnClickedClipStop();

    ASSERT_TRUE(QFile::remove(clip));
    d->OnBnClickedClipPlay();
    EXPECT_FALSE(d->HasPlayer());
    EXPECT_FALSE(d->IsClipTimerActive());
    d->OnBnClickedClipStop();   // nothing to stop
    d->OnBnClickedClipPause();
    // Play without a chosen clip does nothing either
    CComPareDLg fresh(1, &fx.host, &fx.main);
    fresh.OnInitDialog();
    fresh.OnBnClickedClipPlay();
    EXPECT_FALSE(fresh.HasPlayer());
}

TEST(ClipPlayback, WindowDestroyedWhileAClipPlays)
{
    ClipFixture fx;
    const QString clip = fx.host.videoFolder + "/busy.avi";
    ASSERT_TRUE(MakeClip(clip, 3.0, 25, "1280x720"));
    fx.Choose(clip);
    ASSERT_TRUE(WaitFor([&] { return fx.dlg->Surface().DisplayedCount() > 2; }, 20000));
    delete fx.dlg;   // the player is stopped and released before its buffers go
    fx.dlg = nullptr;
    QTest::qWait(100);   // queued repaints of the gone pane are dropped
}

}  // namespace
