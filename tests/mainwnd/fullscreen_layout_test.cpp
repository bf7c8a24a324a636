// The full-screen video area: the largest 16:9 box below a 40 px band.
#include "mainwnd/FullScreenLayout.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    QRect client, video;
};

const Case kCases[] = {
    // wide: limited by the height, 1000 / 1920 < 0.5625
    {QRect(0, 0, 1920, 1040), QRect(71, 40, 1777, 1000)},
    // tall: limited by the width, 984 / 1280 = 0.76875
    {QRect(0, 0, 1280, 1024), QRect(0, 172, 1280, 720)},
    // exactly 16:9 below the band
    {QRect(0, 0, 1600, 940), QRect(0, 40, 1600, 900)},
    // a client area that does not start at the origin keeps its offset
    {QRect(10, 20, 1920, 1040), QRect(81, 60, 1777, 1000)},
    // smaller than the band: nothing to show, nothing negative
    {QRect(0, 0, 800, 30), QRect(0, 40, 0, 0)},
};

TEST(FullScreenLayout, LargestSixteenByNineBoxBelowTheBand)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height());
        EXPECT_EQ(ComputeFullScreenVideo(c.client), c.video);
    }
}

}  // namespace
