// Capillary density on generated nail-fold pictures: the everyday faults
// of real ones, each in its own case, and all of them at once.
#include "analysis/DensityCount.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Holds plain counts and no ratios, so the scores of several pictures can be added field by field
// before F1 is taken.
struct Score {
    int truth = 0, found = 0, matched = 0, classRight = 0;
    // With 10 true loops, 8 found and all 8 matched, this gives 16 / 18 = 0.89. Nothing there and
    // nothing found counts as perfect and avoids dividing by zero.
    double F1() const { return truth + found ? 2.0 * matched / (truth + found) : 1.0; }
};

// Detected apices matched to the truth within 25 um, nearest pairs first.
Score Match(const qa::NailfoldTruth& t, const std::vector<qa::Capillary>& got, double umPerPx)
{
    Score sc;
    sc.truth = int(t.loops.size());
    sc.found = int(got.size());
    struct Pair {
        double d;
        size_t i, j;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < t.loops.size(); ++i)
        for (size_t j = 0; j < got.size(); ++j) {
            // The limit is in um, so the slack in pixels follows the magnification: 25 px at 1
            // um/px, but only 10 px at 2.5 um/px.
            const double d = std::hypot(t.loops[i].apex.x - got[j].apex.x, t.loops[i].apex.y - got[j].apex.y) * umPerPx;
            if (d <= 25)
                pairs.push_back({d, i, j});
        }
    // The loop below takes pairs greedily, so the order decides the result. A detection 5 um from
    // one loop and 12 um from another goes to the nearer one and leaves the other loop free for a
    // different detection.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<bool> ti(t.loops.size()), gj(got.size());
    for (const Pair& p : pairs) {
        // Each loop and each detection is used at most once. Two detections on one loop give a
        // single match; the extra one still counts in found and lowers F1.
        if (ti[p.i] || gj[p.j])
            continue;
        ti[p.i] = gj[p.j] = true;
        ++sc.matched;
        // The class is judged on matched pairs only, so a missed loop costs F1 but not the class
        // share.
        sc.classRight += qa::ClassifyWidth(t.loops[p.i].apexUm) == got[p.j].widthClass;
    }
    return sc;
}

struct Case {
    const char* name;
    // Changes a default scene in place; whatever a case does not set keeps its default.
    std::function<void(qa::NailfoldScene&)> set;
};

// A case's position in this list enters its seeds, so inserting or moving one gives the cases
// after it different pictures. Add new cases at the end to keep the existing results comparable.
const Case kCases[] = {
    {"plain, 1.2 um/px", [](qa::NailfoldScene&) {}},
    {"high magnification, 12/mm", [](qa::NailfoldScene& s) { s.umPerPx = 1.0; s.densityPerMm = 12; }},
    {"low magnification 2.5 um/px", [](qa::NailfoldScene& s) { s.umPerPx = 2.5; }},
    {"low contrast", [](qa::NailfoldScene& s) { s.contrast = 0.35; s.noiseSigma = 2.5; }},
    {"diagonal row +25 deg", [](qa::NailfoldScene& s) { s.rowAngleDeg = 25; s.rowAt = 0.45; }},
    {"diagonal row -35 deg, 1.8 um/px", [](qa::NailfoldScene& s) { s.rowAngleDeg = -35; s.umPerPx = 1.8; s.rowAt = 0.5; }},
    {"uneven light", [](qa::NailfoldScene& s) { s.unevenLight = 1; }},
    {"yellowish cuticle band", [](qa::NailfoldScene& s) { s.cuticle = true; }},
    {"second, deeper row", [](qa::NailfoldScene& s) { s.secondRow = true; }},
    {"haemorrhages, oil reflections", [](qa::NailfoldScene& s) { s.haemorrhages = 4; s.oilReflections = 12; }},
    {"tortuous and crossing loops", [](qa::NailfoldScene& s) { s.tortuousShare = 0.4; s.crossingShare = 0.5; }},
    {"dilated and giant loops", [](qa::NailfoldScene& s) { s.dilatedShare = 0.35; s.giantShare = 0.2; s.densityPerMm = 7; }},
    {"scleroderma-like: sparse, gaps, giants",
     [](qa::NailfoldScene& s) {
         s.densityPerMm = 4; s.avascularGaps = 2; s.giantShare = 0.3; s.dilatedShare = 0.3; s.haemorrhages = 3;
         s.umPerPx = 1.6;
     }},
    {"blurred, noisy, JPEG 60", [](qa::NailfoldScene& s) { s.blurSigma = 1.5; s.noiseSigma = 5; s.jpegQuality = 60; }},
    {"everything at 2.5 um/px",
     [](qa::NailfoldScene& s) {
         s.umPerPx = 2.5; s.rowAngleDeg = 18; s.contrast = 0.5; s.unevenLight = 0.8; s.cuticle = true;
         s.secondRow = true; s.haemorrhages = 2; s.oilReflections = 8; s.jpegQuality = 70; s.rowAt = 0.42;
     }},
    {"everything at 1.4 um/px",
     [](qa::NailfoldScene& s) {
         s.umPerPx = 1.4; s.rowAngleDeg = -12; s.contrast = 0.6; s.unevenLight = 0.8; s.cuticle = true;
         s.secondRow = true; s.haemorrhages = 2; s.oilReflections = 8; s.jpegQuality = 70; s.tortuousShare = 0.3;
         s.dilatedShare = 0.25; s.giantShare = 0.1;
     }},
};

