// Follow-up alignment: the same generated field seen again shifted, turned
// and scaled, with new noise and blur, and with loops that grew in between,
// must land within 2 px everywhere.
#include "analysis/Align.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

struct Case {
    double dx, dy, angleDeg, scale;
    double blur, noise;
    unsigned seed = 11;
    unsigned missingLoops = 0;   // loops the earlier picture lacks: the field before they grew
};

// earlier(q) = scene(S q): S turns by -angle and shrinks by 1/scale about the
// picture centre, then moves by the crop less the shift; the current picture
// is the scene's crop. So the earlier picture is the scene turned by angle,
// grown by scale and shifted.
cv::Matx23d SceneFromEarlier(const Case& c, cv::Point2d centre, cv::Point2d crop)
{
    const double a = c.angleDeg * CV_PI / 180.0;
    const double ca = std::cos(a) / c.scale, sa = std::sin(a) / c.scale;
    const cv::Matx33d toCentre(1, 0, -centre.x, 0, 1, -centre.y, 0, 0, 1);
    const cv::Matx33d turn(ca, -sa, 0, sa, ca, 0, 0, 0, 1);
    const cv::Matx33d back(1, 0, centre.x + crop.x - c.dx, 0, 1, centre.y + crop.y - c.dy, 0, 0, 1);
    const cv::Matx33d m = back * turn * toCentre;
    return cv::Matx23d(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
}

class AlignCases : public ::testing::TestWithParam<Case> {};

TEST_P(AlignCases, EarlierPictureLandsWithinTwoPixels)
{
    const Case c = GetParam();
    const cv::Size pic(1280, 720);
    const cv::Mat scene = qa::MakeField(cv::Size(1920, 1440), c.seed);
    const cv::Point2d crop((scene.cols - pic.width) / 2.0, (scene.rows - pic.height) / 2.0);
    const cv::Mat current =
        qa::Degrade(scene(cv::Rect(int(crop.x), int(crop.y), pic.width, pic.height)).clone(), 0.6, 4, 1);
    const cv::Point2d centre(pic.width / 2.0, pic.height / 2.0);
    const cv::Matx23d s = SceneFromEarlier(c, centre, crop);
    const cv::Mat before = c.missingLoops ? qa::MakeField(scene.size(), c.seed, 1.0, c.missingLoops) : scene;
    cv::Mat earlier;
    cv::warpAffine(before, earlier, s, pic, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    earlier = qa::Degrade(earlier, c.blur, c.noise, 7);

    const qa::Alignment a = qa::AlignPictures(earlier, current);
    ASSERT_TRUE(a.ok) << a.error;
    // truth: an earlier pixel q shows the scene at s q, which is the current
    // pixel s q - crop
    double worst = 0;
    for (int y = 0; y <= pic.height; y += pic.height / 8)
        for (int x = 0; x <= pic.width; x += pic.width / 8) {
            const cv::Vec3d q(x, y, 1);
            const cv::Vec2d truth = s * q - cv::Vec2d(crop.x, crop.y);
            if (truth[0] < 0 || truth[1] < 0 || truth[0] > pic.width || truth[1] > pic.height)
                continue;
            const cv::Vec2d got = a.toCurrent * q;
            worst = std::max(worst, cv::norm(got - truth));
        }
    RecordProperty("worst_px", std::to_string(worst));
    EXPECT_LE(worst, 2.0) << "angle " << a.angleDeg << " scale " << a.scale << " shift " << a.shift;
}

INSTANTIATE_TEST_SUITE_P(Pairs, AlignCases,
                         ::testing::Values(Case{0, 0, 0, 1.0, 0.5, 3},
                                           Case{80, -45, 0, 1.0, 1.0, 5},
                                           Case{-60, 70, 8, 1.0, 0.8, 4},
                                           Case{35, 20, -8, 1.05, 1.2, 6},
                                           Case{-80, -30, 5, 0.95, 0.5, 5},
                                           Case{70, 60, -6.5, 0.96, 1.5, 8},
                                           Case{-20, 80, 3, 1.03, 0.0, 2},
                                           Case{55, -80, -8, 1.05, 1.0, 6, 23},
                                           Case{-75, 10, 7.5, 0.95, 1.5, 8, 37},
                                           Case{10, -70, -4, 1.02, 0.8, 5, 51},
                                           Case{60, -40, 6, 1.04, 1.0, 5, 11, 0b100100},
                                           Case{-80, 50, -8, 0.95, 1.2, 6, 23, 0b1010}));

TEST(Align, UnrelatedPicturesAreRefused)
{
    const cv::Mat a = qa::MakeField(cv::Size(1280, 720), 3);
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randu(noise, 0, 255);
    const qa::Alignment r = qa::AlignPictures(noise, a);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(qa::AlignPictures(cv::Mat(), a).ok);
}

}  // namespace
