// The main window's layout from the screen metrics.
#include "mainwnd/MainLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

struct LayoutCase {
    const char* name;
    int width, height, taskbar;
    int frameW, frameH;
    QRect window, video, compareImage, compareVideo, status;
    int rowY, rowFirstX, rowLastX, rowWidth;
};

const LayoutCase kCases[] = {
    {"1920x1080 taskbar 40", 1920, 1080, 40, 1280, 720, QRect(0, 0, 1920, 1040),
     QRect(357, 84, 1205, 678), QRect(459, 807, 249, 48), QRect(1206, 807, 249, 48),
     QRect(612, 990, 690, 30), 912, 114, 1608, 192},
    {"1920x1080 no taskbar", 1920, 1080, 0, 1280, 720, QRect(0, 0, 1920, 1080),
     QRect(334, 88, 1251, 704), QRect(459, 837, 249, 48), QRect(1206, 837, 249, 48),
     QRect(612, 1030, 690, 30), 947, 114, 1608, 192},
    {"1366x768 taskbar 40", 1366, 768, 40, 1280, 720, QRect(0, 0, 1366, 728),
     QRect(265, 58, 835, 470), QRect(324, 560, 176, 48), QRect(852, 560, 176, 48),
     QRect(432, 678, 488, 30), 632, 80, 1136, 136},
    {"1280x720 no taskbar", 1280, 720, 0, 1280, 720, QRect(0, 0, 1280, 720),
     QRect(228, 58, 824, 464), QRect(306, 552, 166, 48), QRect(804, 552, 166, 48),
     QRect(408, 670, 460, 30), 624, 76, 1072, 128},
    // 4:3 camera: narrower, same top and bottom
    {"1920x1080 taskbar 40, 640x480", 1920, 1080, 40, 640, 480, QRect(0, 0, 1920, 1040),
     QRect(508, 84, 904, 678), QRect(459, 807, 249, 48), QRect(1206, 807, 249, 48),
     QRect(612, 990, 690, 30), 912, 114, 1608, 192},
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, Figures)
{
    const LayoutCase& c = GetParam();
    const ScreenMetrics m = MakeScreenMetrics(c.width, c.height, c.height - c.taskbar);
    EXPECT_EQ(m.cyFullScreen, c.height - c.taskbar - 23);
    const MainLayout L = ComputeMainLayout(m, c.frameW, c.frameH, QSize(518, 172),
                                           QSize(400, 300), QSize(40, 40));
    EXPECT_EQ(L.window, c.window);
    EXPECT_EQ(L.video, c.video);
    EXPECT_EQ(L.frameTime, QRect(c.video.topLeft(), QSize(250, 30)));
    EXPECT_EQ(L.resolution, QRect(c.video.right() + 1 + 10, c.video.top() - 6, 112, 26));
    EXPECT_EQ(L.compareImage, c.compareImage);
    EXPECT_EQ(L.compareVideo, c.compareVideo);
    // the handbook area fills the gap between the compare buttons
    EXPECT_EQ(L.handbook.left(), c.compareImage.right() + 1);
    EXPECT_EQ(L.handbook.right() + 1, c.compareVideo.left());
    EXPECT_EQ(L.handbook.top(), c.compareImage.top());
    EXPECT_EQ(L.status, c.status);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(L.row[k].top(), c.rowY) << k;
        EXPECT_EQ(L.row[k].height(), 64) << k;
        EXPECT_EQ(L.row[k].width(), c.rowWidth) << k;
    }
    EXPECT_EQ(L.row[0].left(), c.rowFirstX);
    EXPECT_EQ(L.row[6].left(), c.rowLastX);
    // centred pictures and the corner button
    EXPECT_EQ(L.noDevice.topLeft(), L.video.topLeft() + QPoint((L.video.width() - 518) / 2, (L.video.height() - 172) / 2));
    EXPECT_EQ(L.noDeviceText, QRect(L.video.left(), L.noDevice.bottom() + 1, L.video.width(), 20));
    EXPECT_EQ(L.retry, QRect(L.noDevice.right() + 1 - 98, L.noDevice.bottom() + 1 + 30, 98, 36));
    EXPECT_EQ(L.animation.size(), QSize(400, 300));
    EXPECT_EQ(L.magnification.bottomRight(), L.video.bottomRight());
    EXPECT_EQ(L.titleBand, QRect(0, 0, c.width - 76, 42));
    EXPECT_EQ(L.minimize, QRect(c.width - 76, 0, 38, 38));
    EXPECT_EQ(L.close, QRect(c.width - 38, 0, 38, 38));
    EXPECT_EQ(L.logo, QRect(2, 2, 145, 38));
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(Layout, NoDevicePictureAndRetryOnTheTaskbarScreen)
{
    const MainLayout L = ComputeMainLayout(MakeScreenMetrics(1920, 1080, 1040), 1280, 720,
                                           QSize(518, 172), QSize(400, 300), QSize(40, 40));
    EXPECT_EQ(L.noDevice, QRect(700, 337, 518, 172));
    EXPECT_EQ(L.noDeviceText, QRect(357, 509, 1205, 20));
    EXPECT_EQ(L.retry, QRect(1120, 539, 98, 36));
    EXPECT_EQ(L.animation, QRect(759, 273, 400, 300));
    EXPECT_EQ(L.magnification, QRect(1522, 722, 40, 40));
}

