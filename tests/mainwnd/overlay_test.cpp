// Time stamp, recording marks and ruler, checked pixel by pixel.
#include "livefeed/FrameOverlay.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Vec3b kRed(0, 0, 255);

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat Reference(int w, int h, const char* text, cv::Point org, double scale, int thick)
{
    cv::Mat ref(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    ref(cv::Rect(0, 0, int(w * 0.3), h / 24)).setTo(cv::Scalar(151, 151, 151));
    cv::putText(ref, text, org, cv::FONT_HERSHEY_SCRIPT_SIMPLEX, scale,
                cv::Scalar(250, 250, 250), thick, cv::LINE_8);
    return ref;
}

TEST(Overlay, TimeStampFormat)
{
    EXPECT_EQ(overlay::FormatTimeStamp(QDateTime(QDate(2024, 5, 3), QTime(14, 22, 5))),
              QStringLiteral("2024/05/03 14:22:05"));
    EXPECT_EQ(overlay::FormatElapsed(8), QStringLiteral("00:00:08"));
    EXPECT_EQ(overlay::FormatElapsed(3725), QStringLiteral("01:02:05"));
    EXPECT_EQ(overlay::FormatElapsed(0), QStringLiteral("00:00:00"));
}

struct StampCase {
    int w, h, fw, fh;
    int bandW, bandH;
    double scale;
    int thickness, baseline;
};

TEST(Overlay, StampBandAndTextPerCameraSize)
{
    const StampCase cases[] = {
        {1280, 720, 1280, 720, 384, 30, 1.0, 2, 22},
        {640, 480, 640, 480, 192, 20, 0.5, 1, 15},
    };
    const char* text = "2024/05/03 14:22:05";
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(overlay::BandWidth(c.w), c.bandW);
        EXPECT_EQ(overlay::BandHeight(c.h), c.bandH);
        const overlay::StampFont f = overlay::MakeStampFont(c.w, c.h, c.fw, c.fh);
        EXPECT_DOUBLE_EQ(f.hscale, c.scale);
        EXPECT_DOUBLE_EQ(f.vscale, c.scale);
        EXPECT_EQ(f.thickness, c.thickness);
        EXPECT_EQ(f.baseline, c.baseline);

        cv::Mat frame(c.h, c.w, CV_8UC3, cv::Scalar(0, 0, 0));
        overlay::StampTime(frame, QString::fromLatin1(text), c.fw, c.fh);
        EXPECT_TRUE(SameImage(frame, Reference(c.w, c.h, text, {0, c.baseline}, c.scale,
                                               c.thickness)));
        // the band ends where it should
        EXPECT_EQ(frame.at<cv::Vec3b>(c.bandH, 0), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(frame.at<cv::Vec3b>(c.bandH - 1, c.bandW - 1)[1] >= 151, true);
        EXPECT_EQ(frame.at<cv::Vec3b>(0, c.w - 1), cv::Vec3b(0, 0, 0));
    }
}

// The text's strokes are found once per text and size, then only set: on
// any picture, and with the clip's elapsed time in between, the result is
// the strokes drawn on that picture.
TEST(Overlay, StampOnAnyPictureIsItsStrokes)
{
    const struct { const char* text; int w, h; bool marks; } seq[] = {
        {"2024/05/03 14:22:05", 1280, 720, false}, {"2024/05/03 14:22:05", 1280, 720, true},
        {"2024/05/03 14:22:06", 1280, 720, true},  {"2024/05/03 14:22:06", 640, 480, false},
        {"2024/05/03 14:22:05", 1280, 720, false}, {"2024/05/03 14:22:07", 1280, 720, true},
    };
    cv::RNG rng(3);
    for (const auto& c : seq) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.w);
        cv::Mat picture(c.h, c.w, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        cv::Mat frame = picture.clone();
        overlay::StampTime(frame, QString::fromLatin1(c.text), c.w, c.h);
        if (c.marks)
            overlay::DrawRecordingMarks(frame, 7, c.w, c.h);
        const overlay::StampFont f = overlay::MakeStampFont(c.w, c.h, c.w, c.h);
        cv::Mat ref = picture.clone();
        ref(cv::Rect(0, 0, overlay::BandWidth(c.w), overlay::BandHeight(c.h))).setTo(cv::Scalar(151, 151, 151));
        cv::putText(ref, c.text, {0, f.baseline}, cv::FONT_HERSHEY_SCRIPT_SIMPLEX, f.vscale, cv::Scalar(250, 250, 250),
                    f.thickness, cv::LINE_8);
        if (c.marks) {
            const int e = overlay::BandHeight(c.h);
            cv::putText(ref, "00:00:07", {int(3 * e + c.w * 0.5), e - (5 * c.h) / 480}, cv::FONT_HERSHEY_SCRIPT_SIMPLEX,
                        f.vscale, cv::Scalar(0, 0, 255), f.thickness, cv::LINE_8);
        }
        EXPECT_TRUE(SameImage(frame, ref));
    }
}

