// The video pane's mailbox: the latest picture wins, posts from any thread,
// scaled to the pane before the UI thread paints.
#include "view/FramePane.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace {

QImage Solid(int w, int h, QRgb c)
{
    // Format_RGB32 carries no alpha, so the fill colour is compared as an opaque one.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

TEST(FramePane, LatestWinsAndPaintsStretched)
{
    FramePane pane;
    pane.resize(200, 100);
    pane.show();
    EXPECT_EQ(pane.grab().toImage().pixel(100, 50), qRgb(0, 0, 0));   // black when empty

    pane.Post(Solid(4, 4, qRgb(255, 0, 0)));
    pane.Post(Solid(4, 4, qRgb(0, 255, 0)));
    pane.Post(cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 0, 0)));         // BGR blue
    // No events run between the three posts, so red and green are each replaced before the pane
    // takes them: 3 posts, 2 drops.
    EXPECT_EQ(pane.DropCount(), 2u);
    EXPECT_EQ(pane.PostCount(), 3u);
    QApplication::processEvents();
    const QImage shown = pane.grab().toImage();
    // The 2 by 2 picture must reach both opposite corners of the 200 by 100 pane, which rules out
    // a border or a kept aspect.
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(199, 99), qRgb(0, 0, 255));
    EXPECT_EQ(pane.SafeSize(), QSize(200, 100));

    pane.Clear();
    QApplication::processEvents();
    EXPECT_EQ(pane.grab().toImage().pixel(100, 50), qRgb(0, 0, 0));
}

TEST(FramePane, PostsFromAnotherThread)
{
    FramePane pane;
    pane.resize(64, 48);
    pane.show();
    std::thread t([&] {
        // The green value is the frame number, so the last of the 200 frames is known by its 199
        // and still fits a byte.
        for (int i = 0; i < 200; ++i)
            pane.Post(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, i, 0)));
    });
    while (pane.PostCount() < 200)
        QApplication::processEvents();
    t.join();
    QApplication::processEvents();
    EXPECT_EQ(pane.Latest().pixel(0, 0), qRgb(0, 199, 0));
    EXPECT_EQ(pane.grab().toImage().pixel(10, 10), qRgb(0, 199, 0));
}

TEST(FramePane, FramesAreScaledToThePaneBeforeTheUiThreadPaints)
{
    FramePane pane;
    pane.resize(160, 90);
    pane.show();
    QApplication::processEvents();
    cv::Mat frame(72, 128, CV_8UC3, cv::Scalar(0, 0, 255));   // red
    // The right half turns blue from column 64 of 128, which lands on column 80 of the 160 wide
    // pane; the probes at 10 and 150 sit well inside each half.
    cv::rectangle(frame, cv::Rect(64, 0, 64, 72), cv::Scalar(255, 0, 0), cv::FILLED);
    std::thread t([&] { pane.Post(frame); });
    t.join();
    // Read before this thread handles events again, so the pane-sized picture does not depend on a
    // paint event; PostedSize still reports the source's 128 by 72.
    EXPECT_EQ(pane.Latest().size(), QSize(160, 90));
    EXPECT_EQ(pane.PostedSize(), QSize(128, 72));
    QApplication::processEvents();
    const QImage shown = pane.grab().toImage();
    EXPECT_EQ(shown.pixel(10, 45), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(150, 45), qRgb(0, 0, 255));
}

} // namespace
