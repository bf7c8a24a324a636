// CvvImage: allocation rules, copies, partial loads and the two drawing paths.
#include "capture/CvvImage.h"

#include <QImage>
#include <QPainter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

struct CreateCase {
    int w, h, bpp, origin;
    bool ok;
};

TEST(CvvCreate, RefusesBadArguments)
{
    const CreateCase cases[] = {
        {10000, 10, 24, 0, false}, {-1, 10, 24, 0, false}, {10, -1, 24, 0, false},
        {640, 480, 16, 0, false},  {640, 480, 24, 2, false}, {640, 480, 24, -1, false},
        {640, 480, 24, 0, true},   {9999, 1, 8, 1, true},   {3, 3, 32, 0, true},
    };
    for (const CreateCase& c : cases) {
        CvvImage img;
        EXPECT_EQ(img.Create(c.w, c.h, c.bpp, c.origin), c.ok) << c.w << "x" << c.h << " bpp " << c.bpp << " origin " << c.origin;
        EXPECT_EQ(img.GetImage() != nullptr, c.ok);
    }
}

TEST(CvvCreate, KeepsBufferForSameRequestAndPadsRows)
{
    CvvImage img;
    ASSERT_TRUE(img.Create(641, 3, 24, 0));
    const uchar* data = img.GetImage()->data;
    EXPECT_EQ(img.GetImage()->step[0], 1924u);   // 3 * 641 = 1923 padded to 4
    EXPECT_EQ(img.Bpp(), 24);
    ASSERT_TRUE(img.Create(641, 3, 24, 1));
    EXPECT_EQ(img.GetImage()->data, data);
    EXPECT_EQ(img.Origin(), 1);
    ASSERT_TRUE(img.Create(640, 3, 24, 0));
    EXPECT_EQ(img.Width(), 640);
    // a refused request leaves the held image alone
    EXPECT_FALSE(img.Create(640, 480, 16, 0));
    EXPECT_EQ(img.Width(), 640);
    img.Destroy();
    EXPECT_EQ(img.GetImage(), nullptr);
    EXPECT_EQ(img.Bpp(), 0);
}

TEST(CvvCopyOf, ChannelsFollowDesiredColour)
{
    const cv::Mat grey(4, 5, CV_8UC1, cv::Scalar(77));
    const cv::Mat bgr(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    struct { const cv::Mat* src; int desired; int channels; } cases[] = {
        {&grey, 1, 3}, {&grey, 0, 1}, {&grey, -1, 1}, {&bgr, -1, 3}, {&bgr, 0, 1}, {&bgr, 5, 3},
    };
    for (const auto& c : cases) {
        CvvImage img;
        img.CopyOf(c.src, c.desired);
        ASSERT_NE(img.GetImage(), nullptr);
        EXPECT_EQ(img.GetImage()->channels(), c.channels) << "src cn " << c.src->channels() << " desired " << c.desired;
        EXPECT_EQ(img.GetImage()->size(), c.src->size());
    }
    CvvImage g;
    g.CopyOf(&grey, 1);
    EXPECT_EQ(g.GetImage()->at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));
}

TEST(CvvCopyOf, RegionOfInterestOnlyAndInvalidSourcesIgnored)
{
    cv::Mat src(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
    src(cv::Rect(2, 3, 4, 5)).setTo(cv::Scalar(1, 2, 3));
    CvvImage a;
    const cv::Mat roi = src(cv::Rect(2, 3, 4, 5));
    a.CopyOf(&roi, 1);
    ASSERT_EQ(a.GetImage()->size(), cv::Size(4, 5));
    EXPECT_EQ(cv::countNonZero(a.GetImage()->reshape(1) == 0), 0);

    CvvImage whole;
    whole.CopyOf(src, 1);
    whole.SetImageROI(cv::Rect(2, 3, 4, 5));
    CvvImage b;
    b.CopyOf(whole, 1);
    EXPECT_EQ(b.GetImage()->size(), cv::Size(4, 5));

    CvvImage c;
    c.CopyOf(static_cast<const cv::Mat*>(nullptr), 1);
    c.CopyOf(cv::Mat(), 1);
    CvvImage empty;
    c.CopyOf(empty, 1);
    EXPECT_EQ(c.GetImage(), nullptr);
}

TEST(CvvFill, PacksBlueGreenRedFromLowBytes)
{
    CvvImage img;
    ASSERT_TRUE(img.Create(2, 2, 24, 0));
    img.Fill(0x00FF8040);
    EXPECT_EQ(img.GetImage()->at<cv::Vec3b>(1, 1), cv::Vec3b(0x40, 0x80, 0xFF));
}

class CvvLoadRect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // 40 x 30 picture: left half blue, right half red
        cv::Mat pic(30, 40, CV_8UC3, cv::Scalar(255, 0, 0));
        pic(cv::Rect(20, 0, 20, 30)).setTo(cv::Scalar(0, 0, 255));
        m_path = (m_dir.path() + "/pic.bmp").toStdString();
        ASSERT_TRUE(cv::imwrite(m_path, pic));
    }
    QTemporaryDir m_dir;
    std::string m_path;
};

