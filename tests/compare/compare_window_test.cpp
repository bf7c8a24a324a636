// The compare window: layout and texts, choosing a picture (and pictures
// that must not load), the pen, the keys, and the snapshot of what it shows.
#include "common/Controls.h"
#include "compare/BmpFile.h"
#include "compare/compare_fixture.h"
#include "widgets/GdipButton.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

// A real 24-bit BMP as the snapshots are written: a blue top half, a
// yellow bottom half.
QString WriteTestBmp(const QString& path, int w = 320, int h = 240)
{
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
    m(cv::Rect(0, h / 2, w, h - h / 2)).setTo(cv::Scalar(0, 255, 255));
    cv::imwrite(path.toStdString(), m);
    return path;
}

QByteArray BmpHeader(qint32 w, qint32 h, quint16 bpp, quint32 fileSize)
{
    QByteArray b(54, '\0');
    uchar* p = reinterpret_cast<uchar*>(b.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(fileSize, p + 2);
    qToLittleEndian<quint32>(54, p + 10);
    qToLittleEndian<quint32>(40, p + 14);
    qToLittleEndian<qint32>(w, p + 18);
    qToLittleEndian<qint32>(h, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(bpp, p + 28);
    return b;
}

QRgb PaneCentre(CComPareDLg* dlg, int id, int dy = 0)
{
    QWidget* pane = ControlOf(dlg, id);
    const QImage img = pane->grab().toImage();
    return img.pixel(img.width() / 2, img.height() / 2 + dy);
}

TEST(CompareWindow, LayoutTextsAndButtonsOfBothModes)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CompareFixture fx(mode);
        CComPareDLg* d = fx.dlg;
        EXPECT_EQ(d->objectName(), QStringLiteral("132"));
        EXPECT_FALSE(d->isWindow());
        EXPECT_EQ(d->geometry(), QRect(288, 113, 1344, 680));
        EXPECT_EQ(ControlOf(d, 1016)->geometry(), QRect(17, 153, 643, 493));
        EXPECT_EQ(ControlOf(d, 1017)->geometry(), QRect(679, 153, 644, 493));
        EXPECT_EQ(ControlOf(d, 1098)->geometry(), QRect(1008, 125, 336, 28));
        EXPECT_EQ(ControlOf(d, 1097)->geometry(), QRect(0, 0, 1344, 146));
        EXPECT_EQ(ControlOf(d, 1099)->geometry(), QRect(679, 656, 24, 24));
        EXPECT_EQ(ControlOf(d, 1101)->geometry(), QRect(709, 656, 24, 24));
        EXPECT_EQ(ControlOf(d, 1100)->geometry(), QRect(739, 656, 24, 24));
        for (int id : {1099, 1101, 1100})
            EXPECT_TRUE(ControlOf(d, id)->isHidden()) << id;
        auto* caption = qobject_cast<QLabel*>(ControlOf(d, 1097));
        auto* hint = qobject_cast<QLabel*>(ControlOf(d, 1098));
        EXPECT_EQ(caption->font().pixelSize(), 44);
        EXPECT_EQ(hint->font().pixelSize(), 20);
        const char* keys[2][2] = {{"IDS_COMPARE_IMAGE", "IDS_DBCLICK_CHOOSE_IMAGE"},
                                  {"IDS_COMPARE_VIDEO", "IDS_DBCLICK_CHOOSE_VIDEO"}};
        EXPECT_FALSE(CQuorvelApp::GetLanguageText(keys[mode][0]).isEmpty());
        EXPECT_EQ(caption->text(), CQuorvelApp::GetLanguageText(keys[mode][0]));
        EXPECT_EQ(hint->text(), "*" + CQuorvelApp::GetLanguageText(keys[mode][1]));
        EXPECT_EQ(d->m_btnPlay->m_strText, QString());
        EXPECT_TRUE(d->m_btnPlay->ImagesReady() || d->m_btnPlay->BuildLooks());
    }
}

TEST(CompareWindow, EnterAndEscapeDoNotCloseIt)
{
    CompareFixture fx(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.main));
    fx.dlg->setFocus();
    for (Qt::Key k : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(fx.dlg, k);
        QTest::keyClick(ControlOf(fx.dlg, 1016), k);
        QTest::keyClick(fx.dlg->m_btnStop, k);
    }
    EXPECT_TRUE(fx.dlg->isVisible());
    EXPECT_EQ(fx.dlg->result(), 0);
}

