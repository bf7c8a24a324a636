// Focus, exposure and motion measures on generated stacks: blur 0..4 px,
// contrast x0.5..x2, two picture sizes, shifts 0..15 px.
#include "analysis/Quality.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace {

std::vector<double> Ranks(const std::vector<double>& v)
{
    std::vector<int> idx(v.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(), [&](int a, int b) { return v[a] < v[b]; });
    std::vector<double> r(v.size());
    for (size_t k = 0; k < idx.size(); ++k)
        r[idx[k]] = double(k);
    return r;
}

double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const std::vector<double> ra = Ranks(a), rb = Ranks(b);
    const double m = (a.size() - 1) / 2.0;
    double s = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        s += (ra[i] - m) * (rb[i] - m);
        sa += (ra[i] - m) * (ra[i] - m);
        sb += (rb[i] - m) * (rb[i] - m);
    }
    return s / std::sqrt(sa * sb);
}

double FocusOf(const cv::Mat& bgr)
{
    return qa::MeasureFocus(qa::ReduceForQuality(bgr)).ratio;
}

TEST(Focus, RankFollowsBlurWhateverTheContrastAndSize)
{
    std::vector<double> sigmas;
    for (double s = 0; s <= 4.001; s += 0.25)
        sigmas.push_back(s);
    std::vector<std::pair<double, bool>> pooled;   // (focus, blurred >= 1.5)
    std::printf("scene | contrast | size      | Spearman | focus at 0 / 1 / 2 / 4 px\n");
    for (unsigned scene = 1; scene <= 3; ++scene) {
        for (double contrast : {0.5, 1.0, 2.0}) {
            for (cv::Size size : {cv::Size(640, 480), cv::Size(1280, 960)}) {
                const cv::Mat sharp = qa::MakeField(size, scene, contrast);
                std::vector<double> f, minusSigma;
                for (double s : sigmas) {
                    f.push_back(FocusOf(qa::Degrade(sharp, s, 2.0, scene * 100 + unsigned(s * 4))));
                    minusSigma.push_back(-s);
                    pooled.push_back({f.back(), s >= 1.5});
                }
                const double rho = Spearman(f, minusSigma);
                std::printf("%5u | %8.1f | %4dx%-4d | %8.3f | %.3f %.3f %.3f %.3f\n", scene, contrast, size.width,
                            size.height, rho, f[0], f[4], f[8], f[16]);
                EXPECT_GE(rho, 0.95) << "scene " << scene << " contrast " << contrast << " width " << size.width;
                // the same scene under another contrast or size reads the same
                const double ref = FocusOf(qa::MakeField({640, 480}, scene, 1.0));
                EXPECT_NEAR(f[0] / ref, 1.0, 0.05) << "contrast " << contrast << " width " << size.width;
            }
        }
    }
    // area under the ROC curve for telling sigma >= 1.5 from sharper,
    // over every scene, contrast and size at once
    double wins = 0;
    long pairs = 0;
    for (const auto& a : pooled)
        for (const auto& b : pooled)
            if (!a.second && b.second) {
                ++pairs;
                wins += a.first > b.first ? 1 : a.first == b.first ? 0.5 : 0;
            }
    const double auc = wins / pairs;
    std::printf("ROC AUC (sigma >= 1.5 against sharper, pooled): %.4f\n", auc);
    EXPECT_GE(auc, 0.95);
}

TEST(Focus, BestFrameOfASweepWithinOneStep)
{
    // turning the focus through: blur grows by 0.35 px per step either side
    // of the sharpest position, which lies anywhere in the sweep
    cv::RNG rng(42);
    const int stacks = 40, steps = 15;
    int hits = 0;
    for (int k = 0; k < stacks; ++k) {
        const cv::Mat sharp = qa::MakeField({640, 480}, 10 + unsigned(k), rng.uniform(0.5, 2.0));
        const int z0 = rng.uniform(2, steps - 2);
        int best = -1;
        double bestF = -1;
        for (int z = 0; z < steps; ++z) {
            const double sigma = 0.3 + 0.35 * std::abs(z - z0);
            const double f = FocusOf(qa::Degrade(sharp, sigma, 3.0, unsigned(k * 100 + z)));
            if (f > bestF) {
                bestF = f;
                best = z;
            }
        }
        hits += std::abs(best - z0) <= 1;
    }
    std::printf("sweeps with the best frame within one step: %d of %d\n", hits, stacks);
    EXPECT_GE(hits, int(std::ceil(0.95 * stacks)));
}

