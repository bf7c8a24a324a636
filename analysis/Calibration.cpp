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
    for (int f = 0; f < 2; ++f) {
        const double angle = FindAngle(full, half, f == 0 ? 0.0 : 90.0);
        double strength = 0;
        const double period = ProfilePeriod(Projection(full, angle), kMinPeriodPx, &strength);
        est.angleDeg[f] = angle;
        est.periodPx[f] = period;
        est.strength[f] = strength;
        if (period >= kMinPeriodPx && strength >= kMinStrength) {
            const double a = angle * CV_PI / 180.0;
            k[f] = cv::Vec2d(std::cos(a), std::sin(a)) / period;
            found[f] = true;
        }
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
