#include "analysis/Calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qa {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinStrength = 0.25;   // weaker periodicity is no scale
constexpr double kMinPeriodPx = 2.5;    // finer ticks alias on the sensor
constexpr double kFinePeriodPx = 12;    // up to here the spectrum finds the ticks

cv::Mat Grey32(const cv::Mat& picture)
{
    cv::Mat grey;
    if (picture.channels() == 3)
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = picture;
    cv::Mat f;
    grey.convertTo(f, CV_32F);
    return f;
}

// Mean of the picture along lines at right angles to the normal (cos a, sin a),
// one bin per pixel of distance along the normal; bins that few pixels reach
// (the corners) are NaN.
std::vector<double> Projection(const cv::Mat& img, double angleDeg)
{
    const double a = angleDeg * CV_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (img.cols - 1) / 2.0, cy = (img.rows - 1) / 2.0;
    const double tmin = -(std::abs(c) * cx + std::abs(s) * cy) - 1;
    const int nbins = int(std::ceil(-2 * tmin)) + 3;
    std::vector<double> sum(nbins, 0.0), cnt(nbins, 0.0);
    for (int y = 0; y < img.rows; ++y) {
        const float* row = img.ptr<float>(y);
        double t = (0 - cx) * c + (y - cy) * s - tmin;
        for (int x = 0; x < img.cols; ++x, t += c) {
            const int i = int(t);
            const double f = t - i;
            sum[i] += row[x] * (1 - f);
            cnt[i] += 1 - f;
            sum[i + 1] += row[x] * f;
            cnt[i + 1] += f;
        }
    }
    const double maxCnt = *std::max_element(cnt.begin(), cnt.end());
    std::vector<double> out(nbins);
    for (int i = 0; i < nbins; ++i)
        out[i] = cnt[i] >= 0.3 * maxCnt ? sum[i] / cnt[i] : kNaN;
    // trim the NaN ends
    auto first = std::find_if(out.begin(), out.end(), [](double v) { return !std::isnan(v); });
    auto last = std::find_if(out.rbegin(), out.rend(), [](double v) { return !std::isnan(v); }).base();
    if (first >= last)
        return {};
    return std::vector<double>(first, last);
}

double Variance(const std::vector<double>& p)
{
    double s = 0, s2 = 0;
    int n = 0;
    for (double v : p)
        if (!std::isnan(v)) {
            s += v;
            s2 += v * v;
            ++n;
        }
    if (n < 2)
        return 0;
    s /= n;
    return s2 / n - s * s;
}

// Angle of a tick family's normal near base (0 or 90 degrees): the
// projection is sharpest (largest variance) when it runs along the ticks.
double FindAngle(const cv::Mat& full, const cv::Mat& half, double base)
{
    double best = base, bestV = -1;
    for (double a = base - 20; a <= base + 20.001; a += 1.0) {
        const double v = Variance(Projection(half, a));
        if (v > bestV) {
            bestV = v;
            best = a;
        }
    }
    for (double step : {0.25, 0.05}) {
        const double centre = best;
        bestV = -1;
        for (int k = -6; k <= 6; ++k) {
            const double a = centre + k * step;
            const double v = Variance(Projection(full, a));
            if (v > bestV) {
                bestV = v;
                best = a;
            }
        }
    }
    return best;
}

// Vertex of the parabola through (i-1, i, i+1).
double Parabolic(const std::vector<double>& r, int i)
{
    if (i <= 0 || i + 1 >= int(r.size()))
        return i;
    const double a = r[i - 1], b = r[i], c = r[i + 1];
    const double d = a - 2 * b + c;
    if (d >= 0)
        return i;
    return i + std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}


// Fine rulers (ticks a few px apart) blur and compress into a faint comb
// that line profiles lose under the wider lines every fifth. Their
// picture's 2-D spectrum still holds a sharp peak per tick family.
struct Spectrum {
    cv::Mat power;   // |F|^2 of the windowed central square, unshifted
    int n = 0;       // its side
    double At(double u, double v) const
    {
        const int iu = ((int(std::lround(u)) % n) + n) % n, iv = ((int(std::lround(v)) % n) + n) % n;
        return power.at<float>(iv, iu);
    }
};