TEST(Exposure, FractionsAreExact)
{
    cv::Mat img(480, 640, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(img, cv::RNG::UNIFORM, 30, 240);   // neither clipped nor dark
    const struct {
        int count;
        cv::Vec3b value;
    } marks[] = {
        {1000, {100, 100, 255}},  // red clipped
        {700, {100, 250, 100}},   // green at the level
        {300, {251, 100, 100}},   // blue clipped
        {200, {255, 255, 255}},   // white
        {5000, {20, 20, 20}},     // near black at the level
        {3000, {0, 0, 0}},
        {400, {21, 5, 5}},        // one channel above: not dark
        {100, {249, 249, 249}},   // just under clipping
    };
    int pos = 0, sat = 0, red = 0, dark = 0;
    for (const auto& m : marks) {
        for (int i = 0; i < m.count; ++i, ++pos)
            img.at<cv::Vec3b>(pos / 640, pos % 640) = m.value;
        const bool s = m.value[0] >= 250 || m.value[1] >= 250 || m.value[2] >= 250;
        sat += s ? m.count : 0;
        red += m.value[2] >= 250 ? m.count : 0;
        dark += (!s && m.value[0] <= 20 && m.value[1] <= 20 && m.value[2] <= 20) ? m.count : 0;
    }
    const qa::Exposure e = qa::MeasureExposure(img);
    const double n = 640.0 * 480.0;
    EXPECT_DOUBLE_EQ(e.saturated, sat / n);
    EXPECT_DOUBLE_EQ(e.saturatedRed, red / n);
    EXPECT_DOUBLE_EQ(e.dark, dark / n);
    EXPECT_EQ(sat, 2200);
    EXPECT_EQ(dark, 8000);
    const qa::Exposure none = qa::MeasureExposure(cv::Mat());
    EXPECT_EQ(none.saturated, 0.0);
}

TEST(Motion, PhaseCorrelationFindsTheShift)
{
    const cv::Mat field = qa::MakeField({1280, 960}, 7);
    std::printf("shift x, y (px of 640) | measured x, y\n");
    for (cv::Point2d d : {cv::Point2d(0, 0), cv::Point2d(1.5, 0), cv::Point2d(0, -4), cv::Point2d(7, 3),
                          cv::Point2d(-10.5, 6), cv::Point2d(15, -15)}) {
        // two 640 x 480 views of the same field, d apart
        cv::Mat a, b, big;
        const cv::Rect roi(200, 150, 800, 600);
        cv::resize(field(roi), a, {640, 480}, 0, 0, cv::INTER_AREA);
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, d.x * 800 / 640.0, 0, 1, d.y * 600 / 480.0);
        cv::warpAffine(field, big, m, field.size(), cv::INTER_LINEAR);
        cv::resize(big(roi), b, {640, 480}, 0, 0, cv::INTER_AREA);
        a = qa::Degrade(a, 0.5, 3, 1);
        b = qa::Degrade(b, 0.5, 3, 2);
        const cv::Point2d s = qa::MeasureShift(qa::ReduceForQuality(a), qa::ReduceForQuality(b)) * 2.0;
        std::printf("%10.1f, %5.1f | %8.2f, %5.2f\n", d.x, d.y, s.x, s.y);
        EXPECT_NEAR(s.x, d.x, 1.0);
        EXPECT_NEAR(s.y, d.y, 1.0);
    }
}

