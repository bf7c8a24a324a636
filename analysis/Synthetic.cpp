#include "analysis/Synthetic.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qa {
namespace {

// Ink of the micrometer at a physical point (um), 0..1: a square grid
// of lines (every fifth one wider), or one scale along x (a base line with
// ticks, a long tick every fifth).
double MicrometerInk(double px, double py, double s, double lw, double reachUm, bool grid)
{
    auto lines = [&](double v) {
        const double m = std::round(v / s);
        const double w = long(m) % 5 == 0 ? 1.6 * lw : lw;
        return std::abs(v - m * s) <= w / 2;
    };
    if (grid)
        return (lines(px) || lines(py)) ? 1.0 : 0.0;
    if (std::abs(py) <= lw / 2)
        return 1.0;   // base line
    const double m = std::round(px / s);
    if (std::abs(px - m * s) > lw / 2)
        return 0.0;
    const long mi = long(m);
    const double len = std::min((mi % 5 == 0 ? 5.0 : 3.0) * s, (mi % 5 == 0 ? 0.5 : 0.3) * reachUm);
    return (py >= 0 && py <= len) ? 1.0 : 0.0;
}

void Finish(cv::Mat& img, double blur, double noise, int jpeg, unsigned seed)
{
    if (blur > 0)
        cv::GaussianBlur(img, img, cv::Size(0, 0), blur);
    if (noise > 0) {
        cv::Mat n(img.size(), CV_32FC(img.channels()));
        cv::RNG rng(seed * 7919u + 13u);
        rng.fill(n, cv::RNG::NORMAL, 0, noise);
        cv::Mat f;
        img.convertTo(f, CV_32F);
        f += n;
        f.convertTo(img, CV_8U);
    }
    if (jpeg > 0) {
        std::vector<uchar> buf;
        cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, jpeg});
        img = cv::imdecode(buf, cv::IMREAD_COLOR);
    }
}

}  // namespace

cv::Mat MakeMicrometer(const MicrometerSpec& desc)
{
    const int ss = 4;   // supersampling per axis
    const double a = desc.rotationDeg * CV_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double s = desc.spacingUm, lw = std::max(0.15 * s, 1.5);
    const double reach = std::min(desc.size.width * desc.umPerPxX, desc.size.height * desc.umPerPxY) / 2;
    // the scales' origin a little off the picture centre, off the pixel grid
    const double ox = 0.37 * s + 3.3 * desc.umPerPxX, oy = 0.21 * s - 2.7 * desc.umPerPxY;
    cv::Mat grey(desc.size, CV_8U);
    const double cx = desc.size.width / 2.0, cy = desc.size.height / 2.0;
    for (int y = 0; y < desc.size.height; ++y) {
        uchar* row = grey.ptr(y);
        for (int x = 0; x < desc.size.width; ++x) {
            double ink = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i) {
                    const double u = (x + (i + 0.5) / ss - 0.5 - cx) * desc.umPerPxX;
                    const double v = (y + (j + 0.5) / ss - 0.5 - cy) * desc.umPerPxY;
                    const double px = ca * u - sa * v + ox, py = sa * u + ca * v + oy;
                    ink += MicrometerInk(px, py, s, lw, reach, desc.bothAxes);
                }
            row[x] = cv::saturate_cast<uchar>(205 - 150 * ink / (ss * ss));
        }
    }
    cv::Mat img;
    cv::cvtColor(grey, img, cv::COLOR_GRAY2BGR);
    Finish(img, desc.blurSigma, desc.noiseSigma, desc.jpegQuality, desc.seed);
    return img;
}

