// The Fast Track rule at its edges: 3 and 7 per mm, giants, abnormal shapes,
// fingers that cannot be judged, and the worst finger deciding.
#include "examreport/FastTrack.h"

#include <gtest/gtest.h>

namespace {

using exam::FingerFindings;
using exam::Morphology;
using exam::Rule;
using exam::Verdict;

struct Row {
    std::optional<double> density;
    int giant;
    Morphology shape;
    bool evaluable;
    Verdict verdict;
    Rule rule;
};

class FastTrackRows : public ::testing::TestWithParam<Row> {};

TEST_P(FastTrackRows, VerdictAndRule)
{
    const Row r = GetParam();
    FingerFindings f;
    f.densityPerMm = r.density;
    f.giant = r.giant;
    f.morphology = r.shape;
    f.evaluable = r.evaluable;
    const exam::FastTrackResult got = exam::FastTrack(f);
    EXPECT_EQ(got.verdict, r.verdict);
    EXPECT_EQ(got.rule, r.rule);
}

constexpr auto N = Morphology::Normal, T = Morphology::NonSpecific, A = Morphology::Abnormal;
constexpr auto NS = Verdict::NonScleroderma, SC = Verdict::Scleroderma, NE = Verdict::NotEvaluable;

INSTANTIATE_TEST_SUITE_P(
    Edges, FastTrackRows,
    ::testing::Values(
        // density edges without giants, normal shapes
        Row{2.9, 0, N, true, NS, Rule::LowDensity}, Row{3.0, 0, N, true, NS, Rule::LowDensity},
        Row{3.1, 0, N, true, NS, Rule::LowDensity}, Row{6.9, 0, N, true, NS, Rule::LowDensity},
        Row{7.0, 0, N, true, NS, Rule::DensityAndNoGiants}, Row{7.1, 0, N, true, NS, Rule::DensityAndNoGiants},
        // with abnormal shapes: 3 per mm or less is the scleroderma pattern
        Row{2.9, 0, A, true, SC, Rule::LowDensityAbnormalShapes},
        Row{3.0, 0, A, true, SC, Rule::LowDensityAbnormalShapes},
        Row{3.1, 0, A, true, NS, Rule::LowDensity}, Row{6.9, 0, A, true, NS, Rule::LowDensity},
        Row{7.0, 0, A, true, NS, Rule::DensityAndNoGiants}, Row{7.1, 0, A, true, NS, Rule::DensityAndNoGiants},
        // non-specific shapes never make the pattern
        Row{2.9, 0, T, true, NS, Rule::LowDensity},
        // giants decide whatever the density
        Row{2.9, 1, N, true, SC, Rule::Giants}, Row{3.0, 2, A, true, SC, Rule::Giants},
        Row{3.1, 1, A, true, SC, Rule::Giants}, Row{6.9, 1, N, true, SC, Rule::Giants},
        Row{7.0, 1, N, true, SC, Rule::Giants}, Row{7.1, 1, T, true, SC, Rule::Giants},
        Row{std::nullopt, 1, N, true, SC, Rule::Giants},
        // density not evaluable
        Row{std::nullopt, 0, A, true, NS, Rule::DensityUnknown},
        // a figure shown as 7.0 is 7
        Row{6.96, 0, N, true, NS, Rule::DensityAndNoGiants},
        Row{3.04, 0, A, true, SC, Rule::LowDensityAbnormalShapes},
        // a finger that cannot be judged
        Row{7.0, 0, N, false, NE, Rule::NotEvaluable},
        Row{2.9, 1, A, false, NE, Rule::NotEvaluable}));

TEST(FastTrack, WorstFingerDecidesTheExamination)
{
    FingerFindings ok;
    ok.densityPerMm = 8.0;
    FingerFindings low;
    low.densityPerMm = 5.0;
    FingerFindings giant;
    giant.densityPerMm = 7.5;
    giant.giant = 1;
    FingerFindings none;
    none.evaluable = false;

    EXPECT_EQ(exam::FastTrack(std::vector<FingerFindings>{}).verdict, Verdict::NotEvaluable);
    EXPECT_EQ(exam::FastTrack(std::vector<FingerFindings>{none, none}).verdict, Verdict::NotEvaluable);

    const auto a = exam::FastTrack(std::vector<FingerFindings>{none, ok, low});
    EXPECT_EQ(a.verdict, Verdict::NonScleroderma);
    EXPECT_EQ(a.finger, 1);   // the first of equals

    const auto b = exam::FastTrack(std::vector<FingerFindings>{ok, none, giant, low});
    EXPECT_EQ(b.verdict, Verdict::Scleroderma);
    EXPECT_EQ(b.rule, Rule::Giants);
    EXPECT_EQ(b.finger, 2);
}

}  // namespace