// The band is stamped from a copy kept while the text stays the same; the
// strokes that pass its lower edge (a row at 1280 x 720) are still set on
// each new picture, and a new second or size makes the copy again.
TEST(Overlay, StampKeptBetweenSecondsIsTheBandAndItsStrokes)
{
    const struct { int w, h, fw, fh; bool strokesBelowBand; } sizes[] = {
        {1280, 720, 1280, 720, true}, {640, 480, 640, 480, false}, {800, 600, 1280, 720, false},
        {2560, 1440, 1280, 720, true}, {1280, 400, 1280, 720, false},   // the last: no text, only the band
    };
    const char* seconds[] = {"2024/05/03 14:22:05", "2024/05/03 14:22:05", "2024/05/03 14:22:06",
                             "2024/05/03 14:22:05"};
    cv::RNG rng(11);
    for (const auto& c : sizes) {
        for (const char* text : seconds) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << text);
            cv::Mat picture(c.h, c.w, CV_8UC3);
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            cv::Mat frame = picture.clone();
            overlay::StampTime(frame, QString::fromLatin1(text), c.fw, c.fh);
            const overlay::StampFont f = overlay::MakeStampFont(c.w, c.h, c.fw, c.fh);
            const int e = overlay::BandHeight(c.h);
            cv::Mat ref = picture.clone();
            ref(cv::Rect(0, 0, overlay::BandWidth(c.w), e)).setTo(cv::Scalar(151, 151, 151));
            overlay::PutScaledText(ref, QString::fromLatin1(text), {0, f.baseline}, cv::FONT_HERSHEY_SCRIPT_SIMPLEX,
                                   f.hscale, f.vscale, f.thickness, cv::Scalar(250, 250, 250));
            EXPECT_TRUE(SameImage(frame, ref));
            const cv::Rect below(0, e, c.w, c.h - e);
            EXPECT_EQ(!SameImage(ref(below), picture(below)), c.strokesBelowBand);
        }
    }
}

TEST(Overlay, PicturesOfOtherWidthsNeverGiveAZeroThickness)
{
    // Wi-Fi pictures of any size against a 1280 x 720 camera size.
    for (cv::Size s : {cv::Size(800, 600), cv::Size(320, 240), cv::Size(1024, 768),
                       cv::Size(1920, 1080), cv::Size(100, 30)}) {
        SCOPED_TRACE(s.width);
        cv::Mat frame(s, CV_8UC3, cv::Scalar(0, 0, 0));
        const overlay::StampFont f = overlay::MakeStampFont(s.width, s.height, 1280, 720);
        EXPECT_GE(f.thickness, 1);
        ASSERT_NO_THROW(overlay::StampTime(frame, QStringLiteral("2024/05/03 14:22:05"), 1280, 720));
        ASSERT_NO_THROW(overlay::DrawRecordingMarks(frame, 8, 1280, 720));
        ASSERT_NO_THROW(overlay::DrawRuler(frame, 0));
        EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(151, 151, 151));
    }
    // 800 x 600: anisotropic scales 0.3125 / 0.4167; the text is still drawn in the band.
    cv::Mat frame(600, 800, CV_8UC3, cv::Scalar(0, 0, 0));
    overlay::StampTime(frame, QStringLiteral("2024/05/03 14:22:05"), 1280, 720);
    cv::Mat band = frame(cv::Rect(0, 0, 240, 25));
    cv::Mat ink;
    cv::inRange(band, cv::Scalar(250, 250, 250), cv::Scalar(250, 250, 250), ink);
    EXPECT_GT(cv::countNonZero(ink), 50);
    EXPECT_EQ(frame.at<cv::Vec3b>(25, 0), cv::Vec3b(0, 0, 0));
}

