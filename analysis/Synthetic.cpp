#include "analysis/Synthetic.h"
#include "picture/PictureCodec.h"

#include <algorithm>
#include <cmath>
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
        if (picture::Encode(img, ".jpg", buf, jpeg))
            img = picture::Decode(buf, picture::Channels::Colour);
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

cv::Mat MakeField(cv::Size size, unsigned seed, double contrast, unsigned missingLoops)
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
        // a missing loop still draws its numbers, so the others stay put
        const bool drawn = i >= 32 || !(missingLoops & (1u << i));
        if (drawn)
            cv::polylines(f, pts, false, cv::Scalar(60, 45, 160), thick, cv::LINE_AA);
        for (int c = 0; c < 14; ++c) {
            const cv::Point& p = pts[size_t(rng.uniform(0, int(pts.size())))];
            if (drawn)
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

namespace {

// Optical depth of blood vessels drawn as tubes: each centre-line sample
// (x, y, radius) darkens the pixels within its radius by the chord through
// the tube, the nearest sample of one vessel deciding.
struct Tube {
    std::vector<cv::Point2d> pts;
    std::vector<double> radius;   // px
    std::vector<double> weight;   // absorption scale along the vessel (fading limbs)
};

void DrawTube(cv::Mat& od, const Tube& t, double mu)
{
    double rmax = 0, x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (size_t i = 0; i < t.pts.size(); ++i) {
        rmax = std::max(rmax, t.radius[i]);
        x0 = std::min(x0, t.pts[i].x);
        y0 = std::min(y0, t.pts[i].y);
        x1 = std::max(x1, t.pts[i].x);
        y1 = std::max(y1, t.pts[i].y);
    }
    if (t.pts.empty() || x1 < -rmax || y1 < -rmax || x0 > od.cols + rmax || y0 > od.rows + rmax)
        return;
    const cv::Rect area = cv::Rect(int(std::floor(x0 - rmax - 2)), int(std::floor(y0 - rmax - 2)),
                                   int(x1 - x0 + 2 * rmax + 5), int(y1 - y0 + 2 * rmax + 5)) &
                          cv::Rect(0, 0, od.cols, od.rows);
    if (area.empty())
        return;
    cv::Mat dist(area.size(), CV_32F, cv::Scalar(1e9)), rad(area.size(), CV_32F, cv::Scalar(0)),
        wgt(area.size(), CV_32F, cv::Scalar(0));
    for (size_t i = 0; i < t.pts.size(); ++i) {
        const double r = t.radius[i];
        const double cx = t.pts[i].x - area.x, cy = t.pts[i].y - area.y;
        const int x0 = std::max(0, int(cx - r - 1)), x1 = std::min(area.width - 1, int(cx + r + 1));
        const int y0 = std::max(0, int(cy - r - 1)), y1 = std::min(area.height - 1, int(cy + r + 1));
        for (int y = y0; y <= y1; ++y) {
            float* d = dist.ptr<float>(y);
            float* rr = rad.ptr<float>(y);
            float* w = wgt.ptr<float>(y);
            for (int x = x0; x <= x1; ++x) {
                const double dd = std::hypot(x - cx, y - cy);
                if (dd < d[x]) {
                    d[x] = float(dd);
                    rr[x] = float(r);
                    w[x] = float(t.weight[i]);
                }
            }
        }
    }
    for (int y = 0; y < area.height; ++y) {
        float* o = od.ptr<float>(y + area.y) + area.x;
        const float* d = dist.ptr<float>(y);
        const float* rr = rad.ptr<float>(y);
        const float* w = wgt.ptr<float>(y);
        for (int x = 0; x < area.width; ++x)
            if (d[x] < rr[x])
                o[x] += float(mu * w[x] * 2 * std::sqrt(double(rr[x]) * rr[x] - double(d[x]) * d[x]));
    }
}

double Smooth01(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

cv::Mat MakeNailfold(const NailfoldScene& desc, NailfoldTruth* truth)
{
    const cv::Size sz = desc.size;
    const double upp = desc.umPerPx;
    cv::RNG rng(desc.seed * 2654435761u + 17u);
    const double th = desc.rowAngleDeg * CV_PI / 180;
    const cv::Point2d dir(std::cos(th), std::sin(th)), nrm(-std::sin(th), std::cos(th));   // nrm: away from the nail
    const cv::Point2d centre(sz.width / 2.0 + 0.31, sz.height * desc.rowAt + 0.17);
    // row coordinates (um along the row, um deeper) to picture px
    auto at = [&](double s, double v) { return centre + (dir * s + nrm * v) * (1 / upp); };
    const double reach = std::hypot(sz.width, sz.height) * upp / 2 + 300;

    // the distal row: loop positions along the row, then the gaps
    std::vector<double> along;
    const double spacing = 1000 / std::max(0.5, desc.densityPerMm);
    for (double s = -reach + rng.uniform(0.0, spacing); s < reach; s += spacing * rng.uniform(0.75, 1.25))
        along.push_back(s);
    for (int g = 0; g < desc.avascularGaps; ++g) {
        const double from = rng.uniform(-0.35, 0.35) * sz.width * upp, len = rng.uniform(250.0, 450.0);
        std::erase_if(along, [&](double s) { return s > from && s < from + len; });
    }

    cv::Mat od(sz, CV_32F, cv::Scalar(0)), odDeep(sz, CV_32F, cv::Scalar(0));
    const double mu = 0.09 * upp;   // per px of chord: a 10 um column absorbs most of the green
    struct Placed {
        double s, v, apexR;
    };
    std::vector<Placed> distal;
    auto makeLoop = [&](double s, double v, double apexUm, bool deep) {
        const double rA = apexUm / 2;
        const bool giant = apexUm >= 50, dilated = apexUm >= 20;
        const double rArt = rA * rng.uniform(0.65, 0.85), rVen = rA * rng.uniform(0.85, 1.0);
        const double gap = apexUm + (giant ? rng.uniform(25.0, 60.0) : dilated ? rng.uniform(15.0, 35.0)
                                                                              : rng.uniform(10.0, 22.0));
        const double R = gap / 2;
        const double len = rng.uniform(140.0, 320.0) * (deep ? 0.8 : 1.0);
        const bool tortuous = rng.uniform(0.0, 1.0) < desc.tortuousShare;
        const bool crossing = !tortuous && rng.uniform(0.0, 1.0) < desc.crossingShare;
        const double amp = tortuous ? rng.uniform(4.0, 10.0) : 0, lam = rng.uniform(35.0, 70.0),
                     ph = rng.uniform(0.0, 6.3);
        const double tilt = rng.uniform(-0.15, 0.15);   // limbs not quite at right angles to the row
        Tube t;
        const double stepUm = 0.4 * upp;
        auto push = [&](double ls, double lv, double r) {
            const double fade = 1 - 0.8 * Smooth01((lv - 0.45 * len) / (0.55 * len));
            t.pts.push_back(at(s + ls + tilt * lv, v + lv));
            t.radius.push_back(r / upp);
            t.weight.push_back(fade);
        };
        // limb lateral position at depth lv for side -1 (arterial) / +1 (venous)
        auto limbX = [&](int side, double lv) {
            double x = side * R;
            if (crossing && lv > R) {
                const double f = Smooth01((lv - R - 0.2 * len) / (0.5 * len));
                x = side * R * (1 - 2 * f);
            }
            if (tortuous)
                x += amp * std::sin(2 * CV_PI * lv / lam + ph + side) * Smooth01((lv - R) / 30);
            return x;
        };
        for (double lv = len; lv > R; lv -= stepUm)
            push(limbX(-1, lv), lv, rArt + (rA - rArt) * Smooth01(1 - (lv - R) / 40));
        const int turn = std::max(8, int(CV_PI * R / stepUm));
        for (int k = 0; k <= turn; ++k) {
            const double a = CV_PI * k / turn;
            push(-R * std::cos(a), R - R * std::sin(a), rA);
        }
        for (double lv = R; lv < len; lv += stepUm)
            push(limbX(+1, lv), lv, rVen + (rA - rVen) * Smooth01(1 - (lv - R) / 40));
        DrawTube(deep ? odDeep : od, t, mu * (deep ? rng.uniform(0.35, 0.6) : rng.uniform(0.8, 1.2)));
        return rA;
    };
    for (double s : along) {
        const double u = rng.uniform(0.0, 1.0);
        double w;
        if (u < desc.giantShare)
            w = rng.uniform(56.0, 90.0);
        else if (u < desc.giantShare + desc.dilatedShare)
            w = rng.uniform(24.0, 44.0);
        else
            w = rng.uniform(8.0, 16.0);
        const double v = rng.uniform(-12.0, 12.0);
        distal.push_back({s, v, makeLoop(s, v, w, false)});
    }
    if (desc.secondRow)
        for (double s = -reach + rng.uniform(0.0, spacing); s < reach; s += spacing * rng.uniform(0.8, 1.4))
            makeLoop(s, rng.uniform(130.0, 260.0), rng.uniform(8.0, 18.0), true);
    cv::GaussianBlur(odDeep, odDeep, cv::Size(0, 0), 3.0 / upp);
    od += odDeep;

    // skin: pink, mottled, a fine grain; beyond the row the nail bed is paler
    cv::Mat skin(sz, CV_32FC3);
    {
        cv::Mat mott(18, 32, CV_32FC1), grain(sz, CV_32FC1);
        rng.fill(mott, cv::RNG::UNIFORM, -0.05, 0.05);
        cv::resize(mott, mott, sz, 0, 0, cv::INTER_CUBIC);
        rng.fill(grain, cv::RNG::NORMAL, 0, 0.025);
        cv::GaussianBlur(grain, grain, cv::Size(0, 0), 2.5 / upp);
        const cv::Vec3f tissue(150, 140, 222), nail(190, 185, 232), band(125, 190, 226);
        const double bandFrom = rng.uniform(12.0, 35.0), bandWidth = rng.uniform(70.0, 180.0);
        const double bandOpacity = rng.uniform(0.45, 0.7), wave = rng.uniform(0.0, 6.3);
        for (int y = 0; y < sz.height; ++y) {
            cv::Vec3f* row = skin.ptr<cv::Vec3f>(y);
            for (int x = 0; x < sz.width; ++x) {
                const cv::Point2d p = (cv::Point2d(x, y) - centre) * upp;
                const double s = p.dot(dir), v = p.dot(nrm);   // v < 0: towards the nail
                const double edge = -bandFrom - 8 * std::sin(s / 90 + wave);
                cv::Vec3f c = tissue;
                const double toNail = Smooth01((edge - bandWidth - v) / 60);
                c = c * float(1 - toNail) + nail * float(toNail);
                if (desc.cuticle) {
                    const double in = Smooth01((edge - v) / 15) * (1 - Smooth01((edge - bandWidth - v) / 25));
                    // fine striations along the band
                    const double stri = 0.04 * std::sin(v / 6.0 + 2 * std::sin(s / 150));
                    c = c * float(1 - bandOpacity * in) + band * float(bandOpacity * in * (1 + stri));
                }
                const float m = float(1 + mott.at<float>(y, x) + grain.at<float>(y, x));
                row[x] = c * m;
            }
        }
    }
    // blood: green absorbs most, blue some, red little
    cv::Mat img(sz, CV_32FC3);
    for (int y = 0; y < sz.height; ++y) {
        const float* o = od.ptr<float>(y);
        const cv::Vec3f* k = skin.ptr<cv::Vec3f>(y);
        cv::Vec3f* out = img.ptr<cv::Vec3f>(y);
        for (int x = 0; x < sz.width; ++x) {
            const float d = o[x];
            out[x] = cv::Vec3f(k[x][0] * std::exp(-0.7f * d), k[x][1] * std::exp(-d), k[x][2] * std::exp(-0.12f * d));
        }
    }
    // haemorrhages: brown, dark in every channel, just beyond an apex
    for (int h = 0; h < desc.haemorrhages && !distal.empty(); ++h) {
        const Placed& l = distal[size_t(rng.uniform(0, int(distal.size())))];
        const double r = rng.uniform(8.0, 25.0);
        const cv::Point2d c = at(l.s + rng.uniform(-30.0, 30.0), l.v - l.apexR - r - rng.uniform(8.0, 40.0));
        const double ax = r / upp, ay = r * rng.uniform(0.5, 1.0) / upp;
        for (int y = std::max(0, int(c.y - ax - 3)); y <= std::min(sz.height - 1, int(c.y + ax + 3)); ++y)
            for (int x = std::max(0, int(c.x - ax - 3)); x <= std::min(sz.width - 1, int(c.x + ax + 3)); ++x) {
                const cv::Point2d q = cv::Point2d(x, y) - c;
                const double e = std::hypot(q.dot(dir) / ax, q.dot(nrm) / ay);
                const float a = float(0.75 * (1 - Smooth01((e - 0.7) / 0.5)));
                cv::Vec3f& px = img.at<cv::Vec3f>(y, x);
                px = px * (1 - a) + cv::Vec3f(45, 52, 95) * a;
            }
    }
    // illumination, the veil of low contrast, oil specks
    const double veil = std::clamp(desc.contrast, 0.05, 1.0);
    const cv::Scalar meanSkin = cv::mean(skin);
    const double gx = rng.uniform(-1.0, 1.0), gy = rng.uniform(-1.0, 1.0);
    for (int y = 0; y < sz.height; ++y) {
        cv::Vec3f* row = img.ptr<cv::Vec3f>(y);
        for (int x = 0; x < sz.width; ++x) {
            const double u = 2.0 * x / sz.width - 1, w = 2.0 * y / sz.height - 1;
            const double light =
                (1 - desc.unevenLight * 0.35 * (u * u + w * w) / 2) * (1 + desc.unevenLight * 0.3 * (gx * u + gy * w));
            for (int c = 0; c < 3; ++c)
                row[x][c] = float((row[x][c] * veil + meanSkin[c] * (1 - veil)) * light);
        }
    }
    for (int o = 0; o < desc.oilReflections; ++o) {
        const cv::Point2d c(rng.uniform(0.0, double(sz.width)), rng.uniform(0.0, double(sz.height)));
        const double r = rng.uniform(3.0, 14.0) / upp, el = rng.uniform(1.0, 2.5), a0 = rng.uniform(0.0, 3.1);
        const cv::Point2d e1(std::cos(a0), std::sin(a0)), e2(-e1.y, e1.x);
        for (int y = std::max(0, int(c.y - r * el - 3)); y <= std::min(sz.height - 1, int(c.y + r * el + 3)); ++y)
            for (int x = std::max(0, int(c.x - r * el - 3)); x <= std::min(sz.width - 1, int(c.x + r * el + 3)); ++x) {
                const cv::Point2d q = cv::Point2d(x, y) - c;
                const double e = std::hypot(q.dot(e1) / (r * el), q.dot(e2) / r);
                const float a = float(1 - Smooth01((e - 0.5) / 0.6));
                cv::Vec3f& px = img.at<cv::Vec3f>(y, x);
                px = px * (1 - a) + cv::Vec3f(255, 255, 255) * (a * 1.1f);
            }
    }
    cv::Mat out;
    img.convertTo(out, CV_8UC3);
    Finish(out, desc.blurSigma, desc.noiseSigma, desc.jpegQuality, desc.seed);

    if (truth) {
        *truth = {};
        truth->rowDir = dir;
        truth->rowPoint = centre;
        const cv::Rect2d inside(0, 0, sz.width, sz.height);
        for (const Placed& l : distal) {
            const cv::Point2d apex = at(l.s, l.v), outer = at(l.s, l.v - l.apexR);
            if (inside.contains(apex))
                truth->loops.push_back({apex, outer, 2 * l.apexR});
        }
        // the row's line clipped to the picture
        double t0 = -1e9, t1 = 1e9;
        for (int a = 0; a < 2; ++a) {
            const double p = a ? centre.y : centre.x, d = a ? dir.y : dir.x, hi = a ? sz.height : sz.width;
            if (std::abs(d) < 1e-12)
                continue;
            double ta = (0 - p) / d, tb = (hi - p) / d;
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        }
        truth->rowMm = std::max(0.0, t1 - t0) * upp / 1000;
        truth->densityPerMm = truth->rowMm > 0 ? truth->loops.size() / truth->rowMm : 0;
    }
    return out;
}

cv::Mat Degrade(const cv::Mat& picture, double blurSigma640, double noiseSigma, unsigned seed)
{
    cv::Mat img = picture.clone();
    Finish(img, blurSigma640 * picture.cols / 640.0, noiseSigma, 0, seed);
    return img;
}

}  // namespace qa