// The shape of a loop is what is compared: a picture keeps its aspect
// ratio, centred in the pane, black beside it.
TEST(CompareWindow, ChosenPictureKeepsItsAspectCentredInTheRightPane)
{
    struct Case {
        int w, h;
    } cases[] = {{320, 240}, {1280, 720}, {480, 640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        CompareFixture fx(0);
        const QString bmp = WriteTestBmp(fx.host.imageFolder + "/20240503142205.bmp", c.w, c.h);
        {   // a round mark in the middle: it must stay round
            cv::Mat m = cv::imread(bmp.toStdString());
            cv::circle(m, cv::Point(c.w / 2, c.h / 2), std::min(c.w, c.h) / 4, cv::Scalar(255, 255, 255), -1);
            cv::imwrite(bmp.toStdString(), m);
        }
        QString askedFolder, askedFilter;
        fx.dlg->m_chooseFile = [&](const QString& folder, const QString& filter) {
            askedFolder = folder;
            askedFilter = filter;
            return bmp;
        };
        QTest::mouseDClick(ControlOf(fx.dlg, 1017), Qt::LeftButton);
        EXPECT_EQ(askedFolder, fx.host.imageFolder);
        EXPECT_EQ(askedFilter, QStringLiteral("BMP file(*.bmp)"));
        EXPECT_EQ(fx.dlg->m_strPicturePath, bmp);
        const QImage pane = ControlOf(fx.dlg, 1017)->grab().toImage();
        ASSERT_EQ(pane.size(), QSize(644, 493));
        // where the picture is: the blue and yellow halves; beside it black
        int left = pane.width(), right = -1, top = pane.height(), bottom = -1;
        for (int y = 0; y < pane.height(); ++y)
            for (int x = 0; x < pane.width(); ++x)
                if ((pane.pixel(x, y) & 0xFFFFFF) != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        const int w = right - left + 1, h = bottom - top + 1;
        EXPECT_NEAR(double(w) / h, double(c.w) / c.h, 0.01);
        EXPECT_TRUE(w == 644 || h == 493) << w << "x" << h;   // as large as fits
        EXPECT_LE(std::abs(left - (643 - right)), 1);          // centred
        EXPECT_LE(std::abs(top - (492 - bottom)), 1);
        EXPECT_EQ(pane.pixel(left + 2, top + 2), qRgb(0, 0, 255));
        EXPECT_EQ(pane.pixel(right - 2, bottom - 2), qRgb(255, 255, 0));
        // the round mark is as wide as it is high
        int markW = 0, markH = 0;
        for (int x = left; x <= right; ++x)
            markW += pane.pixel(x, (top + bottom) / 2) == qRgb(255, 255, 255);
        for (int y = top; y <= bottom; ++y)
            markH += pane.pixel((left + right) / 2, y) == qRgb(255, 255, 255);
        EXPECT_NEAR(double(markW) / markH, 1.0, 0.03);
        if (c.w == 1280 && !qEnvironmentVariableIsEmpty("QUORVEL_SHOT_DIR"))
            fx.dlg->grab().save(qEnvironmentVariable("QUORVEL_SHOT_DIR") + "/compare-picture-16x9.png");

        // Cancel changes nothing
        fx.dlg->m_chooseFile = [](const QString&, const QString&) { return QString(); };
        fx.dlg->OnStnDblclkClip();
        EXPECT_EQ(fx.dlg->m_strPicturePath, bmp);
        EXPECT_EQ(ControlOf(fx.dlg, 1017)->grab().toImage().pixel(left + 2, top + 2), qRgb(0, 0, 255));
    }
}

TEST(CompareWindow, PicturesThatDoNotLoadLeaveThePaneEmpty)
{
    CompareFixture fx(0);
    const QString dir = fx.host.imageFolder + "/";
    const QByteArray good = [&] {
        QFile f(WriteTestBmp(dir + "good.bmp", 64, 48));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    struct Bad {
        const char* name;
        QByteArray bytes;
    };
    const Bad cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"header only", good.left(54)},
        {"not a BMP", QByteArray("GIF89a this is no bitmap at all, just some text")},
        {"empty", QByteArray()},
        // announces 60000 x 60000 at 24 bits (about 10 GB) in a file of 54 bytes
        {"60000 x 60000", BmpHeader(60000, 60000, 24, 54)},
        {"60000 x 60000, file claims the size", BmpHeader(60000, -60000, 32, 0xFFFFFFFF)},
        {"zero width", BmpHeader(0, 10, 24, 54)},
        {"odd bits per pixel", BmpHeader(10, 10, 7, 54) + QByteArray(400, '\0')},
    };
    const QString goodPath = dir + "good.bmp";
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // a good picture first: a bad one must not leave it behind either
        fx.dlg->m_chooseFile = [&](const QString&, const QString&) { return goodPath; };
        fx.dlg->OnStnDblclkClip();
        ASSERT_EQ(fx.dlg->m_strPicturePath, goodPath);
        const QString bad = WriteFile(dir + "bad.bmp", c.bytes);
        QString why;
        EXPECT_TRUE(LoadBmpFile(bad, &why).isNull());
        EXPECT_FALSE(why.isEmpty());
        fx.dlg->m_chooseFile = [&](const QString&, const QString&) { return bad; };
        fx.dlg->OnStnDblclkClip();
        EXPECT_TRUE(fx.dlg->m_strPicturePath.isEmpty());
        EXPECT_TRUE(fx.dlg->m_bitmap.isNull());
        EXPECT_NE(PaneCentre(fx.dlg, 1017, -100), qRgb(0, 0, 255));
    }
    // a folder or a missing file is no picture either
    for (const QString& p : {dir, dir + "missing.bmp"}) {
        fx.dlg->m_chooseFile = [&](const QString&, const QString&) { return p; };
        fx.dlg->OnStnDblclkClip();
        EXPECT_TRUE(fx.dlg->m_strPicturePath.isEmpty());
    }
}