Spectrum MakeSpectrum(const cv::Mat& grey)
{
    Spectrum sp;
    sp.n = std::min(grey.cols, grey.rows) & ~1;
    const cv::Rect c((grey.cols - sp.n) / 2, (grey.rows - sp.n) / 2, sp.n, sp.n);
    cv::Mat sq = grey(c).clone();
    sq -= cv::mean(sq)[0];
    cv::Mat win;
    cv::createHanningWindow(win, sq.size(), CV_32F);
    sq = sq.mul(win);
    cv::Mat f, planes[2];
    cv::dft(sq, f, cv::DFT_COMPLEX_OUTPUT);
    cv::split(f, planes);
    cv::magnitude(planes[0], planes[1], sp.power);
    sp.power = sp.power.mul(sp.power);
    return sp;
}

// The strongest bin near (u, v), refined to a fraction of a bin.
cv::Point2d RefinePeak(const Spectrum& sp, cv::Point2d at, int reach, double* height)
{
    int bu = int(std::lround(at.x)), bv = int(std::lround(at.y));
    double best = -1;
    for (int dv = -reach; dv <= reach; ++dv)
        for (int du = -reach; du <= reach; ++du) {
            const double p = sp.At(at.x + du, at.y + dv);
            if (p > best) {
                best = p;
                bu = int(std::lround(at.x)) + du;
                bv = int(std::lround(at.y)) + dv;
            }
        }
    auto vertex = [](double a, double b, double c) {
        a = std::log(a + 1e-12);
        b = std::log(b + 1e-12);
        c = std::log(c + 1e-12);
        const double d = a - 2 * b + c;
        return d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    };
    if (height)
        *height = best;
    return {bu + vertex(sp.At(bu - 1, bv), best, sp.At(bu + 1, bv)),
            bv + vertex(sp.At(bu, bv - 1), best, sp.At(bu, bv + 1))};
}

struct FineFamily {
    bool ok = false;
    double periodPx = 0, angleDeg = 0;
};

// The tick family whose normal lies within 20 degrees of baseDeg, with a
// period from 2.5 to maxPeriod px.
FineFamily SpectrumFamily(const Spectrum& sp, double baseDeg, double maxPeriod)
{
    FineFamily out;
    const int n = sp.n;
    const double rmin = n / maxPeriod, rmax = n / kMinPeriodPx;
    const double b = baseDeg * CV_PI / 180;
    const cv::Point2d axis(std::cos(b), std::sin(b)), side(-axis.y, axis.x);
    // the strongest peak in the sector, and the sector's floor
    double top = -1;
    cv::Point2d topAt;
    std::vector<float> floorSamples;
    const double tanMax = std::tan(20 * CV_PI / 180);
    for (int r = int(rmin); r <= int(rmax); ++r)
        for (int t = -int(r * tanMax); t <= int(r * tanMax); ++t) {
            const cv::Point2d q = axis * r + side * t;
            const double p = sp.At(q.x, q.y);
            floorSamples.push_back(float(p));
            if (p > top) {
                top = p;
                topAt = q;
            }
        }
    if (floorSamples.size() < 16 || top <= 0)
        return out;
    std::nth_element(floorSamples.begin(), floorSamples.begin() + floorSamples.size() / 2, floorSamples.end());
    const double floor = std::max(double(floorSamples[floorSamples.size() / 2]), 1e-12);
    if (top < 50 * floor)
        return out;
    double ph = 0;
    const cv::Point2d tick = RefinePeak(sp, topAt, 1, &ph);
    // many ruled lines make a peak that is sharp along the normal: a few
    // bins in and out it is dark (a texture's peak is a blur; short ticks
    // spread it only sideways)
    const cv::Point2d radial = tick / std::hypot(tick.x, tick.y);
    double ring = 0;
    for (double d : {-6.0, -4.0, 4.0, 6.0})
        ring += sp.At(tick.x + d * radial.x, tick.y + d * radial.y) / 4;
    if (ph < 100 * ring)
        return out;
    out.ok = true;
    out.periodPx = n / std::hypot(tick.x, tick.y);
    out.angleDeg = std::atan2(tick.y, tick.x) * 180 / CV_PI;
    return out;
}

// Lines within one period of the pattern along the normal at angleDeg: the
// spectrum's peak at five (or two) times the pattern's frequency stands out
// of its neighbours when that many lines share the period, one of them
// wider; blurred fine lines still peak there.
int LinesPerPeriodSpectrum(const Spectrum& sp, double angleDeg, double period)
{
    const double a = angleDeg * CV_PI / 180;
    const cv::Point2d k = cv::Point2d(std::cos(a), std::sin(a)) * (sp.n / period);
    const double rmax = sp.n / kMinPeriodPx;
    for (int m : {5, 2}) {
        if (m * std::hypot(k.x, k.y) > rmax)
            continue;
        double pm = 0, pl = 0, ph = 0;
        RefinePeak(sp, k * double(m), 1, &pm);
        RefinePeak(sp, k * double(m - 1), 1, &pl);
        if ((m + 1) * std::hypot(k.x, k.y) < sp.n / 2.0 - 2)
            RefinePeak(sp, k * double(m + 1), 1, &ph);
        if (pm > 3 * std::max(pl, ph))
            return m;
    }
    return 1;
}