TEST(Tracker, LightsForFocusExposureAndMotion)
{
    const cv::Mat sharp = qa::MakeField({640, 480}, 3);
    qa::QualityTracker tr;
    auto feed = [&](const cv::Mat& f, double t) {
        return tr.Update(qa::ReduceForQuality(f), qa::MeasureExposure(f), f.cols, t);
    };
    double t = 0;
    for (int i = 0; i < 5; ++i, t += 0.1)
        EXPECT_EQ(feed(sharp, t).focus, qa::Light::Green);
    EXPECT_EQ(feed(qa::Degrade(sharp, 0.7, 0, 1), t += 0.1).focus, qa::Light::Green);
    EXPECT_EQ(feed(qa::Degrade(sharp, 2.0, 0, 1), t += 0.1).focus, qa::Light::Amber);
    EXPECT_EQ(feed(qa::Degrade(sharp, 4.0, 0, 1), t += 0.1).focus, qa::Light::Red);
    // a blurred field held long enough becomes the new best
    qa::QualityState s;
    const cv::Mat blurred = qa::Degrade(sharp, 4.0, 0, 1);
    for (int i = 0; i < 300; ++i)
        s = feed(blurred, t += 0.5);
    EXPECT_EQ(s.focus, qa::Light::Green);

    tr.Reset();
    cv::Mat over = sharp.clone();
    over(cv::Rect(0, 0, 640, 480 * 3 / 100)).setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(feed(over, 0).exposure, qa::Light::Amber);
    over(cv::Rect(0, 0, 640, 480 / 10)).setTo(cv::Scalar(120, 120, 255));
    EXPECT_EQ(feed(over, 0.1).exposure, qa::Light::Red);
    EXPECT_EQ(feed(sharp * 0.05, 0.2).exposure, qa::Light::Red);
    const qa::QualityState dim = feed(sharp * 0.3, 0.25);   // no black pixel, but dim
    EXPECT_EQ(dim.exposure, qa::Light::Amber);
    EXPECT_TRUE(dim.underExposed);
    EXPECT_EQ(feed(sharp, 0.3).exposure, qa::Light::Green);

    // the finger moving 12 px per frame at 30 frames a second
    tr.Reset();
    const cv::Mat big = qa::MakeField({1280, 960}, 3);
    for (int i = 0; i < 8; ++i) {
        cv::Mat f;
        cv::resize(big(cv::Rect(100 + 15 * i, 100, 800, 600)), f, {640, 480}, 0, 0, cv::INTER_AREA);
        s = feed(f, i / 30.0);
    }
    EXPECT_EQ(s.motion, qa::Light::Red);
    EXPECT_NEAR(s.motionPx, 360, 60);
    for (int i = 0; i < 8; ++i)
        s = feed(sharp, 1 + i / 30.0);
    EXPECT_EQ(s.motion, qa::Light::Green);
}

TEST(BestFrame, SharpestOfTheLastTwoSeconds)
{
    qa::BestFrameWindow w(2.0);
    EXPECT_TRUE(w.Empty());
    EXPECT_TRUE(w.Instead(1.0).empty());
    auto frame = [](int v) { return cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(v)); };
    w.Push(0.0, 0.5, frame(1));
    w.Push(0.5, 0.9, frame(2));
    w.Push(1.0, 0.6, frame(3));
    EXPECT_DOUBLE_EQ(w.BestScore(), 0.9);
    EXPECT_EQ(w.BestFrame().at<cv::Vec3b>(0, 0)[0], 2);
    // current markedly worse: the best instead; about as good: keep current
    EXPECT_FALSE(w.Instead(0.6).empty());
    EXPECT_TRUE(w.Instead(0.8).empty());
    // after 2 s the 0.9 frame is gone; the 0.6 one is best
    w.Push(2.6, 0.4, frame(4));
    EXPECT_DOUBLE_EQ(w.BestScore(), 0.6);
    w.Push(3.1, 0.3, frame(5));
    EXPECT_DOUBLE_EQ(w.BestScore(), 0.4);
}

}  // namespace
