// The simulated camera's faults (Device.ini SimDefocus, SimExposure,
// SimShake) as the quality measures see them.
#include "analysis/Quality.h"
#include "capture/SimCamera.h"

#include <gtest/gtest.h>

namespace {

TEST(SimFaults, DefocusExposureAndShakeShowInTheMeasures)
{
    cv::Mat clean(720, 1280, CV_8UC3);
    SimCamera::RenderPicture(clean, 1.0);
    const double sharp = qa::MeasureFocus(qa::ReduceForQuality(clean)).ratio;
    const struct {
        const char* name;
        double defocus, exposure, shake;
        bool blurred, clipped, moved;
    } cases[] = {
        {"none", 0, 1, 0, false, false, false},
        {"defocus", 8, 1, 0, true, false, false},
        {"over-exposed", 0, 1.8, 0, false, true, false},
        {"shaking", 0, 1, 12, false, false, true},
    };
    for (const auto& c : cases) {
        cv::Mat f = clean.clone(), scratch;
        cv::RNG rng(3);
        SimCamera::SimulateFaults(f, c.defocus, c.exposure, c.shake, rng, scratch);
        const double focus = qa::MeasureFocus(qa::ReduceForQuality(f)).ratio;
        const qa::Exposure e = qa::MeasureExposure(f);
        const cv::Point2d d = qa::MeasureShift(qa::ReduceForQuality(clean), qa::ReduceForQuality(f));
        EXPECT_EQ(focus < 0.6 * sharp, c.blurred) << c.name << " " << focus << " / " << sharp;
        EXPECT_EQ(e.saturated > 0.05, c.clipped) << c.name << " " << e.saturated;
        EXPECT_EQ(std::hypot(d.x, d.y) * 4 > 2, c.moved) << c.name;
    }
}

}  // namespace