// Lines within one period of a profile: the profile folded over the period
// and its dips counted (a scale with a wider line every fifth repeats every
// five lines; blurred fine lines still dip in the fold).
int LinesPerPeriod(const std::vector<double>& profile, double period)
{
    const int bins = std::max(8, int(std::lround(period * 4)));
    std::vector<double> sum(static_cast<size_t>(bins), 0.0), cnt(static_cast<size_t>(bins), 0.0);
    for (size_t i = 0; i < profile.size(); ++i)
        if (!std::isnan(profile[i])) {
            const double ph = std::fmod(double(i), period) / period * bins;
            sum[size_t(std::min(bins - 1, int(ph)))] += profile[i];
            cnt[size_t(std::min(bins - 1, int(ph)))] += 1;
        }
    std::vector<double> w(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
        w[size_t(i)] = cnt[size_t(i)] > 0 ? sum[size_t(i)] / cnt[size_t(i)] : kNaN;
    // light circular smoothing, a third of a px
    std::vector<double> sm(static_cast<size_t>(bins), 0.0);
    for (int i = 0; i < bins; ++i) {
        double a = 0, ws = 0;
        for (int k = -3; k <= 3; ++k) {
            const double v = w[size_t((i + k + bins) % bins)];
            if (std::isnan(v))
                continue;
            const double g = std::exp(-0.5 * (k / 1.4) * (k / 1.4));
            a += g * v;
            ws += g;
        }
        sm[size_t(i)] = ws > 0 ? a / ws : 0;
    }
    const double hi = *std::max_element(sm.begin(), sm.end()), lo = *std::min_element(sm.begin(), sm.end());
    if (!(hi - lo > 0))
        return 1;
    // dips: circular minima, each a twenty-fifth of the range below the
    // highest point between it and the next dip
    std::vector<int> dips;
    for (int i = 0; i < bins; ++i) {
        const double v = sm[size_t(i)], l = sm[size_t((i - 1 + bins) % bins)], r = sm[size_t((i + 1) % bins)];
        if (v < l && v <= r)
            dips.push_back(i);
    }
    auto between = [&](int a, int b) {   // highest from a to b going up the circle
        double m = -1e300;
        for (int i = a; i != b; i = (i + 1) % bins)
            m = std::max(m, sm[size_t(i)]);
        return m;
    };
    bool merged = true;
    while (merged && dips.size() > 1) {
        merged = false;
        for (size_t j = 0; j < dips.size(); ++j) {
            const int d = dips[j], prev = dips[(j + dips.size() - 1) % dips.size()], next = dips[(j + 1) % dips.size()];
            const double rise = std::min(between(prev, d), between(d, next)) - sm[size_t(d)];
            if (rise < 0.04 * (hi - lo)) {
                dips.erase(dips.begin() + long(j));
                merged = true;
                break;
            }
        }
    }
    const int c = int(dips.size());
    if (c < 2 || c > 10)
        return 1;
    // evenly spaced, as ticks are
    for (int j = 0; j < c; ++j) {
        const int gap = (dips[size_t((j + 1) % c)] - dips[size_t(j)] + bins) % bins;
        if (std::abs(gap - double(bins) / c) > 0.25 * bins / c)
            return 1;
    }
    return c;
}

// Period near `guess` of a profile, to a small fraction of a px: the
// strongest Fourier component within 3 % of it.
double RefinePeriod(const std::vector<double>& profile, double guess)
{
    double mean = 0;
    int cnt = 0;
    for (double v : profile)
        if (!std::isnan(v)) {
            mean += v;
            ++cnt;
        }
    if (cnt < 16)
        return guess;
    mean /= cnt;
    double best = -1, bestP = guess;
    for (double p = guess * 0.97; p <= guess * 1.03; p += guess * 0.0002) {
        const double w = 2 * CV_PI / p;
        double re = 0, im = 0;
        for (size_t i = 0; i < profile.size(); ++i)
            if (!std::isnan(profile[i])) {
                re += (profile[i] - mean) * std::cos(w * double(i));
                im += (profile[i] - mean) * std::sin(w * double(i));
            }
        const double m = re * re + im * im;
        if (m > best) {
            best = m;
            bestP = p;
        }
    }
    return bestP;
}

}  // namespace

