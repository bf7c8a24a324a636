/*
 * Turns points on a calibrated picture into micrometres and finds a vessel's width from its
 * brightness profile. MeasureWidth refuses unusable input, reduces the picture to one float
 * channel, and has Profile sample along the caliper and FindEdges locate the two sides. It does
 * this first at the given point, then at the middle of the vessel found there, and optionally at
 * turned angles. Positions stay in pixels until DistanceUm applies the scale of each axis. Nothing
 * is kept between calls.
 */
#include "analysis/Measure.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qa {
namespace {

// The distance in px between neighbouring samples, so four samples cover one px and sample i lies
// at i * kStep - half.
constexpr double kStep = 0.25;   // profile samples per px along the caliper

// Channel with the most contrast for blood: green of a colour picture.
cv::Mat Channel32(const cv::Mat& picture)
{
    cv::Mat ch;
    if (picture.channels() >= 3)
        cv::extractChannel(picture, ch, 1);
    else
        ch = picture;
    cv::Mat f;
    ch.convertTo(f, CV_32F);
    return f;
}

double Bilinear(const cv::Mat& f, double x, double y)
{
    // Stopping just short of the last column and row keeps x0 + 1 and y0 + 1 inside the picture; a
    // caliper reaching past the border reads the border's values again.
    x = std::clamp(x, 0.0, f.cols - 1.001);
    y = std::clamp(y, 0.0, f.rows - 1.001);
    const int x0 = int(x), y0 = int(y);
    const double ax = x - x0, ay = y - y0;
    const float* r0 = f.ptr<float>(y0);
    const float* r1 = f.ptr<float>(y0 + 1);
    return (1 - ay) * ((1 - ax) * r0[x0] + ax * r0[x0 + 1]) + ay * ((1 - ax) * r1[x0] + ax * r1[x0 + 1]);
}

struct Edges {
    bool ok = false;
    double left = 0, right = 0;   // in px along the caliper from `at`
};

// Half-maximum edges of the vessel around t = 0 on a profile sampled every
// kStep px from -half to +half. Each side gets its own background level.
Edges FindEdges(const std::vector<double>& raw, double half)
{
    Edges e;
    const int n = int(raw.size());
    // The sample at t = 0: a half length of 60 px gives 481 samples, and number 240 lies at 240 *
    // 0.25 - 60 = 0.
    const int c = n / 2;
    // light smoothing against noise (sigma 0.5 px)
    std::vector<double> p(n);
    for (int i = 0; i < n; ++i) {
        double s = 0, w = 0;
        for (int k = -4; k <= 4; ++k) {
            const int j = std::clamp(i + k, 0, n - 1);
            const double g = std::exp(-0.5 * (k * kStep / 0.5) * (k * kStep / 0.5));
            s += g * raw[j];
            w += g;
        }
        p[i] = s / w;
    }
    // polarity: the vessel is what differs from the ends of the profile
    std::vector<double> ends;
    // An eighth of the samples from either end stands for the background. Their median is taken,
    // so a neighbouring vessel touching one end shifts it little.
    const int m = std::max(2, n / 8);
    for (int i = 0; i < m; ++i) {
        ends.push_back(p[i]);
        ends.push_back(p[n - 1 - i]);
    }
    std::nth_element(ends.begin(), ends.begin() + ends.size() / 2, ends.end());
    const double bg0 = ends[ends.size() / 2];
    const int inner = std::max(1, int(n * 0.25));
    int iMin = c, iMax = c;
    // The vessel is sought only within a quarter of the profile either side of the centre, 30 px
    // with the default length, so a stronger neighbour further out is not picked.
    for (int i = c - inner; i <= c + inner; ++i) {
        if (p[i] < p[iMin])
            iMin = i;
        if (p[i] > p[iMax])
            iMax = i;
    }
    const bool dark = bg0 - p[iMin] >= p[iMax] - bg0;
    std::vector<double> v(n);
    // Dark vessels are negated, so from here on the vessel is a peak in v whichever polarity it
    // had.
    for (int i = 0; i < n; ++i)
        v[i] = dark ? -p[i] : p[i];
    int peak = dark ? iMin : iMax;
    double bgL = dark ? -bg0 : bg0, bgR = bgL;
    double top = v[peak];
    auto crossing = [&](int from, int dirn, double level) -> double {
        for (int i = from; i + dirn >= 0 && i + dirn < n; i += dirn) {
            // The crossing is interpolated between two samples: 6 above the level and then 2 below
            // it puts the edge 6 / 8 = 0.75 of a step outward. Reaching the end of the profile
            // first gives -1, which no real crossing can be.
            if (v[i + dirn] <= level) {
                const double a = v[i] - level, b = v[i + dirn] - level;
                return (i + dirn * (a / (a - b))) ;
            }
        }
        return -1;
    };
    double l = -1, r = -1;
    // The levels depend on the edges and the edges on the levels. The first pass uses the
    // background from the profile's ends; the next two use background and top taken around the
    // edges just found.
    for (int iter = 0; iter < 3; ++iter) {
        if (top - std::max(bgL, bgR) <= 0)
            return e;
        l = crossing(peak, -1, (top + bgL) / 2);
        r = crossing(peak, +1, (top + bgR) / 2);
        if (l < 0 || r < 0)
            return e;
        const double w = r - l;
        // background: just beyond each edge, clear of the blur
        auto median = [&](int a, int b) {
            a = std::clamp(a, 0, n - 1);
            b = std::clamp(b, 0, n - 1);
            if (b < a)
                std::swap(a, b);
            std::vector<double> s(v.begin() + a, v.begin() + b + 1);
            std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
            return s[s.size() / 2];
        };
        // These are counted in samples. A vessel 20 px wide leaves a gap of 6 px and then takes 10
        // px of background; narrow vessels get at least 3 px and 6 px.
        const int off = int(std::max(0.3 * w, 3.0 / kStep));
        const int len = int(std::max(0.5 * w, 6.0 / kStep));
        bgL = median(int(l) - off - len, int(l) - off);
        bgR = median(int(r) + off, int(r) + off + len);
        // the top: mean over the middle of the column
        const int mid = int((l + r) / 2);
        const int hw = std::max(1, int(0.15 * w));
        double s = 0;
        for (int i = mid - hw; i <= mid + hw; ++i)
            s += v[std::clamp(i, 0, n - 1)];
        top = std::max(s / (2 * hw + 1), v[std::clamp(mid, 0, n - 1)]);
        peak = std::clamp(mid, 0, n - 1);
    }
    e.ok = true;
    // From sample index back to px from the centre: with half = 60, index 200 becomes -10.
    e.left = l * kStep - half;
    e.right = r * kStep - half;
    return e;
}

// Profile along dir through at, averaged over a few parallel lines.
std::vector<double> Profile(const cv::Mat& f, cv::Point2d at, cv::Point2d dir, double half)
{
    // The five lines lie 0.75 px apart, from -1.5 to +1.5 px along this normal. Averaging them
    // lowers noise without widening the edges, as long as the vessel runs roughly across the
    // caliper. dir must have unit length for t to be in px.
    const cv::Point2d nrm(-dir.y, dir.x);
    const int n = int(2 * half / kStep) + 1;
    std::vector<double> p(n, 0.0);
    const int lines = 5;
    for (int k = 0; k < lines; ++k) {
        const double o = (k - (lines - 1) / 2.0) * 0.75;
        for (int i = 0; i < n; ++i) {
            const double t = -half + i * kStep;
            p[i] += Bilinear(f, at.x + t * dir.x + o * nrm.x, at.y + t * dir.y + o * nrm.y);
        }
    }
    for (double& v : p)
        v /= lines;
    return p;
}

cv::Point2d Rotate(cv::Point2d d, double deg)
{
    const double a = deg * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    return {c * d.x - s * d.y, s * d.x + c * d.y};
}

}  // namespace