TEST(Overlay, RecordingDotBlinksAndElapsedText)
{
    struct { int seconds; bool dot; const char* text; } cases[] = {
        {7, false, "00:00:07"}, {8, true, "00:00:08"}, {3725, false, "01:02:05"}, {0, true, "00:00:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
        overlay::DrawRecordingMarks(frame, c.seconds, 1280, 720);
        cv::Mat ref(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
        if (c.dot)
            cv::circle(ref, {640, 15}, 15, cv::Scalar(0, 0, 255), -1, cv::LINE_8);
        // x = 3 E + W / 2 = 730, y = E - 5 H / 480 = 23
        cv::putText(ref, c.text, {730, 23}, cv::FONT_HERSHEY_SCRIPT_SIMPLEX, 1.0,
                    cv::Scalar(0, 0, 255), 2, cv::LINE_8);
        EXPECT_TRUE(SameImage(frame, ref));
        EXPECT_EQ(frame.at<cv::Vec3b>(15, 640) == kRed, c.dot);
    }
}

// The live pane scales the rest of a picture before the stamp is drawn, so
// the stamp and the recording marks must stay inside MarkRows.
TEST(Overlay, StampAndMarksStayInTheirRows)
{
    const struct { int w, h, fw, fh; } sizes[] = {
        {1280, 720, 1280, 720}, {640, 480, 640, 480}, {640, 480, 1280, 720}, {1920, 1080, 1280, 720},
        {1280, 720, 640, 480},  {320, 240, 640, 480}, {2592, 1944, 1280, 720}, {48, 24, 640, 480},
    };
    const char* stamps[] = {"2024/05/03 14:22:05", "9999/99/99 99:99:99", "0000/00/00 00:00:00", "8888/66/77 11:33:44"};
    for (const auto& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " camera " << c.fw << "x" << c.fh);
        const int rows = overlay::MarkRows(c.w, c.h, c.fw, c.fh);
        ASSERT_GE(rows, overlay::BandHeight(c.h));
        ASSERT_LE(rows, c.h);
        for (int k = 0; k < 4; ++k) {
            cv::Mat frame(c.h, c.w, CV_8UC3, cv::Scalar(0, 0, 0));
            overlay::StampTime(frame, QString::fromLatin1(stamps[k]), c.fw, c.fh);
            for (int s : {k * 2, 35999 + k, 359999 - k})   // the dot, and every digit of the elapsed text
                overlay::DrawRecordingMarks(frame, s, c.fw, c.fh);
            if (rows < c.h) {
                EXPECT_EQ(cv::countNonZero(frame.rowRange(rows, c.h).reshape(1)), 0) << stamps[k];
            }
        }
    }
}

// Crop of a label as the ruler should have drawn it, next to the tick column.
cv::Mat LabelCrop(const cv::Mat& img, int x, int y)
{
    const cv::Rect r = cv::Rect(x + 1, y - 13, 44, 16) & cv::Rect(0, 0, img.cols, img.rows);
    return img(r).clone();
}

cv::Mat ExpectedLabel(cv::Size size, const char* text, int x, int y)
{
    cv::Mat ref(size, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(ref, text, {x, y}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 1, cv::LINE_8);
    return LabelCrop(ref, x, y);
}

TEST(Overlay, Ruler640x480Scale0)
{
    cv::Mat f(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    overlay::DrawRuler(f, 0);
    for (int x = 0; x < 640; ++x)
        ASSERT_EQ(f.at<cv::Vec3b>(240, x), kRed) << x;
    for (int y = 0; y < 480; ++y)
        ASSERT_EQ(f.at<cv::Vec3b>(y, 320), kRed) << y;

    struct Tick { int x, y; const char* label; };
    const Tick horizontal[] = {{220, 0, "1.54"}, {120, 0, "3.08"}, {20, 0, "4.62"},
                               {420, 0, "1.54"}, {520, 0, "3.08"}, {620, 0, "4.62"}};
    for (const Tick& t : horizontal) {
        SCOPED_TRACE(t.x);
        EXPECT_EQ(f.at<cv::Vec3b>(210, t.x), kRed);   // 60 px long, centred on the axis
        EXPECT_EQ(f.at<cv::Vec3b>(255, t.x), kRed);
        EXPECT_NE(f.at<cv::Vec3b>(209, t.x), kRed);
        EXPECT_TRUE(SameImage(LabelCrop(f, t.x, 270), ExpectedLabel(f.size(), t.label, t.x, 270)));
    }
    const Tick vertical[] = {{0, 140, "1.54"}, {0, 40, "3.08"}, {0, 340, "1.54"}, {0, 440, "3.08"}};
    for (const Tick& t : vertical) {
        SCOPED_TRACE(t.y);
        EXPECT_EQ(f.at<cv::Vec3b>(t.y, 290), kRed);
        EXPECT_EQ(f.at<cv::Vec3b>(t.y, 350), kRed);
        EXPECT_NE(f.at<cv::Vec3b>(t.y, 289), kRed);
        EXPECT_TRUE(SameImage(LabelCrop(f, 350, t.y), ExpectedLabel(f.size(), t.label, 350, t.y)));
    }
    // no major tick beyond the picture's hundreds; minor ticks every 10 px, 20 px long
    EXPECT_NE(f.at<cv::Vec3b>(215, 270), kRed);
    EXPECT_EQ(f.at<cv::Vec3b>(230, 270), kRed);
    EXPECT_EQ(f.at<cv::Vec3b>(250, 630), kRed);
    EXPECT_NE(f.at<cv::Vec3b>(251, 630), kRed);
    EXPECT_EQ(f.at<cv::Vec3b>(10, 310), kRed);
    EXPECT_EQ(f.at<cv::Vec3b>(470, 330), kRed);
    EXPECT_NE(f.at<cv::Vec3b>(235, 275), kRed);   // between minor ticks
}

TEST(Overlay, Ruler1280x720Scale1LabelsRightAndBelow)
{
    cv::Mat f(720, 1280, CV_8UC3, cv::Scalar(255, 255, 255));
    overlay::DrawRuler(f, 1);
    EXPECT_TRUE(SameImage(LabelCrop(f, 540, 390), ExpectedLabel(f.size(), "0.52", 540, 390)));
    EXPECT_TRUE(SameImage(LabelCrop(f, 670, 260), ExpectedLabel(f.size(), "0.52", 670, 260)));
    EXPECT_TRUE(SameImage(LabelCrop(f, 1240, 390), ExpectedLabel(f.size(), "3.11", 1240, 390)));
}

TEST(Overlay, WrongImageKindsAreLeftAlone)
{
    cv::Mat empty;
    EXPECT_NO_THROW(overlay::DrawRuler(empty, 0));
    EXPECT_NO_THROW(overlay::StampTime(empty, QStringLiteral("x"), 1280, 720));
    cv::Mat gray(480, 640, CV_8UC1, cv::Scalar(7));
    overlay::DrawRuler(gray, 0);
    EXPECT_EQ(cv::countNonZero(gray != 7), 0);
}

}  // namespace