TEST(CompareWindow, PenDrawsRedStrokesOverTheLivePaneUpTo128)
{
    CompareFixture fx(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.main));
    CComPareDLg* d = fx.dlg;
    d->LivePane()->Post(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40)));
    QWidget* left = ControlOf(d, 1016);
    const QPoint o = left->pos();
    // pen off: nothing is drawn
    QTest::mousePress(d, Qt::LeftButton, {}, o + QPoint(10, 10));
    QTest::mouseMove(d, o + QPoint(50, 10));
    QTest::mouseRelease(d, Qt::LeftButton, {}, o + QPoint(50, 10));
    EXPECT_EQ(d->m_strokes.Count(), 0);

    QTest::mouseMove(d, o + QPoint(60, 60));
    EXPECT_EQ(d->cursor().shape(), Qt::ArrowCursor);
    d->m_bPen = 1;
    // the pen cursor over the left pane only
    QTest::mouseMove(d, o + QPoint(61, 60));
    EXPECT_EQ(d->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(d->cursor().hotSpot(), QPoint(2, 29));
    QTest::mouseMove(d, ControlOf(d, 1017)->geometry().topLeft() - QPoint(5, 0));
    EXPECT_EQ(d->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(d, Qt::LeftButton, {}, o + QPoint(100, 100));
    for (int x = 100; x <= 300; x += 20)
        QTest::mouseMove(d, o + QPoint(x, 100));
    QTest::mouseRelease(d, Qt::LeftButton, {}, o + QPoint(300, 100));
    ASSERT_EQ(d->m_strokes.Count(), 1);
    EXPECT_EQ(d->m_strokes.Stroke(0).front(), QPoint(100, 100));   // pane coordinates
    EXPECT_EQ(d->m_strokes.Stroke(0).back(), QPoint(300, 100));
    // a press outside the left pane starts nothing
    QTest::mousePress(d, Qt::LeftButton, {}, ControlOf(d, 1017)->geometry().center());
    QTest::mouseRelease(d, Qt::LeftButton, {}, ControlOf(d, 1017)->geometry().center());
    EXPECT_EQ(d->m_strokes.Count(), 1);

    // red, 2 px wide, over the picture
    QImage img = left->grab().toImage();
    EXPECT_EQ(img.pixel(200, 100), qRgb(255, 0, 0));
    int red = 0;
    for (int y = 95; y <= 105; ++y)
        red += img.pixel(200, y) == qRgb(255, 0, 0);
    EXPECT_EQ(red, 2);
    EXPECT_EQ(img.pixel(200, 120), qRgb(40, 40, 40));

    // 128 strokes at most: the 129th press starts none
    for (int i = 1; i < 128; ++i) {
        ASSERT_TRUE(d->m_strokes.StartStroke(QPoint(i, 200)));
        d->m_strokes.AddPoint(QPoint(i, 210));
    }
    EXPECT_EQ(d->m_strokes.Count(), 128);
    QTest::mousePress(d, Qt::LeftButton, {}, o + QPoint(400, 300));
    QTest::mouseMove(d, o + QPoint(450, 300));
    QTest::mouseRelease(d, Qt::LeftButton, {}, o + QPoint(450, 300));
    EXPECT_EQ(d->m_strokes.Count(), 128);
    img = left->grab().toImage();
    EXPECT_EQ(img.pixel(425, 300), qRgb(40, 40, 40));   // not drawn
    // the move went to the newest stroke, which is the 128th
    EXPECT_EQ(d->m_strokes.Stroke(127).back(), QPoint(450, 300));

    // Clear: gone at the next paint
    d->m_strokes.Clear();
    EXPECT_EQ(d->m_strokes.Count(), 0);
    EXPECT_EQ(left->grab().toImage().pixel(200, 100), qRgb(40, 40, 40));
}

TEST(CompareWindow, PausedPaneShowsTheLastPictureWithStrokes)
{
    CompareFixture fx(0);
    fx.host.live = false;
    fx.host.last = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 200, 0));
    CComPareDLg* d = fx.dlg;
    d->m_bPen = 1;
    const QPoint o = ControlOf(d, 1016)->pos();
    QTest::mousePress(d, Qt::LeftButton, {}, o + QPoint(20, 50));
    QTest::mouseMove(d, o + QPoint(20, 150));
    QTest::mouseRelease(d, Qt::LeftButton, {}, o + QPoint(20, 150));
    const QImage img = d->grab().toImage();   // the whole window, as painted
    EXPECT_EQ(img.pixel(o + QPoint(300, 300)), qRgb(0, 200, 0));
    EXPECT_EQ(img.pixel(o + QPoint(20, 100)), qRgb(255, 0, 0));
}