TEST(Density, GeneratedCasesMeetTheGoals)
{
    std::printf("%-40s | seeds | true /mm | error /mm (mean, worst) | apex F1 | class right\n", "case");
    double sumErr = 0, worstErr = 0;
    int rows = 0;
    Score all;
    for (const Case& c : kCases) {
        double caseErr = 0, caseWorst = 0;
        Score cs;
        double truthDensity = 0;
        const int seeds = 3;
        for (int seed = 1; seed <= seeds; ++seed) {
            qa::NailfoldScene scene;
            c.set(scene);
            // Set after the case's own changes. The steps of 101 are larger than the number of
            // cases, so no two pictures share a seed: the first case gets 101, 202 and 303, the
            // second 102, 203 and 304.
            scene.seed = unsigned(seed * 101 + rows);
            qa::NailfoldTruth truth;
            const cv::Mat img = qa::MakeNailfold(scene, &truth);
            const qa::DensityResult r = qa::CountDensity(img, {scene.umPerPx, scene.umPerPx});
            ASSERT_TRUE(r.ok) << r.error;
            const double err = std::abs(r.densityPerMm - truth.densityPerMm);
            // Adding a third of each error builds the mean as it goes: errors of 0.3, 0.6 and 0.9
            // give 0.6, while the worst, 0.9, is kept separately.
            caseErr += err / seeds;
            caseWorst = std::max(caseWorst, err);
            truthDensity += truth.densityPerMm / seeds;
            const Score sc = Match(truth, r.capillaries, scene.umPerPx);
            // Counts are pooled over the seeds, so a picture with many loops weighs more in F1
            // than a sparse one.
            cs.truth += sc.truth;
            cs.found += sc.found;
            cs.matched += sc.matched;
            cs.classRight += sc.classRight;
            // A failure here does not end the test, so the remaining pictures still run and the
            // table is complete.
            EXPECT_LE(err, 1.5) << c.name << " seed " << scene.seed << ": " << r.densityPerMm << " for "
                                << truth.densityPerMm;
        }
        std::printf("%-40s | %5d | %8.2f | %9.2f, %5.2f         | %7.3f | %5.1f %%\n", c.name, seeds, truthDensity,
                    caseErr, caseWorst, cs.F1(), cs.matched ? 100.0 * cs.classRight / cs.matched : 0.0);
        sumErr += caseErr;
        worstErr = std::max(worstErr, caseWorst);
        all.truth += cs.truth;
        all.found += cs.found;
        all.matched += cs.matched;
        all.classRight += cs.classRight;
        EXPECT_GE(cs.F1(), 0.85) << c.name;
        ++rows;
    }
    // Every case has the same number of seeds, so the mean of the case means is also the mean over
    // all pictures. The class share is pooled over matched loops instead.
    const double meanErr = sumErr / rows, classShare = all.matched ? double(all.classRight) / all.matched : 0;
    std::printf("%-40s | %5d |          | %9.2f, %5.2f         | %7.3f | %5.1f %%\n", "all", rows * 3, meanErr,
                worstErr, all.F1(), 100 * classShare);
    // The overall goals are stricter than the single ones: a picture may be off by 1.5 per mm and
    // a case may drop to F1 0.85, but together they must average 0.5 per mm and reach 0.90.
    EXPECT_LE(meanErr, 0.5);
    EXPECT_GE(all.F1(), 0.90);
    EXPECT_GE(classShare, 0.80);
}

}  // namespace
