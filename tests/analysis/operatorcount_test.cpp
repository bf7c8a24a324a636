// The operator's count on a generated nail-fold picture: the bracket laid
// along the row, marks taken out and put in, undo, "not evaluable", and the
// next live picture keeping what the operator did.
#include "analysis/OperatorCount.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace {

struct Fold {
    qa::NailfoldScene scene;
    qa::NailfoldTruth truth;
    cv::Mat picture;
    Fold(unsigned seed, double noise = 2)
    {
        scene.umPerPx = 1.5;
        scene.rowAngleDeg = 12;
        scene.cuticle = true;
        scene.noiseSigma = noise;
        scene.seed = seed;
        picture = qa::MakeNailfold(scene, &truth);
    }
    qa::Scale Scale() const { return {scene.umPerPx, scene.umPerPx}; }
};

int TruthInside(const Fold& f, const qa::Segment& s)
{
    std::vector<qa::Capillary> all;
    for (const qa::NailfoldLoop& l : f.truth.loops)
        all.push_back({l.apex});
    return int(qa::AlongSegment(all, s, f.Scale()).size());
}

TEST(OperatorCount, BracketAlongTheRowMarksRemovedAddedAndUndone)
{
    const Fold f(11);
    qa::OperatorCount count;
    EXPECT_FALSE(count.DensityPerMm().has_value());
    count.SetPicture(f.picture, f.Scale());
    const qa::Segment seg = count.BracketSegment();
    EXPECT_NEAR(qa::DistanceUm(seg.from, seg.to, f.Scale()), 1000, 1);
    EXPECT_NEAR(count.GetBracket().angleDeg, f.scene.rowAngleDeg, 2);
    const auto marks = count.Marks();
    const int truth = TruthInside(f, seg);
    ASSERT_GE(truth, 6);
    EXPECT_NEAR(int(marks.size()), truth, 1);
    ASSERT_TRUE(count.DensityPerMm().has_value());
    EXPECT_DOUBLE_EQ(*count.DensityPerMm(), double(marks.size()));

    // take one out (a click a few px off it), then put it back by hand
    const qa::Capillary taken = marks[2].capillary;
    EXPECT_FALSE(count.RemoveNear(taken.apex + cv::Point2d(40, 0), 6));   // nothing there
    ASSERT_TRUE(count.RemoveNear(taken.apex + cv::Point2d(3, -2), 6));
    EXPECT_EQ(count.Marks().size(), marks.size() - 1);
    EXPECT_DOUBLE_EQ(*count.DensityPerMm(), double(marks.size() - 1));
    count.Add(taken.apex);
    const auto after = count.Marks();
    ASSERT_EQ(after.size(), marks.size());
    const auto added = std::find_if(after.begin(), after.end(), [](const qa::CountMark& m) { return m.added; });
    ASSERT_NE(added, after.end());
    EXPECT_TRUE(added->capillary.measured);
    EXPECT_NEAR(added->capillary.apexUm, taken.apexUm, 3);
    EXPECT_EQ(added->capillary.widthClass, qa::ClassifyWidth(added->capillary.apexUm));
    // an added mark is removed like any other
    ASSERT_TRUE(count.RemoveNear(added->capillary.apex, 6));
    EXPECT_EQ(count.Marks().size(), marks.size() - 1);

    count.SetNotEvaluable(true);
    EXPECT_FALSE(count.DensityPerMm().has_value());
    // undo walks back: not evaluable, the added mark's removal, the addition, the removal
    ASSERT_TRUE(count.Undo());
    EXPECT_TRUE(count.DensityPerMm().has_value());
    ASSERT_TRUE(count.Undo());
    EXPECT_EQ(count.Marks().size(), marks.size());
    ASSERT_TRUE(count.Undo());
    ASSERT_TRUE(count.Undo());
    EXPECT_EQ(count.Marks().size(), marks.size());
    EXPECT_FALSE(count.CanUndo());
    EXPECT_FALSE(count.Undo());
}

TEST(OperatorCount, TheNextLivePictureKeepsBracketAndCorrections)
{
    const Fold first(21, 2), next(21, 4);   // the same field, another moment's noise
    qa::OperatorCount count;
    count.SetPicture(first.picture, first.Scale());
    // dragged along the row by 200 um and turned a little
    const double a = first.scene.rowAngleDeg * CV_PI / 180;
    const cv::Point2d moved = count.GetBracket().centre + cv::Point2d(std::cos(a), std::sin(a)) * (200 / 1.5);
    count.MoveBracket(moved);
    const double laid = count.GetBracket().angleDeg;
    count.TurnBracket(laid + 1);
    const auto marks = count.Marks();
    ASSERT_GE(marks.size(), 4u);
    const cv::Point2d taken = marks[1].capillary.apex;
    ASSERT_TRUE(count.RemoveNear(taken, 6));

    // what the detector alone finds in that bracket on the next picture
    qa::OperatorCount fresh;
    fresh.SetPicture(next.picture, next.Scale());
    fresh.PlaceBracket(moved, laid + 1);
    const auto found = fresh.Marks();
    ASSERT_TRUE(std::any_of(found.begin(), found.end(),
                            [&](const qa::CountMark& m) { return cv::norm(m.capillary.apex - taken) * 1.5 < 12; }));

    count.SetPicture(next.picture, next.Scale());
    EXPECT_EQ(count.GetBracket().centre, moved);
    EXPECT_DOUBLE_EQ(count.GetBracket().angleDeg, laid + 1);
    const auto kept = count.Marks();
    EXPECT_EQ(kept.size(), found.size() - 1);
    EXPECT_TRUE(std::none_of(kept.begin(), kept.end(),
                             [&](const qa::CountMark& m) { return cv::norm(m.capillary.apex - taken) * 1.5 < 12; }));
    ASSERT_TRUE(count.Undo());
    EXPECT_EQ(count.Marks().size(), found.size());
    ASSERT_TRUE(count.Undo());
    EXPECT_DOUBLE_EQ(count.GetBracket().angleDeg, laid);
    ASSERT_TRUE(count.Undo());
    EXPECT_NE(count.GetBracket().centre, moved);
}

}  // namespace