TEST_F(CvvLoadRect, ZeroSizeOutsideAndClipped)
{
    struct { cv::Rect r; bool ok; cv::Size size; } cases[] = {
        {{5, 5, 0, 10}, true, {40, 30}},        // zero width: whole picture
        {{41, 0, 5, 5}, false, {}},            // starts beyond the picture
        {{0, 31, 5, 5}, false, {}},
        {{-10, -10, 5, 5}, false, {}},         // ends before it
        {{0, 0, -1, 5}, false, {}},            // negative size
        {{30, 20, 20, 20}, true, {10, 10}},    // partly outside: clipped
        {{-5, -5, 15, 15}, true, {10, 10}},
    };
    for (const auto& c : cases) {
        CvvImage img;
        EXPECT_EQ(img.LoadRect(m_path.c_str(), 1, c.r), c.ok) << c.r;
        if (c.ok) {
            ASSERT_NE(img.GetImage(), nullptr);
            EXPECT_EQ(img.GetImage()->size(), c.size) << c.r;
        }
    }
    CvvImage clipped;
    ASSERT_TRUE(clipped.LoadRect(m_path.c_str(), 1, cv::Rect(30, 20, 20, 20)));
    EXPECT_EQ(clipped.GetImage()->at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    // the window-rectangle form: right/bottom exclusive
    CvvImage win;
    ASSERT_TRUE(win.LoadRect(m_path.c_str(), 1, WinRect{18, 0, 22, 3}));
    EXPECT_EQ(win.GetImage()->size(), cv::Size(4, 3));
    EXPECT_EQ(win.GetImage()->at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(win.GetImage()->at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 255));

    CvvImage missing;
    EXPECT_FALSE(missing.Load((m_dir.path() + "/nope.bmp").toUtf8().constData(), 1));
    EXPECT_FALSE(missing.Save((m_dir.path() + "/x.bmp").toUtf8().constData()));
}

// Counts the 1:1 path (Show is a virtual slot of its own).
class CountingImage : public CvvImage {
public:
    void Show(QPainter* dc, int x, int y, int w, int h, int fx, int fy) override
    {
        ++shows;
        CvvImage::Show(dc, x, y, w, h, fx, fy);
    }
    using CvvImage::Show;
    int shows = 0;
};

QImage Canvas(int w, int h)
{
    QImage c(w, h, QImage::Format_RGB32);
    c.fill(Qt::green);
    return c;
}

TEST(CvvDraw, UnscaledPathRightToLeftAndEmpty)
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    frame(cv::Rect(0, 0, 320, 480)).setTo(cv::Scalar(255, 0, 0));   // left blue
    CountingImage img;
    img.CopyOf(frame, 1);

    QImage a = Canvas(700, 500);
    {
        QPainter p(&a);
        const WinRect r{10, 5, 650, 485};
        img.DrawToHDC(&p, &r);
    }
    EXPECT_EQ(img.shows, 1);
    EXPECT_EQ(a.pixel(10, 5), qRgb(0, 0, 255));
    EXPECT_EQ(a.pixel(649, 484), qRgb(0, 0, 0));
    EXPECT_EQ(a.pixel(650, 485), qRgb(0, 255, 0));

    QImage b = Canvas(700, 500);
    {
        QPainter p(&b);
        const WinRect r{650, 485, 10, 5};   // given right-to-left, bottom-up
        img.DrawToHDC(&p, &r);
    }
    EXPECT_EQ(img.shows, 2);
    EXPECT_EQ(a, b);

    // scaled, either direction: the same picture
    QImage c = Canvas(400, 300), d = Canvas(400, 300);
    {
        QPainter p(&c);
        const WinRect r{0, 0, 320, 240};
        img.DrawToHDC(&p, &r);
        QPainter q(&d);
        const WinRect s{320, 240, 0, 0};
        img.DrawToHDC(&q, &s);
    }
    EXPECT_EQ(img.shows, 2);
    EXPECT_EQ(c, d);
    EXPECT_EQ(c.pixel(5, 120), qRgb(0, 0, 255));
    EXPECT_EQ(c.pixel(315, 120), qRgb(0, 0, 0));
    EXPECT_EQ(c.pixel(330, 120), qRgb(0, 255, 0));

    CvvImage empty;
    QImage e = Canvas(10, 10);
    {
        QPainter p(&e);
        const WinRect r{0, 0, 10, 10};
        empty.DrawToHDC(&p, &r);
        img.DrawToHDC(&p, static_cast<const WinRect*>(nullptr));
    }
    EXPECT_EQ(e, Canvas(10, 10));
}

