// Stage-micrometer calibration on generated pictures with a known scale:
// noise, blur, rotation, JPEG 60, unequal x and y scales.
#include "analysis/Calibration.h"
#include "analysis/CalibrationStore.h"
#include "analysis/Synthetic.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

struct Variant {
    double rotationDeg, blurSigma, yOverX;
};
// each (spacing, scale) pair is run in all three
const Variant kVariants[] = {{0, 0.5, 1.0}, {-7, 1.0, 1.03}, {15, 2.0, 0.98}};

class MicrometerScale : public ::testing::TestWithParam<double> {};

TEST_P(MicrometerScale, ScaleWithinHalfPercentInXAndY)
{
    const double spacing = GetParam();
    std::printf("spacing um | um/px x | um/px y | rot | blur | err x %%  | err y %%\n");
    for (double scale : {0.5, 1.0, 2.0, 3.0}) {
        const double period = spacing / scale;
        // below 5 px per tick the ticks alias; above 200 px fewer than
        // four fit across a 1280 x 720 picture
        if (period < 5 || period > 200)
            continue;
        int k = 0;
        for (const Variant& v : kVariants) {
            qa::MicrometerSpec m;
            m.spacingUm = spacing;
            m.umPerPxX = scale;
            m.umPerPxY = scale * v.yOverX;
            m.rotationDeg = v.rotationDeg;
            // a sigma-2 blur wipes out lines 5 px apart: there sigma 1
            m.blurSigma = period < 6.5 ? std::min(v.blurSigma, 1.0) : v.blurSigma;
            m.noiseSigma = 6;
            m.jpegQuality = 60;
            m.seed = unsigned(spacing * 10 + scale * 100 + k++);
            const qa::ScaleEstimate e = qa::CalibrateMicrometer(qa::MakeMicrometer(m), spacing);
            ASSERT_TRUE(e.ok) << e.error << " spacing " << spacing << " scale " << scale;
            EXPECT_TRUE(e.bothAxes);
            const double ex = 100 * (e.umPerPxX / m.umPerPxX - 1), ey = 100 * (e.umPerPxY / m.umPerPxY - 1);
            std::printf("%10.0f | %7.3f | %7.3f | %3.0f | %4.1f | %+8.3f | %+8.3f\n", spacing, m.umPerPxX, m.umPerPxY,
                        m.rotationDeg, m.blurSigma, ex, ey);
            EXPECT_LE(std::abs(ex), 0.5) << "spacing " << spacing << " scale " << scale << " rot " << v.rotationDeg;
            EXPECT_LE(std::abs(ey), 0.5) << "spacing " << spacing << " scale " << scale << " rot " << v.rotationDeg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spacings, MicrometerScale, ::testing::Values(5.0, 10.0, 20.0, 50.0, 100.0));

// Ticks 3 to 5 px apart, turned up to 15 degrees, blurred, JPEG 60: the
// fine comb under the wider lines every fifth is what sets the scale.
TEST(Micrometer, FineRulersFromThreePixels)
{
    struct Fine {
        double spacingUm, umPerPx, rotationDeg, blur;
        bool grid;
    };
    const Fine cases[] = {
        {5, 1.35, 15, 1.0, true},  {5, 1.35, -15, 1.3, true}, {5, 1.35, 15, 1.0, false},
        {5, 1.65, 15, 1.0, true},  {5, 1.2, 10, 0.8, true},   {10, 2.5, -12, 1.0, true},
        {5, 1.3, 7, 1.2, true},    {5, 1.35, 0, 1.3, true},
    };
    std::printf("spacing um | um/px | period px | rot | blur | grid | err x %% | err y %%\n");
    for (const Fine& c : cases) {
        qa::MicrometerSpec m;
        m.spacingUm = c.spacingUm;
        m.umPerPxX = m.umPerPxY = c.umPerPx;
        m.rotationDeg = c.rotationDeg;
        m.blurSigma = c.blur;
        m.noiseSigma = 6;
        m.jpegQuality = 60;
        m.bothAxes = c.grid;
        const qa::ScaleEstimate e = qa::CalibrateMicrometer(qa::MakeMicrometer(m), c.spacingUm);
        ASSERT_TRUE(e.ok) << e.error << " period " << c.spacingUm / c.umPerPx << " rot " << c.rotationDeg;
        EXPECT_EQ(e.bothAxes, c.grid);
        const double ex = 100 * (e.umPerPxX / c.umPerPx - 1), ey = 100 * (e.umPerPxY / c.umPerPx - 1);
        std::printf("%10.0f | %5.2f | %9.2f | %3.0f | %4.1f | %4s | %+7.3f | %+7.3f\n", c.spacingUm, c.umPerPx,
                    c.spacingUm / c.umPerPx, c.rotationDeg, c.blur, c.grid ? "yes" : "no", ex, ey);
        EXPECT_LE(std::abs(ex), 0.5) << "period " << c.spacingUm / c.umPerPx << " rot " << c.rotationDeg;
        EXPECT_LE(std::abs(ey), 0.5) << "period " << c.spacingUm / c.umPerPx << " rot " << c.rotationDeg;
    }
}

TEST(Micrometer, CapillaryFieldsAreMostlyRefused)
{
    // evenly spaced loops are a coarse regular texture: most fields are
    // refused; the rest read as a scale far from any objective's, which the
    // calibration dialog questions against the built-in scale
    int refused = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const qa::ScaleEstimate e = qa::CalibrateMicrometer(qa::MakeField({1280, 720}, seed), 10);
        refused += !e.ok;
        if (e.ok) {
            EXPECT_LT(e.umPerPxX, 0.1) << "seed " << seed;   // a period of over 100 px
        }
    }
    std::printf("capillary fields refused: %d of 8\n", refused);
    EXPECT_GE(refused, 6);
}

TEST(Micrometer, LinearScaleGivesOneScaleForBothAxes)
{
    for (double rot : {0.0, 10.0}) {
        qa::MicrometerSpec m;
        m.spacingUm = 10;
        m.umPerPxX = m.umPerPxY = 0.8;
        m.rotationDeg = rot;
        m.bothAxes = false;
        m.noiseSigma = 6;
        m.jpegQuality = 60;
        const qa::ScaleEstimate e = qa::CalibrateMicrometer(qa::MakeMicrometer(m), 10);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_FALSE(e.bothAxes);
        EXPECT_NEAR(e.umPerPxX, 0.8, 0.004);
        EXPECT_DOUBLE_EQ(e.umPerPxX, e.umPerPxY);
    }
}

TEST(Micrometer, PicturesWithoutScaleAreRefused)
{
    cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(120, 130, 140));
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    struct Case {
        const char* name;
        cv::Mat picture;
        double spacing;
    } cases[] = {
        {"flat grey", flat, 10},
        {"white noise", noise, 10},
        {"empty", cv::Mat(), 10},
        {"tiny", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), 10},
        {"zero spacing", qa::MakeMicrometer({}), 0},
        {"negative spacing", qa::MakeMicrometer({}), -5},
    };
    for (const Case& c : cases) {
        const qa::ScaleEstimate e = qa::CalibrateMicrometer(c.picture, c.spacing);
        EXPECT_FALSE(e.ok) << c.name << ": " << e.umPerPxX;
        EXPECT_FALSE(e.error.empty()) << c.name;
        EXPECT_EQ(e.error.find('\n'), std::string::npos) << c.name;
    }
}