cv::Mat MakeLoop(const LoopSpec& desc, LoopTruth* truth)
{
    const double r = desc.widthUm / desc.umPerPx / 2;    // vessel radius, px
    const double gap = desc.limbGapUm > 0 ? desc.limbGapUm / desc.umPerPx : std::max(4 * r, 2 * r + 24);
    const double R = gap / 2;                             // the turn's radius (centre line)
    const cv::Size sz = desc.size;
    // a little off the pixel grid, so widths are not whole pixels
    const double xc = sz.width / 2.0 + 0.37, yTurn = sz.height * 0.30 + 0.21, yBase = sz.height + 10.0;
    const double mu = 0.35 * desc.umPerPx;               // absorption per px of chord
    const int ss = 3;
    cv::Mat img(sz, CV_8UC3);
    for (int y = 0; y < sz.height; ++y) {
        cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < sz.width; ++x) {
            double absorb = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i) {
                    const double px = x + (i + 0.5) / ss - 0.5, py = y + (j + 0.5) / ss - 0.5;
                    double d;   // distance to the centre line
                    if (py >= yTurn)
                        d = std::min(std::abs(px - (xc - R)), std::abs(px - (xc + R)));
                    else
                        d = std::abs(std::hypot(px - xc, py - yTurn) - R);
                    if (py > yBase)
                        d = 1e9;
                    if (d < r)
                        absorb += 1 - std::exp(-mu * 2 * std::sqrt(r * r - d * d));
                }
            absorb /= ss * ss;
            // tissue (170, 165, 235); blood takes most of green and blue
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(170 - 110 * absorb),
                               cv::saturate_cast<uchar>(165 - 125 * absorb),
                               cv::saturate_cast<uchar>(235 - 70 * absorb));
        }
    }
    Finish(img, desc.blurSigma, desc.noiseSigma, 0, desc.seed);
    if (truth) {
        const double ym = (yTurn + sz.height) / 2;
        truth->limbCentre[0] = {xc - R, ym};
        truth->limbCentre[1] = {xc + R, ym};
        truth->apex = {xc, yTurn - R};
        truth->apexCentre = {xc, yTurn};
        truth->widthPx = 2 * r;
    }
    return img;
}

cv::Mat MakeField(cv::Size size, unsigned seed, double contrast)
{
    // drawn at 1280 x 960 and reduced, so every size shows the same scene
    const cv::Size big(1280, 960);
    cv::RNG rng(seed * 104729u + 7u);
    cv::Mat f(big, CV_32FC3, cv::Scalar(170, 165, 235));
    // mottled tissue
    cv::Mat mott(12, 16, CV_32FC1);
    rng.fill(mott, cv::RNG::UNIFORM, -18, 18);
    cv::resize(mott, mott, big, 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(big, CV_32FC1);
    rng.fill(fine, cv::RNG::NORMAL, 0, 14);
    cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.6);
    cv::Mat tex = mott + fine, tex3;
    cv::merge(std::vector<cv::Mat>{tex, tex, tex * 0.6}, tex3);
    f += tex3;
    // hairpin loops of varied width, with red cells
    const int loops = 6 + int(rng.uniform(0, 4));
    for (int i = 0; i < loops; ++i) {
        const double x = big.width * (i + 0.5) / loops + rng.uniform(-30.0, 30.0);
        const double w = rng.uniform(14.0, 40.0), h = rng.uniform(300.0, 600.0);
        const double base = big.height - rng.uniform(0.0, 120.0);
        std::vector<cv::Point> pts;
        for (int k = 0; k <= 20; ++k)
            pts.emplace_back(int(x - w), int(base - h * k / 20));
        for (int k = 1; k < 20; ++k) {
            const double a = CV_PI * k / 20;
            pts.emplace_back(int(x - w * std::cos(a)), int(base - h - w * std::sin(a)));
        }
        for (int k = 20; k >= 0; --k)
            pts.emplace_back(int(x + w), int(base - h * k / 20));
        const int thick = int(rng.uniform(8.0, 20.0));
        cv::polylines(f, pts, false, cv::Scalar(60, 45, 160), thick, cv::LINE_AA);
        for (int c = 0; c < 14; ++c) {
            const cv::Point& p = pts[size_t(rng.uniform(0, int(pts.size())))];
            cv::circle(f, p, thick / 3, cv::Scalar(35, 25, 110), cv::FILLED, cv::LINE_AA);
        }
    }
    const cv::Scalar mean = cv::mean(f);
    f = (f - mean) * contrast + mean;
    cv::Mat out;
    f.convertTo(out, CV_8U);
    if (size != big)
        cv::resize(out, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat Degrade(const cv::Mat& picture, double blurSigma640, double noiseSigma, unsigned seed)
{
    cv::Mat img = picture.clone();
    Finish(img, blurSigma640 * picture.cols / 640.0, noiseSigma, 0, seed);
    return img;
}

}  // namespace qa