TEST(Layout, AnimationCentredByItsCurrentSizeThenSized400x300)
{
    // An animation control still at another size is centred by that size.
    const MainLayout L = ComputeMainLayout(MakeScreenMetrics(1920, 1080, 1040), 1280, 720,
                                           QSize(518, 172), QSize(100, 100), QSize(40, 40));
    EXPECT_EQ(L.animation, QRect(357 + (1205 - 100) / 2, 84 + (678 - 100) / 2, 400, 300));
}

TEST(Layout, MetricsOfTheTestScreen)
{
    // The offscreen test screen has no taskbar.
    const ScreenMetrics m = ReadScreenMetrics(QGuiApplication::primaryScreen());
    EXPECT_EQ(m.cxScreen, 1920);
    EXPECT_EQ(m.cyScreen, 1080);
    EXPECT_EQ(m.taskbar, 0);
    EXPECT_EQ(m.cyFullScreen, 1057);
}

// A panel at the top (32 px) or a dock at the left (64 px): the window starts
// where the available area does and ends at its bottom, its controls where
// they are in a window of that size.
TEST(Layout, TheWindowLiesInTheAvailableArea)
{
    const struct {
        QRect avail;
    } cases[] = {{QRect(0, 32, 1920, 1048)}, {QRect(64, 0, 1856, 1080)}, {QRect(0, 0, 1920, 1040)}};
    for (const auto& c : cases) {
        const ScreenMetrics m = MakeScreenMetrics(c.avail.width(), 1080, c.avail.height(), c.avail.topLeft());
        const MainLayout L = ComputeMainLayout(m, 1280, 720, QSize(518, 172), QSize(400, 300), QSize(40, 40));
        EXPECT_EQ(L.window, c.avail);
        const MainLayout atOrigin = ComputeMainLayout(MakeScreenMetrics(c.avail.width(), 1080, c.avail.height()),
                                                      1280, 720, QSize(518, 172), QSize(400, 300), QSize(40, 40));
        EXPECT_EQ(L.video, atOrigin.video);
        EXPECT_EQ(L.close, atOrigin.close);
    }
}

TEST(Layout, ZeroFrameHeightFallsBackTo16By9)
{
    const ScreenMetrics m = MakeScreenMetrics(1920, 1080, 1040);
    const MainLayout a = ComputeMainLayout(m, 0, 0, QSize(518, 172), QSize(400, 300), QSize(40, 40));
    EXPECT_EQ(a.video, QRect(357, 84, 1205, 678));
}

}  // namespace