TEST(Micrometer, ProfilePeriodOfACombWithLongTicks)
{
    // a comb 12.4 samples apart with every fifth tooth twice as high: the
    // period is the comb's, not five times it
    std::vector<double> p(1000);
    for (size_t i = 0; i < p.size(); ++i) {
        const double ph = std::fmod(i / 12.4, 1.0);
        const int tooth = int(i / 12.4);
        p[i] = (ph < 0.15 ? (tooth % 5 == 0 ? 2.0 : 1.0) : 0.0);
    }
    double strength = 0;
    EXPECT_NEAR(qa::ProfilePeriod(p, 2.5, &strength), 12.4, 0.02);
    EXPECT_GT(strength, 0.3);
}

TEST(CalibrationStoreFile, RoundTripReplaceAndDamage)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Calibration.ini").toStdString();
    qa::CalibrationStore store;
    ASSERT_TRUE(store.Load(path));   // none yet: empty
    EXPECT_EQ(store.Find("50X", 1280, 720), nullptr);
    store.Put(qa::CalibrationStore::Make("50X", 1280, 720, 1.5312, 1.5344, 10, 1700000000));
    store.Put(qa::CalibrationStore::Make("200X", 640, 480, 0.612, 0.611, 10, 1700000100));
    store.Put(qa::CalibrationStore::Make("50X", 1280, 720, 1.5, 1.5, 20, 1700000200));   // replaces the first
    ASSERT_TRUE(store.Save(path));

    qa::CalibrationStore back;
    ASSERT_TRUE(back.Load(path));
    ASSERT_EQ(back.Profiles().size(), 2u);
    const qa::CalibrationProfile* p = back.Find("50X", 1280, 720);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->umPerPxX, 1.5);
    EXPECT_DOUBLE_EQ(p->spacingUm, 20);
    EXPECT_EQ(p->id.rfind("50X-1280x720-", 0), 0u);
    EXPECT_FALSE(p->date.empty());
    EXPECT_EQ(back.Find("50X", 640, 480), nullptr);   // another size: no calibration
    EXPECT_EQ(back.Find("200X", 1280, 720), nullptr);

    // a damaged profile is dropped and reported; the good one still loads
    std::ofstream(path, std::ios::app) << "[200X 1280x720]\nId=x\nUmPerPxX=abc\n";
    qa::CalibrationStore damaged;
    std::string err;
    EXPECT_FALSE(damaged.Load(path, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_NE(damaged.Find("50X", 1280, 720), nullptr);
    EXPECT_EQ(damaged.Find("200X", 1280, 720), nullptr);
}


// Only finite scales of a real microscope are taken from the file, each
// refusal named; what is saved reads back to the same double exactly.
TEST(CalibrationStoreFile, ValuesAreCheckedAndRoundTripExactly)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Calibration.ini").toStdString();
    const struct {
        const char* text;
        bool used;
    } values[] = {
        {"1.5312", true}, {"0.01", true}, {"100", true}, {"2e-1", true},
        {"inf", false}, {"-inf", false}, {"nan", false}, {"1e-300", false}, {"5e-7", false}, {"0", false},
        {"-1.5", false}, {"0.0099", false}, {"100.5", false}, {"1e6", false}, {"0x1p3", false}, {"1.5abc", false},
        {"", false},
    };
    for (const auto& v : values) {
        std::ofstream(path, std::ios::trunc) << "[50X 1280x720]\nId=a\nUmPerPxX=" << v.text << "\nUmPerPxY=1.5\n";
        qa::CalibrationStore store;
        std::string err;
        EXPECT_EQ(store.Load(path, &err), v.used) << v.text;
        EXPECT_EQ(store.Find("50X", 1280, 720) != nullptr, v.used) << v.text;
        if (!v.used) {
            EXPECT_NE(err.find(std::string("UmPerPxX=") + v.text + " refused"), std::string::npos) << v.text << ": " << err;
        }
    }

    qa::CalibrationStore store;
    const double scales[] = {1.0 / 3, 0.1234567890123456, 0.01, 99.99999999999999, 0.7812500000000001};
    int w = 100;
    for (double s : scales)
        store.Put(qa::CalibrationStore::Make("50X", w++, 480, s, 0.1 + s / 7000, 10.0 / 3, 1700000000));
    std::string err;
    ASSERT_TRUE(store.Save(path, &err)) << err;
    qa::CalibrationStore back;
    ASSERT_TRUE(back.Load(path, &err)) << err;
    w = 100;
    for (double s : scales) {
        const qa::CalibrationProfile* p = back.Find("50X", w++, 480);
        ASSERT_NE(p, nullptr) << s;
        EXPECT_EQ(p->umPerPxX, s);
        EXPECT_EQ(p->umPerPxY, 0.1 + s / 7000);
        EXPECT_EQ(p->spacingUm, 10.0 / 3);
    }

    // a scale no microscope has is refused when saved, not lost at the next start
    store.Put(qa::CalibrationStore::Make("200X", 1280, 720, 4e-7, 4e-7, 10, 1700000000));
    EXPECT_FALSE(store.Save(path, &err));
    EXPECT_NE(err.find("out of range"), std::string::npos) << err;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.Profiles().size(), std::size(scales));   // the file as it was
}

}  // namespace
