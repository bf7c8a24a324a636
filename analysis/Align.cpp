/*
 * Finds the turn, scale and shift that carry an earlier picture onto the current one, then warps
 * it there. Both pictures are shrunk or stretched to one working width and band-passed. Their
 * spectra and a fixed grid of turns propose candidates, a quarter-size level ranks them, and least
 * squares sharpens the winner from coarse to fine. Matrices map earlier to current throughout, in
 * the pixels of whichever level is in use, so each change of level must rescale the shift. Only
 * the last step returns to the pictures' own pixels. WarpToCurrent relies on that final matrix.
 */
#include "analysis/Align.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qa {
namespace {

constexpr int kWorkWidth = 640;   // the finest level works at this width

// Green carries the blood's contrast; the band-pass drops uneven light and
// the noise, so pictures of two visits compare on their loops.
cv::Mat Prepare(const cv::Mat& src, double factor)
{
    cv::Mat g;
    if (src.channels() == 3) {
        cv::extractChannel(src, g, 1);
    } else if (src.channels() == 4) {
        cv::extractChannel(src, g, 1);
    } else {
        g = src;
    }
    cv::Mat f;
    // The conversion gives f its own buffer, so the in-place steps below leave the caller's pixels
    // alone even when g only shares them.
    g.convertTo(f, CV_32F);
    if (factor != 1.0)
        cv::resize(f, f, cv::Size(), factor, factor, cv::INTER_AREA);
    cv::Mat low;
    // Blurring comes after the resize, so 12 px means the same width in both prepared pictures.
    cv::GaussianBlur(f, low, cv::Size(0, 0), 12.0);
    f -= low;
    cv::GaussianBlur(f, f, cv::Size(0, 0), 1.0);
    cv::Scalar mean, sd;
    cv::meanStdDev(f, mean, sd);
    // Zero mean and unit deviation let Refine subtract one picture from the other directly. The
    // floor keeps a flat picture from dividing by zero.
    f = (f - mean[0]) / std::max(sd[0], 1e-6);
    return f;
}

// The quadrants are views into m, so the copies change m itself. Sides must be even; for 512 the
// zero frequency moves from (0, 0) to (256, 256), the centre the polar warp uses.
void SwapQuadrants(cv::Mat& m)
{
    const int cx = m.cols / 2, cy = m.rows / 2;
    cv::Mat q0(m, cv::Rect(0, 0, cx, cy)), q1(m, cv::Rect(cx, 0, cx, cy));
    cv::Mat q2(m, cv::Rect(0, cy, cx, cy)), q3(m, cv::Rect(cx, cy, cx, cy));
    cv::Mat t;
    q0.copyTo(t); q3.copyTo(q0); t.copyTo(q3);
    q1.copyTo(t); q2.copyTo(q1); t.copyTo(q2);
}

// Log-magnitude spectrum of the central disc (a round window, so the
// window's own lines do not hold the spectrum to the axes), high-passed.
cv::Mat Spectrum(const cv::Mat& f, int n)
{
    // A smaller picture is padded, not stretched: 640 x 480 gives a 480 square set 16 px in. Both
    // spectra thus keep the same frequency per bin, without which their scales could not be
    // compared.
    const int side = std::min({n, f.cols, f.rows});
    cv::Mat sq(n, n, CV_32F, cv::Scalar(0));
    const cv::Mat src = f(cv::Rect((f.cols - side) / 2, (f.rows - side) / 2, side, side));
    const double r0 = side / 2.0;
    for (int y = 0; y < side; ++y) {
        const float* in = src.ptr<float>(y);
        float* out = sq.ptr<float>((n - side) / 2 + y) + (n - side) / 2;
        for (int x = 0; x < side; ++x) {
            const double r = std::hypot(x + 0.5 - r0, y + 0.5 - r0) / r0;
            out[x] = r < 1 ? float(in[x] * 0.5 * (1 + std::cos(CV_PI * r))) : 0.f;
        }
    }
    cv::Mat planes[] = {sq, cv::Mat::zeros(sq.size(), CV_32F)}, cx;
    cv::merge(planes, 2, cx);
    cv::dft(cx, cx);
    cv::split(cx, planes);
    cv::Mat mag;
    cv::magnitude(planes[0], planes[1], mag);
    SwapQuadrants(mag);
    // Adding 1 keeps the logarithm finite at empty bins, and the logarithm stops a few strong
    // peaks from ruling the correlation.
    cv::log(mag + 1.0f, mag);
    for (int y = 0; y < n; ++y) {
        float* row = mag.ptr<float>(y);
        const double cy = std::cos(CV_PI * (double(y) / n - 0.5));
        for (int x = 0; x < n; ++x) {
            // X is 1 at the centre, where the weight becomes 0, and 0 along the first row and
            // column, where it becomes 2.
            const double X = std::cos(CV_PI * (double(x) / n - 0.5)) * cy;
            row[x] *= float((1.0 - X) * (2.0 - X));
        }
    }
    return mag;
}

// A similarity about the picture centre c: p' = s R(a) (p - c) + c + t.
cv::Matx23d Similarity(double angleDeg, double scale, cv::Point2d t, cv::Point2d c)
{
    // With 90 degrees and scale 1, a point 10 px right of c lands 10 px above it, before t is
    // added.
    const double a = angleDeg * CV_PI / 180.0;
    const double ca = scale * std::cos(a), sa = scale * std::sin(a);
    // y points down: a positive angle turns counter-clockwise on screen
    return cv::Matx23d(ca, sa, c.x - ca * c.x - sa * c.y + t.x,
                       -sa, ca, c.y + sa * c.x - ca * c.y + t.y);
}

// Returns the share of b that a covers once warped by m, and puts the correlation inside that area
// into ncc. Too little cover gives 0 for both.
double Overlap(const cv::Mat& a, const cv::Mat& b, const cv::Matx23d& m, double* ncc)
{
    cv::Mat warped, mask;
    cv::warpAffine(a, warped, m, b.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::warpAffine(cv::Mat::ones(a.size(), CV_8U), mask, m, b.size(), cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT, 0);
    const double n = cv::countNonZero(mask);
    if (n < 16) {
        *ncc = 0;
        return 0;
    }
    cv::Scalar ma, sa, mb, sb;
    // Means and deviations are taken under the mask, so the black border around the warped picture
    // does not count as agreement or disagreement.
    cv::meanStdDev(warped, ma, sa, mask);
    cv::meanStdDev(b, mb, sb, mask);
    cv::Mat prod;
    cv::multiply(warped - ma[0], b - mb[0], prod);
    const double s = cv::mean(prod, mask)[0];
    *ncc = s / std::max(sa[0] * sb[0], 1e-9);
    return n / double(b.total());
}

// Least squares on the four parameters of a similarity (a, b, tx, ty with
// x' = a x - b y + tx about the centre), Gauss-Newton on one level.
cv::Matx23d Refine(const cv::Mat& e, const cv::Mat& c, cv::Matx23d m, int iterations)
{
    cv::Mat cx, cy;
    // The 3 x 3 Sobel weights add up to 8 for a slope of one grey level per px, so 1/8 makes these
    // true gradients, as the Gauss-Newton step needs.
    cv::Sobel(c, cx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(c, cy, CV_32F, 0, 1, 3, 1.0 / 8);
    // Samples every second pixel at 640 wide and every pixel at 320 or less, which bounds the cost
    // of the finest level.
    const int step = std::max(1, e.cols / 320);
    const double ox = e.cols / 2.0, oy = e.rows / 2.0;
    // parameters relative to the earlier picture's centre
    double A = m(0, 0), B = m(1, 0);
    // tx and ty are where the earlier picture's centre lands, so a change of turn or scale does
    // not drag the shift along with it.
    double tx = m(0, 0) * ox + m(0, 1) * oy + m(0, 2);
    double ty = m(1, 0) * ox + m(1, 1) * oy + m(1, 2);
    for (int it = 0; it < iterations; ++it) {
        cv::Matx44d H = cv::Matx44d::zeros();
        cv::Vec4d g(0, 0, 0, 0);
        int used = 0;
        for (int y = 4; y < e.rows - 4; y += step) {
            const float* er = e.ptr<float>(y);
            const double yy = y - oy;
            for (int x = 4; x < e.cols - 4; x += step) {
                const double xx = x - ox;
                const double u = A * xx - B * yy + tx, v = B * xx + A * yy + ty;
                // The margin keeps the bilinear read, which also touches iu + 1 and iv + 1, inside
                // the picture.
                if (u < 1 || v < 1 || u >= c.cols - 2 || v >= c.rows - 2)
                    continue;
                const int iu = int(u), iv = int(v);
                const double fu = u - iu, fv = v - iv;
                auto at = [&](const cv::Mat& img) {
                    const float* r0 = img.ptr<float>(iv);
                    const float* r1 = img.ptr<float>(iv + 1);
                    return (1 - fv) * ((1 - fu) * r0[iu] + fu * r0[iu + 1]) +
                           fv * ((1 - fu) * r1[iu] + fu * r1[iu + 1]);
                };
                const double gx = at(cx), gy = at(cy);
                const double r = er[x] - at(c);
                // Derivatives of the warped grey value by A, B, tx and ty: u changes by xx and -yy
                // with A and B, v by yy and xx.
                const cv::Vec4d j(gx * xx + gy * yy, -gx * yy + gy * xx, gx, gy);
                for (int i = 0; i < 4; ++i) {
                    g[i] += j[i] * r;
                    for (int k = i; k < 4; ++k)
                        H(i, k) += j[i] * j[k];
                }
                ++used;
            }
        }
        // Too few samples, or a system that cannot be solved below, ends the loop with the last
        // good parameters.
        if (used < 64)
            break;
        // Only the upper triangle was summed; the solver gets the full symmetric matrix.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < i; ++k)
                H(i, k) = H(k, i);
        cv::Vec4d d;
        if (!cv::solve(H, g, d, cv::DECOMP_CHOLESKY))
            break;
        A += d[0];
        B += d[1];
        tx += d[2];
        ty += d[3];
        if (std::abs(d[2]) + std::abs(d[3]) < 1e-3 && std::abs(d[0]) + std::abs(d[1]) < 1e-6)
            break;
    }
    // Moves the origin from the centre back to the corner, undoing the change made before the
    // loop.
    return cv::Matx23d(A, -B, tx - A * ox + B * oy, B, A, ty - B * ox - A * oy);
}

// Resizing both pictures by k leaves turn and scale alone and multiplies the shift: 8 px at
// quarter size is 32 px at full size.
cv::Matx23d Scaled(const cv::Matx23d& m, double k)
{
    cv::Matx23d r = m;
    r(0, 2) *= k;
    r(1, 2) *= k;
    return r;
}

}  // namespace

Alignment AlignPictures(const cv::Mat& earlier, const cv::Mat& current)
{
    Alignment out;
    if (earlier.empty() || current.empty()) {
        out.error = "a picture is empty";
        return out;
    }
    if (std::min({earlier.cols, earlier.rows, current.cols, current.rows}) < 64) {
        out.error = "a picture is too small to align";
        return out;
    }
    // A current picture 1280 wide and an earlier one 960 wide give k = 0.5 and pre = 0.667, so
    // both become 640 wide. A narrower current picture is not enlarged.
    const double k = std::min(1.0, double(kWorkWidth) / current.cols);
    const double pre = k * current.cols / double(earlier.cols);   // earlier px -> work px
    const cv::Mat e = Prepare(earlier, pre);
    const cv::Mat c = Prepare(current, k);

    // 1. turn and scale from the log-polar spectra
    const int n = 512;
    const cv::Mat se = Spectrum(e, n), sc = Spectrum(c, n);
    const int angles = 720, radii = 256;
    const double maxR = n / 2.0;
    cv::Mat lpe, lpc;
    const int polar = int(cv::INTER_LINEAR) | int(cv::WARP_POLAR_LOG);
    cv::warpPolar(se, lpe, cv::Size(radii, angles), cv::Point2f(n / 2.0f, n / 2.0f), maxR, polar);
    cv::warpPolar(sc, lpc, cv::Size(radii, angles), cv::Point2f(n / 2.0f, n / 2.0f), maxR, polar);
    // the lowest frequencies say little about the loops
    lpe.colRange(0, radii / 4).setTo(0);
    lpc.colRange(0, radii / 4).setTo(0);
    // Rows are half a degree each, so a shift of 10 rows reads as 5 degrees; columns carry the
    // scale.
    const cv::Point2d lp = cv::phaseCorrelate(lpe, lpc);
    // Columns per unit of log radius, about 46.2 here: a shift of 4 columns is a factor of about
    // 1.09.
    const double logBase = radii / std::log(maxR);
    // a picture grown by s has its spectrum shrunk by s
    const double spectrumScale = std::exp(-lp.x / logBase), spectrumAngle = lp.y * 360.0 / angles;

    // 2. candidates: the spectrum's reading (both halves of its half-turn
    // symmetry) and a coarse grid of the turns a re-seated finger shows; each
    // gets its shift by phase correlation on a small level, the best few are
    // refined there, and the best match wins
    struct Candidate {
        double angle, scale, response;
        cv::Matx23d m;
    };
    std::vector<Candidate> cands;
    auto add = [&](double a, double sc) { cands.push_back({a, sc, 0, {}}); };
    if (spectrumScale > 0.8 && spectrumScale < 1.25) {
        add(spectrumAngle, spectrumScale);
        add(spectrumAngle + 180.0, spectrumScale);
    }
    // Thirteen turns by three scales give 39 candidates whatever the spectrum said, so front()
    // below has something to read.
    for (double a = -12; a <= 12.01; a += 2)
        for (double sc : {0.95, 1.0, 1.05})
            add(a, sc);
    const double q = 0.25;
    cv::Mat eq, cq;
    cv::resize(e, eq, cv::Size(), q, q, cv::INTER_AREA);
    cv::resize(c, cq, cv::Size(), q, q, cv::INTER_AREA);
    cv::Mat win;
    cv::createHanningWindow(win, cq.size(), CV_32F);
    const cv::Point2d centreQ(cq.cols / 2.0, cq.rows / 2.0), eCentreQ(eq.cols / 2.0, eq.rows / 2.0);
    // Inside this loop k is the candidate and hides the picture scale k, which is needed again at
    // the end.
    for (Candidate& k : cands) {
        // Starts with centre on centre, so phase correlation only has to find the remaining shift.
        k.m = Similarity(k.angle, k.scale, centreQ - eCentreQ, eCentreQ);
        cv::Mat warped;
        cv::warpAffine(eq, warped, k.m, cq.size());
        // phaseCorrelate applies the window in place
        const cv::Point2d t = cv::phaseCorrelate(warped, cq.clone(), win, &k.response);
        k.m(0, 2) += t.x;
        k.m(1, 2) += t.y;
    }
    std::sort(cands.begin(), cands.end(),
              [](const Candidate& a, const Candidate& b) { return a.response > b.response; });
    // Lower than a correlation can go, so the first refined candidate replaces it.
    double best = -2;
    cv::Matx23d bestM = cands.front().m;
    for (size_t i = 0; i < std::min<size_t>(4, cands.size()); ++i) {
        const cv::Matx23d m = Refine(eq, cq, cands[i].m, 15);
        double ncc = 0;
        Overlap(eq, cq, m, &ncc);
        if (ncc > best) {
            best = ncc;
            bestM = m;
        }
    }

    // 3. least squares, coarse to fine
    cv::Matx23d m = Scaled(bestM, 1.0 / q);
    // m stays in working pixels between levels: a 40 px shift enters the quarter level as 10 and
    // comes back multiplied by 4.
    for (double level : {0.25, 0.5, 1.0}) {
        cv::Mat el, cl;
        if (level < 1.0) {
            cv::resize(e, el, cv::Size(), level, level, cv::INTER_AREA);
            cv::resize(c, cl, cv::Size(), level, level, cv::INTER_AREA);
        } else {
            el = e;
            cl = c;
        }
        m = Scaled(Refine(el, cl, Scaled(m, level), 30), 1.0 / level);
    }

    double ncc = 0;
    const double overlap = Overlap(e, c, m, &ncc);
    // Set before the test, so a rejected alignment still reports its correlation, while toCurrent
    // stays the identity.
    out.match = ncc;
    if (overlap < 0.25 || ncc < 0.15) {
        out.error = "the pictures do not show enough of the same place to align";
        return out;
    }
    // back to the pictures' own pixels: earlier px -> work px -> current px
    const cv::Matx33d toWork(pre, 0, 0, 0, pre, 0, 0, 0, 1);
    const cv::Matx33d fromWork(1 / k, 0, 0, 0, 1 / k, 0, 0, 0, 1);
    const cv::Matx33d mw(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), 0, 0, 1);
    // Applied from right to left. The linear part gains pre / k, the ratio of the widths, so
    // out.scale is 1.333 for the 1280 and 960 example when the views match.
    const cv::Matx33d full = fromWork * mw * toWork;
    out.toCurrent = cv::Matx23d(full(0, 0), full(0, 1), full(0, 2), full(1, 0), full(1, 1), full(1, 2));
    out.scale = std::hypot(full(0, 0), full(1, 0));
    // The minus sign matches Similarity, which stores the sine negated in the second row.
    out.angleDeg = std::atan2(-full(1, 0), full(0, 0)) * 180.0 / CV_PI;
    const cv::Point2d ec0(earlier.cols / 2.0, earlier.rows / 2.0);
    out.shift = cv::Point2d(full(0, 0) * ec0.x + full(0, 1) * ec0.y + full(0, 2) - current.cols / 2.0,
                            full(1, 0) * ec0.x + full(1, 1) * ec0.y + full(1, 2) - current.rows / 2.0);
    out.ok = true;
    return out;
}

// Expects the size of the picture that a was computed against. a.ok is not consulted: a failed
// alignment leaves the earlier picture unmoved, cropped or padded to currentSize.
cv::Mat WarpToCurrent(const cv::Mat& earlier, const Alignment& a, cv::Size currentSize)
{
    cv::Mat out;
    cv::warpAffine(earlier, out, a.toCurrent, currentSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return out;
}

}  // namespace qa
