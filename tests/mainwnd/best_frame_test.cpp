// The sharpest frame of the last 2 s standing in for a blurred snapshot:
// synthetic fields of known blur offered at given times.
#include "livefeed/BestFrame.h"

#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Offer {
    double t;
    double sigma;   // blur in px of a 640-wide picture
    cv::Size size = {640, 480};
};

struct Case {
    const char* what;
    bool on;
    std::vector<Offer> offers;
    Offer snapshot;
    int expected;   // index into offers of the frame saved; -1: the current one
};

cv::Mat Frame(const Offer& o, unsigned seed)
{
    // one scene, so only the blur differs; a little noise keeps frames distinct
    static const cv::Mat small = qa::MakeField({640, 480}, 7), large = qa::MakeField({1280, 720}, 7);
    return qa::Degrade(o.size == small.size() ? small : large, o.sigma, 1.5, seed);
}

TEST(BestFrameKeeper, ABlurredSnapshotTakesTheSharpestFrameOfTheLastTwoSeconds)
{
    const Case cases[] = {
        {"off: the current frame, however blurred", false, {{0.0, 0}, {0.3, 3}}, {0.5, 3.5}, -1},
        {"on: a blurred current frame gives way to the sharp one", true, {{0.0, 3}, {0.3, 0}, {0.6, 3}}, {0.8, 3.5}, 1},
        {"on: the sharpest of several", true, {{0.0, 1.2}, {0.3, 0}, {0.6, 2}, {0.9, 3}}, {1.2, 3}, 1},
        {"on: a current frame about as sharp stays", true, {{0.0, 0}, {0.3, 0.2}}, {0.5, 0.2}, -1},
        {"on: a sharp frame older than 2 s is not used", true, {{0.0, 0}}, {2.3, 3.5}, -1},
        {"on: older than 2 s, the best of the rest", true, {{0.0, 0}, {1.0, 1.5}, {1.5, 3}}, {2.3, 3.5}, 1},
        {"on: frames closer than the interval are not measured", true, {{0.0, 3}, {0.05, 0}}, {0.3, 3.5}, -1},
        {"on: a frame of another size is not used", true, {{0.0, 0, {1280, 720}}, {0.3, 3}}, {0.5, 3.5}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBestFrameKeeper keeper;
        keeper.SetEnabled(c.on);
        std::vector<cv::Mat> offered;
        for (size_t i = 0; i < c.offers.size(); ++i) {
            offered.push_back(Frame(c.offers[i], unsigned(i)));
            cv::Mat camera = offered.back().clone();
            keeper.Offer(camera, c.offers[i].t);
            camera.setTo(cv::Scalar::all(0));   // the camera reuses its buffer
        }
        const cv::Mat current = Frame(c.snapshot, 99);
        const cv::Mat instead = keeper.Instead(current, c.snapshot.t);
        if (c.expected < 0) {
            EXPECT_TRUE(instead.empty());
            continue;
        }
        ASSERT_FALSE(instead.empty());
        EXPECT_EQ(cv::norm(instead, offered[size_t(c.expected)], cv::NORM_INF), 0);
    }
}

TEST(BestFrameKeeper, TheSavedCopyIsTheCallersAndSwitchingOffForgets)
{
    CBestFrameKeeper keeper;
    EXPECT_FALSE(keeper.Enabled());   // off unless chosen
    EXPECT_FALSE(keeper.Due(0));
    keeper.SetEnabled(true);
    EXPECT_TRUE(keeper.Due(0));
    const cv::Mat sharp = Frame({0, 0}, 1);
    keeper.Offer(sharp, 0);
    EXPECT_FALSE(keeper.Due(0.1));
    EXPECT_TRUE(keeper.Due(0.2));
    const cv::Mat blurred = Frame({0, 3.5}, 2);
    cv::Mat first = keeper.Instead(blurred, 0.5);
    ASSERT_FALSE(first.empty());
    first.setTo(cv::Scalar::all(255));   // the stamp drawn on the saved one
    const cv::Mat second = keeper.Instead(blurred, 0.6);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(cv::norm(second, sharp, cv::NORM_INF), 0);

    keeper.SetEnabled(false);
    keeper.SetEnabled(true);
    EXPECT_TRUE(keeper.Instead(blurred, 0.7).empty());
}

}  // namespace