TEST(CompareWindow, SnapshotIsTheClientAreaAsABottomUpBmp)
{
    CompareFixture fx(0);
    CComPareDLg* d = fx.dlg;
    fx.host.live = false;
    fx.host.last = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30));
    d->m_strokes.StartStroke(QPoint(10, 10));
    d->m_strokes.AddPoint(QPoint(200, 10));
    const QString bmp = WriteTestBmp(fx.host.imageFolder + "/pick.bmp");
    d->m_chooseFile = [&](const QString&, const QString&) { return bmp; };
    d->OnStnDblclkClip();

    const QString path = fx.host.imageFolder + "/20240503142205.bmp";
    QString why;
    ASSERT_TRUE(d->SaveSnapshot(path, &why)) << why.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    const uchar* p = reinterpret_cast<const uchar*>(b.constData());
    ASSERT_GE(b.size(), 54);
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    const int bpp = qFromLittleEndian<quint16>(p + 28);
    const int stride = ((1344 * bpp + 31) / 32) * 4;
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 2), quint32(stride * 680 + 54));
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 6), 0u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 10), 54u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 14), 40u);
    EXPECT_EQ(qFromLittleEndian<qint32>(p + 18), 1344);
    EXPECT_EQ(qFromLittleEndian<qint32>(p + 22), 680);   // positive: bottom-up
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 26), 1);
    EXPECT_EQ(bpp, ScreenBitsPerPixel(d->screen()->depth()));
    for (int off = 30; off < 54; off += 4)
        EXPECT_EQ(qFromLittleEndian<quint32>(p + off), 0u) << off;
    EXPECT_EQ(b.size(), stride * 680 + 54);
    // the file reads back as the window: the stroke over the left pane, the
    // picture's blue top in the right pane (row 0 of the file is the bottom)
    QImage back;
    ASSERT_TRUE(back.loadFromData(b, "BMP"));
    const QImage shown = d->GrabClientArea();
    const QPoint stroke = ControlOf(d, 1016)->pos() + QPoint(100, 10);
    EXPECT_EQ(back.pixel(stroke) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
    const QPoint right = ControlOf(d, 1017)->pos() + QPoint(300, 20);
    EXPECT_EQ(back.pixel(right) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);
    EXPECT_EQ(back.pixel(5, 5) & 0xFFFFFF, shown.pixel(5, 5) & 0xFFFFFF);

    // a name taken meanwhile: the next free one, the first file kept
    QString saved;
    ASSERT_TRUE(d->SaveSnapshot(path, &why, &saved));
    EXPECT_EQ(saved, fx.host.imageFolder + "/20240503142205-2.bmp");
    QFile first(path);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), b);
    // a folder that cannot be written: false with a reason, no file left behind
    EXPECT_FALSE(d->SaveSnapshot(fx.home.path() + "no/such/folder/x.bmp", &why));
    EXPECT_FALSE(why.isEmpty());
    const QStringList left = QDir(fx.host.imageFolder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), 3) << left.join(' ').toStdString();   // pick, the snapshot, -2
}

TEST(BmpFile, SixteenBitRowsArePaddedTo4Bytes)
{
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(qRgb(255, 0, 0));
    img.setPixel(0, 1, qRgb(0, 0, 255));   // bottom-left: first pixel in the file
    const QByteArray b = EncodeScreenBmp(img, 16);
    ASSERT_EQ(b.size(), 54 + 8 * 2);
    const uchar* p = reinterpret_cast<const uchar*>(b.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 54), 0x001F);        // blue 5-5-5
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 54 + 8), 0x7C00);    // red, top row
}

}  // namespace