double DistanceUm(cv::Point2d a, cv::Point2d b, const Scale& s)
{
    // Each axis is scaled before the root is taken: at 2 and 1 um per px, 3 px across and 8 px
    // down make hypot(6, 8) = 10 um.
    return std::hypot((b.x - a.x) * s.umPerPxX, (b.y - a.y) * s.umPerPxY);
}

PolylineLength MeasurePolyline(const std::vector<cv::Point2d>& points, const Scale& s)
{
    PolylineLength out;
    for (size_t i = 1; i < points.size(); ++i) {
        out.segmentsUm.push_back(DistanceUm(points[i - 1], points[i], s));
        out.totalUm += out.segmentsUm.back();
    }
    return out;
}

WidthResult MeasureWidth(const cv::Mat& picture, cv::Point2d at, cv::Point2d dir, const Scale& s,
                         const CaliperOptions& opt)
{
    WidthResult res;
    if (picture.empty() || picture.depth() != CV_8U) {
        res.error = "not an 8-bit picture";
        return res;
    }
    if (!s.Valid()) {
        res.error = "no usable scale";
        return res;
    }
    const double len = std::hypot(dir.x, dir.y);
    // Written as a negation so that a NaN length is refused as well.
    if (!(len > 0)) {
        res.error = "the caliper has no direction";
        return res;
    }
    if (at.x < 0 || at.y < 0 || at.x > picture.cols - 1 || at.y > picture.rows - 1) {
        res.error = "the caliper lies outside the picture";
        return res;
    }
    dir /= len;
    const double half = opt.halfLengthPx > 0 ? opt.halfLengthPx : 60;
    const cv::Mat f = Channel32(picture);
    auto widthAt = [&](cv::Point2d d, cv::Point2d centre, Edges* out) {
        const Edges e = FindEdges(Profile(f, centre, d, half), half);
        if (out)
            *out = e;
        // A failed profile counts as enormously wide, so the search for the narrowest angle below
        // can't choose it.
        return e.ok ? e.right - e.left : 1e9;
    };
    Edges e;
    widthAt(dir, at, &e);
    if (!e.ok) {
        res.error = "no vessel edges along the caliper";
        return res;
    }
    // The point given may lie off the vessel's middle. Measuring again from the midpoint puts both
    // edges at similar distances and makes the turns below pivot on the vessel; e is always
    // relative to the centre last used.
    cv::Point2d centre = at + dir * ((e.left + e.right) / 2);
    widthAt(dir, centre, &e);
    if (!e.ok) {
        res.error = "no vessel edges along the caliper";
        return res;
    }
    if (opt.snapAngle) {
        const Edges unsnapped = e;
        // the cross-section at right angles to the vessel is the narrowest
        double bestA = 0, bestW = e.right - e.left;
        // Coarse to fine around the best angle so far: 4 degree steps over 16 either way, 1 over
        // 4, then 0.25 over 1, at most 21 degrees in all. A best of 8 is refined between 4 and 12.
        // Only a strictly narrower width replaces the best, so ties keep the earlier angle.
        for (double step : {4.0, 1.0, 0.25}) {
            const double from = bestA;
            const double span = step == 4.0 ? 16 : step * 4;
            for (double a = from - span; a <= from + span + 1e-9; a += step) {
                const double w = widthAt(Rotate(dir, a), centre, nullptr);
                if (w < bestW) {
                    bestW = w;
                    bestA = a;
                }
            }
        }
        dir = Rotate(dir, bestA);
        widthAt(dir, centre, &e);
        if (!e.ok) {
            res.error = "no vessel edges along the caliper";
            return res;
        }
        const cv::Point2d snapped = centre + dir * ((e.left + e.right) / 2);
        Edges again;
        widthAt(dir, snapped, &again);
        // a turn that cuts the vessel far narrower than the operator's line
        // has left the vessel (a bend, a neighbour): keep the operator's line
        if (again.ok && again.right - again.left >= 0.8 * (unsnapped.right - unsnapped.left)) {
            centre = snapped;
            e = again;
        } else {
            // centre has not moved yet, so turning back makes the unsnapped edges fit again. A
            // line that measured 20 px is restored when the turned one measures less than 16.
            dir = Rotate(dir, -bestA);
            e = unsnapped;
        }
    }
    res.ok = true;
    res.direction = dir;
    res.edge[0] = centre + dir * e.left;
    res.edge[1] = centre + dir * e.right;
    res.widthPx = e.right - e.left;
    // Taken from the edge points, since with unequal scales the micrometres per px depend on the
    // caliper's direction.
    res.widthUm = DistanceUm(res.edge[0], res.edge[1], s);
    return res;
}

WidthClass ClassifyWidth(double widthUm)
{
    if (widthUm >= 50)
        return WidthClass::Giant;
    if (widthUm >= 20)
        return WidthClass::Dilated;
    return WidthClass::Normal;
}

const char* WidthClassName(WidthClass c)
{
    switch (c) {
    case WidthClass::Normal: return "normal";
    case WidthClass::Dilated: return "dilated";
    case WidthClass::Giant: return "giant";
    }
    return "";
}

}  // namespace qa
