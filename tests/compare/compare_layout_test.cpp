// The compare window's place and its controls from the screen metrics.
#include "compare/CompareLayout.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    int S, F;
    QRect window, left, right, hint, caption;
};

QRect Span(int x0, int y0, int x1, int y1) { return QRect(x0, y0, x1 - x0, y1 - y0); }

const Case kCases[] = {
    // 1920 x 1080 with a 40 px taskbar: F = 1040 - 23.
    {"1920, F 1017", 1920, 1017, QRect(288, 113, 1344, 680), Span(17, 153, 660, 646),
     Span(679, 153, 1323, 646), Span(1008, 125, 1344, 153), QRect(0, 0, 1344, 146)},
    // the same screen without a taskbar
    {"1920, F 1057", 1920, 1057, Span(288, 117, 1632, 799), Span(17, 153, 660, 647),
     Span(679, 153, 1323, 647), Span(1008, 126, 1344, 153), QRect(0, 0, 1344, 146)},
    {"1366, F 705", 1366, 705, Span(204, 78, 1161, 561), Span(12, 108, 470, 458),
     Span(484, 108, 942, 458), Span(717, 89, 957, 108), QRect(0, 0, 957, 103)},
};

class CompareLayoutTable : public ::testing::TestWithParam<Case> {};

TEST_P(CompareLayoutTable, Figures)
{
    const Case& c = GetParam();
    const CompareLayout L = ComputeCompareLayout(c.S, c.F);
    EXPECT_EQ(L.window, c.window);
    EXPECT_EQ(L.leftPane, c.left);
    EXPECT_EQ(L.rightPane, c.right);
    EXPECT_EQ(L.hint, c.hint);
    EXPECT_EQ(L.caption, c.caption);
    // the clip buttons sit on the window's bottom edge under the right pane
    const int y = c.window.height() - 24;
    EXPECT_EQ(L.play, QRect(c.right.left(), y, 24, 24));
    EXPECT_EQ(L.pause, QRect(c.right.left() + 30, y, 24, 24));
    EXPECT_EQ(L.stop, QRect(c.right.left() + 60, y, 24, 24));
}

INSTANTIATE_TEST_SUITE_P(Screens, CompareLayoutTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(CompareLayout, BottomEdgeIsTheFloatingPointSumTruncated)
{
    // 1920 * 400 * 0.7 / 842 = 638.48..., plus (110 * 1017) / 720 = 155
    EXPECT_EQ(ComputeCompareLayout(1920, 1017).window.bottom() + 1, 793);
    // the right pane is the one whose size the player's aspect ratio names
    EXPECT_EQ(ComputeCompareLayout(1920, 1017).rightPane.size(), QSize(644, 493));
}

}  // namespace