TEST(CvvDraw, BottomUpImageIsDrawnUpright)
{
    CvvImage img;
    ASSERT_TRUE(img.Create(4, 4, 24, 1));
    img.Fill(0x00FF0000);                                              // red
    img.GetImage()->row(0).setTo(cv::Scalar(255, 0, 0));              // first stored row: the bottom line
    for (QSize target : {QSize(4, 4), QSize(8, 8)}) {
        QImage c = Canvas(target.width(), target.height());
        {
            QPainter p(&c);
            img.DrawToHDC(&p, QRect(QPoint(0, 0), target));
        }
        EXPECT_EQ(c.pixel(0, target.height() - 1), qRgb(0, 0, 255)) << target.width();
        EXPECT_EQ(c.pixel(0, 0), qRgb(255, 0, 0)) << target.width();
    }
}

TEST(CvvDraw, ShowClampsTheSourceCorner)
{
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    frame.col(3).setTo(cv::Scalar(255, 255, 255));
    CvvImage img;
    img.CopyOf(frame, 1);
    QImage c = Canvas(10, 10);
    {
        QPainter p(&c);
        img.Show(&p, 0, 0, 10, 10, 99, -5);   // fromX clamps to the last column, fromY to 0
    }
    EXPECT_EQ(c.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(c.pixel(0, 3), qRgb(255, 255, 255));
    EXPECT_EQ(c.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(c.pixel(0, 4), qRgb(0, 255, 0));
}

// Save says true only when the whole file is on disk; a failed write leaves
// nothing behind and an earlier file of that name as it was.
TEST(CvvSave, TrueOnlyForAWholeFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Mat pic(480, 640, CV_8UC3, cv::Scalar(10, 200, 30));
    CvvImage img;
    img.CopyOf(pic);

    const QString good = dir.filePath("20260101120000.bmp");
    ASSERT_TRUE(img.Save(QFile::encodeName(good).constData()));
    const cv::Mat back = cv::imread(QFile::encodeName(good).toStdString());
    ASSERT_EQ(back.size(), pic.size());
    EXPECT_EQ(cv::norm(back, pic, cv::NORM_INF), 0);
    // A snapshot is readable like any new file, not private to its writer.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(good).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"no such folder", dir.filePath("missing/x.bmp")},
        {"a folder of that name", dir.path()},
        {"inside a plain file", dir.filePath("plain/x.bmp")},
        {"a format the codec does not know", dir.filePath("x.nosuchformat")},
        {"no extension", dir.filePath("noext")},
        {"empty name", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(img.Save(QFile::encodeName(c.path).constData()));
    }

    // The disk fills up in the middle of the file (a file-size limit stands
    // in for the full disk): false, and the earlier file survives whole.
    const qint64 before = QFileInfo(good).size();
    CvvImage big;
    big.CopyOf(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)));
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = big.Save(QFile::encodeName(good).constData());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(QFileInfo(good).size(), before);
    EXPECT_EQ(cv::norm(cv::imread(QFile::encodeName(good).toStdString()), pic, cv::NORM_INF), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "a half-written file was left";
}

} // namespace