double ProfilePeriod(const std::vector<double>& profile, double minPeriod, double* strength)
{
    if (strength)
        *strength = 0;
    const int n = int(profile.size());
    if (n < 8)
        return 0;
    double mean = 0;
    int valid = 0;
    for (double v : profile)
        if (!std::isnan(v)) {
            mean += v;
            ++valid;
        }
    if (valid < 8)
        return 0;
    // a line across the whole picture (a base line, a scratch) would rule
    // the autocorrelation: clip values far from the median
    std::vector<double> vals;
    vals.reserve(valid);
    for (double v : profile)
        if (!std::isnan(v))
            vals.push_back(v);
    std::nth_element(vals.begin(), vals.begin() + valid / 2, vals.end());
    const double med = vals[valid / 2];
    for (double& v : vals)
        v = std::abs(v - med);
    std::nth_element(vals.begin(), vals.begin() + valid / 2, vals.end());
    const double mad = vals[valid / 2];
    {
        double lo = 1e300, hi = -1e300;
        for (double v : profile)
            if (!std::isnan(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        if (hi - lo < 1.0)   // under one grey level: no lines at all
            return 0;
    }
    // ticks are a tenth or more of the samples, such a line a few of them
    const int q = std::min(valid - 1, int(valid * 0.98));
    std::nth_element(vals.begin(), vals.begin() + q, vals.end());
    const double clip = std::max({4 * 1.4826 * mad, 0.5 * vals[q], 1e-9});
    std::vector<double> clipped(profile);
    mean = 0;
    for (double& v : clipped)
        if (!std::isnan(v)) {
            v = std::clamp(v, med - clip, med + clip);
            mean += v;
        }
    mean /= valid;
    const int m = cv::getOptimalDFTSize(2 * n);
    cv::Mat p = cv::Mat::zeros(1, m, CV_64F), w = cv::Mat::zeros(1, m, CV_64F);
    for (int i = 0; i < n; ++i)
        if (!std::isnan(profile[i])) {
            p.at<double>(i) = clipped[i] - mean;
            w.at<double>(i) = 1;
        }
    auto autocorr = [m](const cv::Mat& x) {
        cv::Mat f, out;
        cv::dft(x, f, cv::DFT_COMPLEX_OUTPUT);
        cv::mulSpectrums(f, f, f, 0, true);
        cv::dft(f, out, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
        (void)m;
        return out;
    };
    const cv::Mat ap = autocorr(p), aw = autocorr(w);
    const double zero = ap.at<double>(0) / std::max(1.0, aw.at<double>(0));
    if (zero <= 0)
        return 0;
    // normalised autocorrelation where the overlap is at least a third
    std::vector<double> r;
    for (int l = 0; l < n; ++l) {
        const double ov = aw.at<double>(l);
        if (ov < valid / 3.0)
            break;
        r.push_back(ap.at<double>(l) / ov / zero);
    }
    const int searchEnd = std::min(int(r.size()) - 1, n / 2);
    const int lo = std::max(1, int(std::ceil(minPeriod)));
    auto isPeak = [&](int l) { return l > 0 && l + 1 < int(r.size()) && r[l] > r[l - 1] && r[l] >= r[l + 1]; };
    int top = -1;
    for (int l = lo; l <= searchEnd; ++l)
        if (isPeak(l) && (top < 0 || r[l] > r[top]))
            top = l;
    if (top < 0 || r[top] <= 0)
        return 0;
    // peaks at every multiple of the period are about as high (the
    // correlation is normalised by its overlap): the period is the shortest
    // lag that peaks at half the height of the highest one
    int fund = top;
    for (int l = lo; l < top; ++l)
        if (isPeak(l) && r[l] >= 0.5 * r[top]) {
            fund = l;
            break;
        }
    // wider lines every fifth (or second) survive a blur that nearly
    // wipes out the fine ones: look for the fine comb under the coarse one
    auto peakNear = [&](double at) {
        int best = -1;
        for (int l = int(at * 0.9); l <= int(std::ceil(at * 1.1)); ++l)
            if (l >= lo && isPeak(l) && (best < 0 || r[l] > r[best]))
                best = l;
        return best;
    };
    for (int d : {5, 2}) {
        if (fund / double(d) < lo)
            continue;
        bool comb = true;
        int first = -1;
        for (int j = 1; j < d && comb; ++j) {
            const int l = peakNear(fund * double(j) / d);
            comb = l >= 0 && r[l] > 0.05;
            if (j == 1)
                first = l;
        }
        if (comb) {
            fund = first;
            break;
        }
    }
    if (strength)
        *strength = r[fund];
    // refine over the multiples: lag(k) = k * period, weighted least squares
    double period = Parabolic(r, fund);
    double sw = 0, swk = 0;
    int tried = 0, regular = 0;
    for (int k = 1;; ++k) {
        const double expect = k * period;
        const int a = int(std::floor(expect - period / 4)), b = int(std::ceil(expect + period / 4));
        if (b + 1 >= int(r.size()))
            break;
        int best = -1;
        for (int l = std::max(a, 1); l <= b; ++l)
            if (isPeak(l) && (best < 0 || r[l] > r[best]))
                best = l;
        ++tried;
        if (best < 0 || r[best] < 0.3 * r[fund])
            continue;
        // a ruled scale repeats exactly: its peaks stay sharp and high at
        // every multiple; a merely regular texture (capillary rows) fades
        if (r[best] >= 0.6 * r[fund] && std::abs(Parabolic(r, best) - expect) <= std::max(1.0, 0.03 * period))
            ++regular;
        const double lag = Parabolic(r, best);
        const double h = r[best];
        sw += h * k * lag;
        swk += h * k * k;
        period = sw / swk;
    }
    if (tried < 2 || regular < std::max(2, int(0.8 * tried))) {
        if (strength)
            *strength = 0;
        return 0;
    }
    return period;
}

ScaleEstimate CalibrateMicrometer(const cv::Mat& picture, double spacingUm)
{
    ScaleEstimate est;
    if (picture.empty() || picture.depth() != CV_8U) {
        est.error = "not an 8-bit picture";
        return est;
    }
    if (!(spacingUm > 0) || !std::isfinite(spacingUm)) {
        est.error = "the tick spacing must be a positive number of micrometres";
        return est;
    }
    if (picture.cols < 32 || picture.rows < 32) {
        est.error = "picture too small for a scale";
        return est;
    }
    const cv::Mat full = Grey32(picture);
    cv::Mat half;
    cv::pyrDown(full, half);
    cv::Vec2d k[2];
    bool found[2] = {false, false};
    const Spectrum sp = MakeSpectrum(full);
    for (int f = 0; f < 2; ++f) {
        const double base = f == 0 ? 0.0 : 90.0;
        double angle, period, strength = 0;
        // the spectrum's sharp peak gives the angle where ticks are too fine
        // for a reduced copy; a coarse scale's harmonics may peak there too,
        // which the line profile then sorts out
        const FineFamily fine = SpectrumFamily(sp, base, kFinePeriodPx);
        angle = fine.ok ? fine.angleDeg : FindAngle(full, half, base);
        const std::vector<double> profile = Projection(full, angle);
        period = ProfilePeriod(profile, kMinPeriodPx, &strength);
        if (period <= 0 && fine.ok) {
            period = RefinePeriod(profile, fine.periodPx);
            strength = kMinStrength;
        }
        if (period > 0) {
            int lines = LinesPerPeriodSpectrum(sp, angle, period);
            if (lines == 1)
                lines = LinesPerPeriod(profile, period);
            period /= lines;
        }
        est.angleDeg[f] = angle;
        est.periodPx[f] = period;
        est.strength[f] = strength;
        if (period >= kMinPeriodPx && strength >= kMinStrength) {
            const double a = angle * CV_PI / 180.0;
            k[f] = cv::Vec2d(std::cos(a), std::sin(a)) / period;
            found[f] = true;
        }
    }
    // a grid's two families share their spacing; periods far apart mean one
    // family was read off its wider lines
    if (found[0] && found[1] && std::max(est.periodPx[0], est.periodPx[1]) > 1.5 * std::min(est.periodPx[0], est.periodPx[1])) {
        est.error = "the two tick families of the micrometer disagree";
        return est;
    }
    if (found[0] && found[1]) {
        est.umPerPxX = spacingUm * std::hypot(k[0][0], k[1][0]);
        est.umPerPxY = spacingUm * std::hypot(k[0][1], k[1][1]);
        est.bothAxes = true;
    } else if (found[0] || found[1]) {
        const double period = est.periodPx[found[0] ? 0 : 1];
        est.umPerPxX = est.umPerPxY = spacingUm / period;
    } else {
        est.error = "no micrometer scale found in the picture";
        return est;
    }
    est.ok = true;
    return est;
}

}  // namespace qa
