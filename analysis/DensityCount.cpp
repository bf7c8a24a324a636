#include "analysis/DensityCount.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qa {
namespace {

constexpr double kWorkUmPerPx = 2.0;    // finer pictures are reduced to this
constexpr double kBackgroundUm = 130;   // wider than a giant loop's apex
constexpr double kMinLegUm = 36;        // a loop shows at least this much below its top
constexpr double kProminenceUm = 8;     // a dip this deep parts two apices
constexpr double kMaxApexUm = 120;      // no apex is wider
constexpr double kMergeUm = 28;         // apices closer than this along the row are one loop's
constexpr double kDeeperUm = 55;        // apices further behind the row's belong to another row
constexpr double kAlongUm = 250;        // longer along the row than a giant loop is wide
constexpr double kThinUm = 24;          // such lines are thinner than this
constexpr double kFaintShare = 0.3;    // of the row's typical darkness, at least
constexpr double kAboveUm = 70;         // nor this far beyond it
constexpr double kRowWindowUm = 320;    // the row's local height is taken over this stretch

struct Frame {
    double sx = 1, sy = 1;   // picture px to work px
    cv::Mat vessel;          // darkness relative to the local background, 0..1, smoothed
    cv::Mat red;             // the same darkness in red
    cv::Mat background;      // the green background (closing), work px
    cv::Mat blotch;          // 8-bit mask: dark in red as well (haemorrhage), not vessel
};

// Closing with a square of the given side, on a half-size copy: the
// background is smooth, and the halving also keeps the closing off the
// grain's highs.
cv::Mat Closing(const cv::Mat& f, int side)
{
    cv::Mat half, closed, out;
    cv::resize(f, half, cv::Size((f.cols + 1) / 2, (f.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    const int k = std::max(3, (side / 2) | 1);
    cv::morphologyEx(half, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    cv::resize(closed, out, f.size(), 0, 0, cv::INTER_LINEAR);
    return cv::max(out, f);
}

// Opening along x with a line of `length` px, on a copy reduced in x only
// (what it keeps is long in x, so little is lost).
cv::Mat OpenAlongX(const cv::Mat& f, int length)
{
    const int q = 4;
    cv::Mat narrow, opened, out;
    cv::resize(f, narrow, cv::Size((f.cols + q - 1) / q, f.rows), 0, 0, cv::INTER_AREA);
    cv::morphologyEx(narrow, opened, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, {std::max(1, length / q) | 1, 1}));
    cv::resize(opened, out, f.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

Frame Prepare(const cv::Mat& picture, const Scale& s)
{
    Frame fr;
    // square work pixels, never finer than kWorkUmPerPx
    const double work = std::max({kWorkUmPerPx, s.umPerPxX, s.umPerPxY});
    fr.sx = s.umPerPxX / work;
    fr.sy = s.umPerPxY / work;
    cv::Mat small;
    if (std::abs(fr.sx - 1) > 1e-6 || std::abs(fr.sy - 1) > 1e-6)
        cv::resize(picture, small, cv::Size(), fr.sx, fr.sy, cv::INTER_AREA);
    else
        small = picture;
    cv::Mat ch[3];
    cv::split(small, ch);
    cv::Mat g, r;
    ch[1].convertTo(g, CV_32F);
    ch[2].convertTo(r, CV_32F);
    const int side = std::max(3, int(std::lround(kBackgroundUm / work)) | 1);
    // dark on the local background: a black top-hat, relative to the
    // background so that uneven light and a veil do not matter
    const cv::Mat cg = Closing(g, side), cr = Closing(r, side);
    fr.background = cg;
    cv::Mat tg = (cg - g) / cv::max(cg, 1.0);
    cv::GaussianBlur(tg, fr.vessel, cv::Size(0, 0), 0.8);
    fr.red = (cr - r) / cv::max(cr, 1.0);
    return fr;
}

// Median and the normalised median deviation of a float picture.
void Robust(const cv::Mat& f, double* med, double* sigma, double* strong)
{
    std::vector<float> v;
    v.reserve(f.total() / 4 + 1);
    for (int y = 0; y < f.rows; y += 2) {
        const float* p = f.ptr<float>(y);
        for (int x = 0; x < f.cols; x += 2)
            v.push_back(p[x]);
    }
    auto hi = v.begin() + std::min(v.size() - 1, size_t(v.size() * 0.997));
    std::nth_element(v.begin(), hi, v.end());
    *strong = *hi;
    auto mid = v.begin() + v.size() / 2;
    std::nth_element(v.begin(), mid, v.end());
    *med = *mid;
    for (float& x : v)
        x = std::abs(x - float(*med));
    std::nth_element(v.begin(), mid, v.end());
    *sigma = 1.4826 * *mid;
}

// Angle of the row in degrees: limbs run across it, so the picture's
// gradients point mostly along it.
double RowAngle(const cv::Mat& vessel)
{
    cv::Mat gx, gy;
    cv::Sobel(vessel, gx, CV_32F, 1, 0);
    cv::Sobel(vessel, gy, CV_32F, 0, 1);
    const double jxx = gx.dot(gx), jyy = gy.dot(gy), jxy = gx.dot(gy);
    double a = 0.5 * std::atan2(2 * jxy, jxx - jyy) * 180 / CV_PI;
    if (a > 90)
        a -= 180;
    if (a <= -90)
        a += 180;
    return std::clamp(a, -60.0, 60.0);
}

struct Apex {
    cv::Point2d top;        // rotated work frame: the mask's top
    double runPx = 0;       // the mask's thickness down from the top
    double strength = 0;    // the column's darkest
    double outer = 0, inner = 0;   // half-darkness edges of the column at the turn (y)
};

struct RowFind {
    std::vector<Apex> distal, deeper;
    double slope = 0;       // of the distal apices in the rotated frame
    double intercept = 0;
};

RowFind FindApices(const cv::Mat& rot, const cv::Mat& blotch, double hi, double lo, double work)
{
    RowFind out;
    cv::Mat low = (rot > lo) & ~blotch;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(low, labels, stats, centroids, 8, CV_32S);
    std::vector<float> peak(size_t(n), 0.f);
    for (int y = 0; y < rot.rows; ++y) {
        const float* v = rot.ptr<float>(y);
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < rot.cols; ++x)
            if (l[x] > 0)
                peak[size_t(l[x])] = std::max(peak[size_t(l[x])], v[x]);
    }
    const int minLeg = int(std::ceil(kMinLegUm / work));
    std::vector<uchar> keep(size_t(n), 0);
    for (int i = 1; i < n; ++i)
        keep[size_t(i)] = peak[size_t(i)] >= hi && stats.at<int>(i, cv::CC_STAT_HEIGHT) >= minLeg;
    // each component's upper envelope: a band or a stray spot above the
    // row hides nothing beneath it
    const int W = rot.cols;
    const double edge = 0.5 * (hi + lo);
    std::vector<int> slot(size_t(n), -1);
    std::vector<std::vector<int>> tops;   // per kept component, per column of its box: top y or -1
    for (int i = 1; i < n; ++i)
        if (keep[size_t(i)]) {
            slot[size_t(i)] = int(tops.size());
            tops.emplace_back(size_t(stats.at<int>(i, cv::CC_STAT_WIDTH)), -1);
        }
    for (int y = 0; y < rot.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        const float* v = rot.ptr<float>(y);
        for (int x = 0; x < W; ++x) {
            const int k = l[x] > 0 ? slot[size_t(l[x])] : -1;
            // the envelope follows the darker core, not the faint fringe
            // that only joins the parts
            if (k < 0 || v[x] < edge)
                continue;
            int& t = tops[size_t(k)][size_t(x - stats.at<int>(l[x], cv::CC_STAT_LEFT))];
            if (t < 0)
                t = y;
        }
    }
    const double prom = kProminenceUm / work;
    const int maxRun = int(kMaxApexUm / work);
    std::vector<Apex> cand;
    for (int i = 1; i < n; ++i) {
        if (slot[size_t(i)] < 0)
            continue;
        const std::vector<int>& top = tops[size_t(slot[size_t(i)])];
        const int x0 = stats.at<int>(i, cv::CC_STAT_LEFT), w = int(top.size());
        auto h = [&](int x) { return top[size_t(x)] < 0 ? -1e9 : -double(top[size_t(x)]); };
        // peaks of the envelope with their prominence
        for (int x = 0; x < w;) {
            if (top[size_t(x)] < 0) {
                ++x;
                continue;
            }
            int e = x;
            while (e + 1 < w && h(e + 1) == h(x))
                ++e;
            const double v = h(x);
            if ((x == 0 || h(x - 1) < v) && (e == w - 1 || h(e + 1) < v)) {
                double lmin = v, rmin = v;
                for (int k = x - 1; k >= 0 && h(k) <= v; --k)
                    lmin = std::min(lmin, h(k));
                for (int k = e + 1; k < w && h(k) <= v; ++k)
                    rmin = std::min(rmin, h(k));
                // the higher of the two saddles
                if (v - std::max(lmin, rmin) >= prom) {
                    const int cx = (x + e) / 2 + x0;
                    const int ty = top[size_t(cx - x0)];
                    // the column's thickness: down from the top past its core
                    // to where the darkness falls to half the core's
                    int run = 0, core = ty;
                    float best = 0;
                    for (int y = ty; y < rot.rows && run < maxRun && labels.at<int>(y, cx) == i; ++y, ++run) {
                        const float d = rot.at<float>(y, cx);
                        if (d < 0.5f * best)
                            break;
                        if (d > best) {
                            best = d;
                            core = y;
                        }
                    }
                    // sub-pixel half-darkness crossings on both sides of the core
                    // (or, where the loop's interior is too narrow to clear, its
                    // faintest point)
                    auto crossing = [&](int from, int step) {
                        int y = from;
                        while (y + step >= 0 && y + step < rot.rows && std::abs(y + step - from) <= maxRun &&
                               rot.at<float>(y + step, cx) >= 0.5f * best) {
                            const float here = rot.at<float>(y, cx), next = rot.at<float>(y + step, cx);
                            if (next >= here && here < 0.85f * best)
                                return double(y);
                            y += step;
                        }
                        const int yn = y + step;
                        if (yn < 0 || yn >= rot.rows)
                            return double(y);
                        const double a = rot.at<float>(y, cx) - 0.5 * best, b = rot.at<float>(yn, cx) - 0.5 * best;
                        return y + step * (a - b > 1e-9 ? std::clamp(a / (a - b), 0.0, 1.0) : 0.0);
                    };
                    Apex ap{cv::Point2d((x + e) / 2.0 + x0, ty), double(run), best};
                    ap.outer = crossing(core, -1);
                    ap.inner = crossing(core, +1);
                    cand.push_back(ap);
                }
            }
            x = e + 1;
        }
    }
    // one loop, one apex: a tortuous turn can peak twice
    // (the darker of two is the loop; a faint bump beside it is grain)
    std::sort(cand.begin(), cand.end(), [](const Apex& a, const Apex& b) { return a.strength > b.strength; });
    std::vector<Apex> kept;
    for (const Apex& a : cand) {
        bool dup = false;
        for (const Apex& b : kept)
            dup = dup || (std::abs(a.top.x - b.top.x) < std::max(kMergeUm / work, 0.75 * std::max(a.runPx, b.runPx)) &&
                          std::abs(a.top.y - b.top.y) < kMergeUm / work + std::max(a.runPx, b.runPx));
        if (!dup)
            kept.push_back(a);
    }
    cand.swap(kept);
    // the distal row: apices near the row's local height, the height above
    // which a quarter of the nearby apices' darkness lies, so that faint
    // spots above the row or a deeper row do not set it
    const double win = kRowWindowUm / work, deep = kDeeperUm / work, above = kAboveUm / work;
    for (const Apex& a : cand) {
        std::vector<std::pair<double, double>> near;   // height, darkness
        double total = 0;
        for (const Apex& b : cand)
            if (std::abs(b.top.x - a.top.x) <= win) {
                near.emplace_back(-b.top.y, b.strength);
                total += b.strength;
            }
        std::sort(near.rbegin(), near.rend());
        double ref = near[0].first, acc = 0;
        for (const auto& [hgt, str] : near) {
            ref = hgt;
            acc += str;
            if (acc >= 0.25 * total)
                break;
        }
        const double h = -a.top.y;
        if (h > ref + above)
            continue;   // nothing of a loop lies beyond the distal row
        (h >= ref - deep ? out.distal : out.deeper).push_back(a);
    }
    // grain that passed the thresholds is far fainter than the row's loops
    if (!out.distal.empty()) {
        std::vector<double> st;
        for (const Apex& a : out.distal)
            st.push_back(a.strength);
        std::nth_element(st.begin(), st.begin() + st.size() / 2, st.end());
        const double floor = kFaintShare * st[st.size() / 2];
        std::erase_if(out.distal, [&](const Apex& a) { return a.strength < floor; });
    }
    if (out.distal.size() >= 2) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Apex& a : out.distal) {
            sx += a.top.x;
            sy += a.top.y;
            sxx += a.top.x * a.top.x;
            sxy += a.top.x * a.top.y;
        }
        const double m = double(out.distal.size()), d = m * sxx - sx * sx;
        out.slope = d > 1e-9 ? (m * sxy - sx * sy) / d : 0;
        out.intercept = (sy - out.slope * sx) / m;
    } else if (out.distal.size() == 1) {
        out.intercept = out.distal[0].top.y;
    }
    return out;
}

cv::Point2d Apply(const cv::Mat& m, cv::Point2d p)
{
    return {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
            m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
}

// The part of the line through p along d inside the picture.
bool ClipLine(cv::Point2d p, cv::Point2d d, cv::Size size, Segment* seg)
{
    double t0 = -1e18, t1 = 1e18;
    for (int a = 0; a < 2; ++a) {
        const double pp = a ? p.y : p.x, dd = a ? d.y : d.x, hi = a ? size.height : size.width;
        if (std::abs(dd) < 1e-12) {
            if (pp < 0 || pp > hi)
                return false;
            continue;
        }
        double ta = -pp / dd, tb = (hi - pp) / dd;
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t1 <= t0)
        return false;
    seg->from = p + d * t0;
    seg->to = p + d * t1;
    return true;
}

// The caliper across a loop's turn: centre in picture px, axis towards the nail.
Capillary Caliper(const cv::Mat& picture, cv::Point2d centre, cv::Point2d up, double guessUm, const Scale& s)
{
    // centre: the middle of the column at the turn as the mask has it
    Capillary c;
    const double upp = std::min(s.umPerPxX, s.umPerPxY);
    const double half = std::max(36.0, 1.6 * guessUm) / upp;
    const int m = int(std::ceil(half)) + 4;
    const cv::Rect roi = cv::Rect(int(centre.x) - m, int(centre.y) - m, 2 * m + 1, 2 * m + 1) &
                         cv::Rect(0, 0, picture.cols, picture.rows);
    CaliperOptions opt;
    opt.halfLengthPx = half;
    // the loop's axis is known to a few degrees: no turning (a tenth of the time)
    opt.snapAngle = false;
    WidthResult w;
    if (!roi.empty())
        w = MeasureWidth(picture(roi), centre - cv::Point2d(roi.tl()), up, s, opt);
    const cv::Point2d e0 = w.edge[0] + cv::Point2d(roi.tl()), e1 = w.edge[1] + cv::Point2d(roi.tl());
    const cv::Point2d outer = (e0 - centre).dot(up) > (e1 - centre).dot(up) ? e0 : e1, inner = outer == e0 ? e1 : e0;
    // the turn, not the interior of a wide loop nor a neighbour: about the
    // mask's width, its outer edge near the mask's top
    const double outerOff = (outer - centre).dot(up) * upp;
    if (w.ok && w.widthUm > 0.5 * guessUm && w.widthUm < 2 * guessUm + 6 &&
        std::abs(outerOff - guessUm / 2) < 0.35 * guessUm + 2 * upp + 3) {
        c.measured = true;
        c.apexUm = w.widthUm;
        // a quarter of the column inside its outer edge: the top of the turn
        c.apex = outer + (inner - outer) * 0.25;
    } else {
        c.apexUm = guessUm;
        c.apex = centre + up * (0.25 * guessUm / upp);
    }
    c.widthClass = ClassifyWidth(c.apexUm);
    return c;
}

}  // namespace

std::vector<Capillary> AlongSegment(const std::vector<Capillary>& all, const Segment& seg, const Scale& s,
                                    double bandUm)
{
    std::vector<Capillary> out;
    // in um, so unequal x and y scales hold
    const cv::Point2d a(seg.from.x * s.umPerPxX, seg.from.y * s.umPerPxY), b(seg.to.x * s.umPerPxX, seg.to.y * s.umPerPxY);
    const cv::Point2d d = b - a;
    const double len = std::hypot(d.x, d.y);
    if (!(len > 0))
        return out;
    const cv::Point2d u = d / len;
    for (const Capillary& c : all) {
        const cv::Point2d p = cv::Point2d(c.apex.x * s.umPerPxX, c.apex.y * s.umPerPxY) - a;
        const double t = p.dot(u), off = std::abs(p.cross(u));
        if (t >= 0 && t <= len && off <= bandUm)
            out.push_back(c);
    }
    return out;
}

Capillary MeasureApex(const cv::Mat& picture, cv::Point2d apex, cv::Point2d rowDir, const Scale& s)
{
    const double n = std::hypot(rowDir.x, rowDir.y);
    cv::Point2d d = n > 0 ? rowDir / n : cv::Point2d(1, 0);
    if (d.x < 0)
        d = -d;
    const cv::Point2d up(d.y, -d.x);
    // the operator clicks on the turn; start a little inside it
    const double upp = std::min(s.umPerPxX, s.umPerPxY);
    Capillary c = Caliper(picture, apex - up * (5 / upp), up, 15, s);
    if (!c.measured)
        c.apex = apex;
    return c;
}

DensityResult CountDensity(const cv::Mat& picture, const Scale& s, const DensityOptions& opt)
{
    DensityResult res;
    if (picture.empty() || picture.type() != CV_8UC3) {
        res.error = "not an 8-bit colour picture";
        return res;
    }
    if (!s.Valid()) {
        res.error = "no usable scale";
        return res;
    }
    if (picture.cols < 16 || picture.rows < 16) {
        res.error = "picture too small";
        return res;
    }
    Frame fr = Prepare(picture, s);
    const double work = s.umPerPxX / fr.sx;
    double med = 0, sigma = 0, strong = 0;
    Robust(fr.vessel, &med, &sigma, &strong);
    // seeds stand well out of the grain and near the picture's strong
    // vessels; a fainter limb may still join one
    const double hi = std::max(med + std::max(4.5 * sigma, 0.02), 0.12 * strong),
                 lo = std::max(med + std::max(2.5 * sigma, 0.01), 0.06 * strong);

    // blood passes red; a haemorrhage's brown absorbs it too
    fr.blotch = (fr.red > 0.75 * fr.vessel) & (fr.vessel > 0.5 * hi);
    cv::dilate(fr.blotch, fr.blotch, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
    double angle;
    if (opt.segment) {
        const cv::Point2d d(opt.segment->to.x * fr.sx - opt.segment->from.x * fr.sx,
                            opt.segment->to.y * fr.sy - opt.segment->from.y * fr.sy);
        angle = std::atan2(d.y, d.x) * 180 / CV_PI;
        if (angle > 90)
            angle -= 180;
        if (angle <= -90)
            angle += 180;
    } else {
        angle = RowAngle(fr.vessel);
    }
    const cv::Point2f c(fr.vessel.cols / 2.f, fr.vessel.rows / 2.f);
    RowFind found;
    cv::Mat toRot, fromRot;
    for (int pass = 0; pass < 2; ++pass) {
        // turn the row level, the nail up, on a canvas holding the whole picture
        cv::Mat m = cv::getRotationMatrix2D(c, angle, 1.0);
        const cv::Rect2f bb = cv::RotatedRect(c, fr.vessel.size(), float(angle)).boundingRect2f();
        m.at<double>(0, 2) += bb.width / 2.0 - c.x;
        m.at<double>(1, 2) += bb.height / 2.0 - c.y;
        const cv::Size canvas(int(std::ceil(bb.width)), int(std::ceil(bb.height)));
        cv::Mat rot, blot;
        cv::warpAffine(fr.vessel, rot, m, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::warpAffine(fr.blotch, blot, m, canvas, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        // thin lines running along the row further than any loop is wide
        // (cuticle lines, furrows) are no loops; touching wide loops stay
        cv::Mat along = cv::min(OpenAlongX(rot, int(kAlongUm / work)), rot), thick;
        cv::morphologyEx(along, thick, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, {1, int(kThinUm / work) | 1}));
        rot -= along - thick;
        found = FindApices(rot, blot, hi, lo, work);
        toRot = m;
        cv::invertAffineTransform(m, fromRot);
        const double tilt = std::atan(found.slope) * 180 / CV_PI;
        if (opt.segment || found.distal.size() < 4 || std::abs(tilt) < 1.5)
            break;
        angle += tilt;
    }

    // back to the picture, each apex measured there
    const double a = angle * CV_PI / 180;
    // the rotation by `angle` levels the row: it runs along (cos, sin) in work px
    cv::Point2d rowW(std::cos(a), std::sin(a));
    if (rowW.x < 0)
        rowW = -rowW;
    const cv::Point2d upW(rowW.y, -rowW.x);
    auto toPicture = [&](cv::Point2d rotPt) {
        const cv::Point2d w = Apply(fromRot, rotPt);
        return cv::Point2d(w.x / fr.sx, w.y / fr.sy);
    };
    cv::Point2d up(upW.x / fr.sx, upW.y / fr.sy);
    up /= std::hypot(up.x, up.y);
    // the caliper works on the picture's green flattened by the background
    // the darkness map was taken against: a bright band beside the turn
    // does not pull its edges
    cv::Mat flat;
    {
        cv::Mat g, bg;
        cv::extractChannel(picture, g, 1);
        g.convertTo(g, CV_32F);
        cv::resize(fr.background, bg, picture.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat ratio = g / cv::max(bg, 1.0);
        ratio.convertTo(flat, CV_8U, 200.0);
    }
    auto measure = [&](const Apex& ap) {
        // position and a first width from the darkness map's half-darkness edges
        const double thickUm = std::max(1.0, ap.inner - ap.outer) * work;
        const cv::Point2d outer = toPicture({ap.top.x, ap.outer}), inner = toPicture({ap.top.x, ap.inner});
        Capillary c = Caliper(flat, (outer + inner) / 2, up, thickUm, s);
        c.apex = outer + (inner - outer) * 0.25;
        return c;
    };
    std::vector<Capillary> distal;
    for (const Apex& ap : found.distal)
        distal.push_back(measure(ap));
    for (const Apex& ap : found.deeper) {
        // not counted: where they are is enough
        const cv::Point2d outer = toPicture({ap.top.x, ap.outer}), inner = toPicture({ap.top.x, ap.inner});
        Capillary c;
        c.apex = outer + (inner - outer) * 0.25;
        c.apexUm = std::max(1.0, ap.inner - ap.outer) * work;
        c.widthClass = ClassifyWidth(c.apexUm);
        res.deeper.push_back(c);
    }
    std::sort(distal.begin(), distal.end(),
              [&](const Capillary& p, const Capillary& q) { return p.apex.dot(rowW) < q.apex.dot(rowW); });

    // the row's line
    cv::Point2d rowPic(rowW.x / fr.sx, rowW.y / fr.sy);
    rowPic /= std::hypot(rowPic.x, rowPic.y);
    const double midX = toRot.empty() ? 0 : Apply(toRot, {c.x, c.y}).x;
    const cv::Point2d onRow = toPicture({midX, found.intercept + found.slope * midX});
    if (found.distal.empty() || !ClipLine(onRow, rowPic, picture.size(), &res.row)) {
        // no row: the picture's middle across, for the length
        ClipLine({picture.cols / 2.0, picture.rows / 2.0}, rowPic, picture.size(), &res.row);
    }
    if (opt.segment) {
        res.capillaries = AlongSegment(distal, *opt.segment, s);
        res.rowMm = DistanceUm(opt.segment->from, opt.segment->to, s) / 1000;
    } else {
        res.capillaries = std::move(distal);
        res.rowMm = DistanceUm(res.row.from, res.row.to, s) / 1000;
    }
    res.densityPerMm = res.rowMm > 0 ? res.capillaries.size() / res.rowMm : 0;
    res.ok = true;
    return res;
}

}  // namespace qa
