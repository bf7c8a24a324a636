// Width caliper on generated capillary loops of known width, plus point
// and polyline lengths with unequal x and y scales.
#include "analysis/Measure.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

namespace {

// Twelve widths times four variants give the 48 rows checked at the end. The lowest bit of v picks
// the blur, and v < 2 picks both noise and place: the arterial limb runs at blur 0.8 and the
// venous at 1.5, both with noise 3, while the apex gets both blurs with noise 6.
TEST(Caliper, WidthWithinOnePixelAndClassRight)
{
    const double umPerPx = 1.5;
    const qa::Scale scale{umPerPx, umPerPx};
    std::printf("true um | where | blur | noise | true px | measured px | error px | class\n");
    int rows = 0;
    for (double w : {8.0, 10.0, 14.0, 18.0, 19.0, 21.0, 25.0, 30.0, 40.0, 47.0, 53.0, 60.0}) {
        for (int v = 0; v < 4; ++v) {
            qa::LoopSpec desc;
            desc.widthUm = w;
            desc.umPerPx = umPerPx;
            desc.blurSigma = v % 2 ? 1.5 : 0.8;
            desc.noiseSigma = v < 2 ? 3 : 6;
            // The widths differ by at least 1 um, so their seeds lie at least 10 apart, and v, at
            // most 3, cannot make two rows share one.
            desc.seed = unsigned(v + w * 10);
            qa::LoopTruth truth;
            const cv::Mat img = qa::MakeLoop(desc, &truth);
            // the operator's line: off the centre line and a little tilted
            cv::Point2d at, dir;
            const char* where;
            if (v < 2) {
                // A vessel 20 px wide is clicked 6 px off its centre, left on the arterial limb
                // and right on the venous, still inside its 10 px half width. The tilt of 0.15 is
                // about 8.5 degrees.
                at = truth.limbCentre[v] + cv::Point2d(0.3 * truth.widthPx * (v ? 1 : -1), 0);
                dir = {1, v ? 0.15 : -0.15};
                where = v ? "venous" : "arterial";
            } else {
                // At the apex the vessel runs sideways, so the caliper line has to run down the
                // picture instead of across it.
                at = truth.apex + cv::Point2d(3, 0.25 * truth.widthPx);
                dir = {0.1, 1};
                where = "apex";
            }
            const qa::WidthResult r = qa::MeasureWidth(img, at, dir, scale);
            ASSERT_TRUE(r.ok) << r.error << " width " << w;
            const double err = r.widthPx - truth.widthPx;
            const qa::WidthClass got = qa::ClassifyWidth(r.widthUm), want = qa::ClassifyWidth(w);
            std::printf("%7.0f | %8s | %4.1f | %5.0f | %7.2f | %11.2f | %+8.2f | %s\n", w, where, desc.blurSigma,
                        desc.noiseSigma, truth.widthPx, r.widthPx, err, qa::WidthClassName(got));
            EXPECT_LE(std::abs(err), 1.0) << "width " << w << " at " << where;
            // One factor serves every tilt here because x and y share a scale; with unequal scales
            // it would depend on the line's direction.
            EXPECT_NEAR(r.widthUm, r.widthPx * umPerPx, 1e-6);
            // within 2 px of a threshold the class may go either way
            const double px20 = std::abs(truth.widthPx - 20 / umPerPx), px50 = std::abs(truth.widthPx - 50 / umPerPx);
            // At 1.5 um/px the thresholds lie at 13.33 and 33.33 px. A loop of 18 um is 12 px
            // wide, 1.33 px from the first, so its class is not checked; one of 25 um, 16.67 px,
            // is 3.33 px away and must match.
            if (px20 >= 2 && px50 >= 2) {
                EXPECT_EQ(got, want) << "width " << w << " at " << where;
            }
            ++rows;
        }
    }
    EXPECT_EQ(rows, 48);
}

TEST(Caliper, ClassThresholds)
{
    const struct {
        double um;
        qa::WidthClass c;
    } cases[] = {{0, qa::WidthClass::Normal},    {19.99, qa::WidthClass::Normal}, {20, qa::WidthClass::Dilated},
                 {49.99, qa::WidthClass::Dilated}, {50, qa::WidthClass::Giant},   {120, qa::WidthClass::Giant}};
    // A threshold belongs to the wider class: 19.99 is still normal, 20 is already dilated and 50
    // already giant.
    for (const auto& c : cases)
        EXPECT_EQ(qa::ClassifyWidth(c.um), c.c) << c.um;
}

TEST(Caliper, RefusesWhatItCannotMeasure)
{
    qa::LoopTruth truth;
    const cv::Mat loop = qa::MakeLoop({}, &truth);
    const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(170, 165, 235));
    const struct {
        const char* name;
        cv::Mat picture;
        cv::Point2d at, dir;
        qa::Scale scale;
    } cases[] = {
        {"no scale", loop, truth.limbCentre[0], {1, 0}, {0, 0}},
        {"no direction", loop, truth.limbCentre[0], {0, 0}, {1.5, 1.5}},
        {"outside", loop, {-5, 10}, {1, 0}, {1.5, 1.5}},
        {"no vessel", flat, {320, 240}, {1, 0}, {1.5, 1.5}},
        {"no picture", cv::Mat(), {1, 1}, {1, 0}, {1.5, 1.5}},
    };
    // Each row spoils one input and keeps the others usable, so a refusal can be traced to that
    // input. A refusal has to carry a message as well as ok = false.
    for (const auto& c : cases) {
        const qa::WidthResult r = qa::MeasureWidth(c.picture, c.at, c.dir, c.scale);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
}

TEST(Lengths, PointAndPolylineWithUnequalScales)
{
    const qa::Scale s{2.0, 3.0};
    EXPECT_DOUBLE_EQ(qa::DistanceUm({0, 0}, {3, 0}, s), 6.0);
    EXPECT_DOUBLE_EQ(qa::DistanceUm({0, 0}, {0, 3}, s), 9.0);
    // Each axis is scaled before the root is taken: 3 px by 4 px becomes 6 um by 12 um.
    EXPECT_DOUBLE_EQ(qa::DistanceUm({1, 1}, {4, 5}, s), std::hypot(6.0, 12.0));
    // The line stays open: four points give three segments, 6 + 9 + 6 = 21 um, with no segment
    // back to the start.
    const qa::PolylineLength p = qa::MeasurePolyline({{0, 0}, {3, 0}, {3, 3}, {0, 3}}, s);
    ASSERT_EQ(p.segmentsUm.size(), 3u);
    EXPECT_DOUBLE_EQ(p.segmentsUm[0], 6.0);
    EXPECT_DOUBLE_EQ(p.segmentsUm[1], 9.0);
    EXPECT_DOUBLE_EQ(p.segmentsUm[2], 6.0);
    EXPECT_DOUBLE_EQ(p.totalUm, 21.0);
    EXPECT_TRUE(qa::MeasurePolyline({{1, 1}}, s).segmentsUm.empty());
    EXPECT_EQ(qa::MeasurePolyline({}, s).totalUm, 0.0);
}

}  // namespace
