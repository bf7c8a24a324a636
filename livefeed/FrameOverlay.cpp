#include "livefeed/FrameOverlay.h"

#include "app/QuorvelApp.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace overlay {

namespace {
const cv::Scalar kStampText(250, 250, 250);
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlack(0, 0, 0);

std::string Narrow(const QString& text)
{
    char buf[64];
    CQuorvelApp::ToAnsi(text, buf, int(sizeof buf));
    return std::string(buf);
}
}  // namespace

QString FormatTimeStamp(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%02d/%02d/%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                             c.hour(), c.minute(), c.second());
}

QString FormatElapsed(int s)
{
    return QString::asprintf("%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

StampFont MakeStampFont(int w, int h, int fw, int fh)
{
    if (fw <= 0 || fh <= 0) {
        fw = 1280;
        fh = 720;
    }
    StampFont f;
    const int e = BandHeight(h);
    if (w >= 1280) {
        f.hscale = double(w / fw);
        f.vscale = double(h / fh);
        f.thickness = (2 * w) / fw;
        f.baseline = e - (8 * h) / fh;
    } else {
        f.hscale = 0.5 * w / fw;
        f.vscale = 0.5 * h / fh;
        f.thickness = w / fw;
        f.baseline = e - (5 * h) / fh;
    }
    // OpenCV asserts on a thickness of 0 (a picture narrower than the camera).
    f.thickness = std::max(1, f.thickness);
    return f;
}

namespace {

void DrawScaledText(cv::Mat& img, const QString& text, cv::Point origin, int face, double hscale, double vscale,
                    int thickness, const cv::Scalar& colour)
{
    const std::string s = Narrow(text);
    if (hscale == vscale) {
        cv::putText(img, s, origin, face, vscale, colour, thickness, cv::LINE_8);
        return;
    }
    // Draw at the vertical scale into a mask, stretch it horizontally, and
    // paint the stretched glyph pixels in the colour.
    int base = 0;
    const cv::Size sz = cv::getTextSize(s, face, vscale, thickness, &base);
    const int pad = thickness + 2;
    cv::Mat mask(sz.height + base + 2 * pad, sz.width + 2 * pad, CV_8UC1, cv::Scalar(0));
    const cv::Point o(pad, pad + sz.height);
    cv::putText(mask, s, o, face, vscale, cv::Scalar(255), thickness, cv::LINE_8);
    const double fx = hscale / vscale;
    cv::Mat wide;
    cv::resize(mask, wide, cv::Size(std::max(1, int(mask.cols * fx + 0.5)), mask.rows), 0, 0,
               cv::INTER_NEAREST);
    const int ox = origin.x - int(o.x * fx + 0.5);
    const int oy = origin.y - o.y;
    const cv::Rect dst = cv::Rect(ox, oy, wide.cols, wide.rows) & cv::Rect(0, 0, img.cols, img.rows);
    if (dst.empty())
        return;
    const cv::Rect src(dst.x - ox, dst.y - oy, dst.width, dst.height);
    img(dst).setTo(colour, wide(src));
}

// The pixels a text covers, found once: the stamp's text changes once a
// second, and drawing the strokes again for every frame costs more than
// setting the pixels it covers.
struct TextMask {
    QString text;
    cv::Point origin;
    int face = 0, thickness = 0;
    double hscale = 0, vscale = 0;
    cv::Size size;
    cv::Rect box;
    cv::Mat mask;   // box's part of the covered pixels, 255 where covered
    bool Is(const QString& t, cv::Point o, int f, double hs, double vs, int th, cv::Size sz) const
    {
        return text == t && origin == o && face == f && hscale == hs && vscale == vs && thickness == th && size == sz;
    }
};

// The pixels the text covers on a picture of that size (scales above 0).
const TextMask& CoveredPixels(cv::Size size, const QString& text, cv::Point origin, int face, double hscale,
                              double vscale, int thickness)
{
    // the stamp and the elapsed time of a clip, each on its own thread
    thread_local TextMask cache[2];
    thread_local int next = 0;
    for (const TextMask& m : cache)
        if (m.Is(text, origin, face, hscale, vscale, thickness, size))
            return m;
    // the strokes drawn on a blank picture of the same width mark exactly
    // the pixels they would set on this one; it ends a little below the
    // font's descent (which does not depend on the text), so a new second
    // does not fault in a whole picture's mask
    TextMask& m = cache[next];
    next = (next + 1) % 2;
    int descent = 0;
    cv::getTextSize("0", face, vscale, thickness, &descent);
    const int rows = std::clamp(origin.y + descent + 2 * thickness + 4, 1, size.height);
    cv::Mat covered(rows, size.width, CV_8UC1, cv::Scalar(0));
    DrawScaledText(covered, text, origin, face, hscale, vscale, thickness, cv::Scalar(255));
    m = TextMask{text, origin, face, thickness, hscale, vscale, size, cv::boundingRect(covered), {}};
    m.mask = covered(m.box).clone();
    return m;
}

}  // namespace

void PutScaledText(cv::Mat& img, const QString& text, cv::Point origin, int face,
                   double hscale, double vscale, int thickness, const cv::Scalar& colour)
{
    if (img.empty() || hscale <= 0 || vscale <= 0)
        return;
    const TextMask& m = CoveredPixels(img.size(), text, origin, face, hscale, vscale, thickness);
    if (!m.box.empty())
        img(m.box).setTo(colour, m.mask);
}

int MarkRows(int w, int h, int fw, int fh)
{
    // the band, or the lowest glyph pixel of either text, as PutScaledText
    // places it (a Hershey font's height does not depend on the text)
    const StampFont f = MakeStampFont(w, h, fw, fh);
    int base = 0;
    cv::getTextSize("0", cv::FONT_HERSHEY_SCRIPT_SIMPLEX, f.vscale, f.thickness, &base);
    const int below = base + f.thickness + 2;
    const int e = BandHeight(h);
    const int lowest = std::max({e, f.baseline + below, e - (5 * h) / 480 + below});
    return std::clamp(lowest + 1, 0, h);
}

void StampTime(cv::Mat& frame, const QString& text, int fw, int fh)
{
    if (frame.empty() || frame.type() != CV_8UC3)
        return;
    const int e = BandHeight(frame.rows);
    const int b = std::min(BandWidth(frame.cols), frame.cols);
    const cv::Rect band(0, 0, b, e);
    const StampFont f = MakeStampFont(frame.cols, frame.rows, fw, fh);
    const cv::Point origin(0, f.baseline);
    const int face = cv::FONT_HERSHEY_SCRIPT_SIMPLEX;
    // The text changes once a second: while it does not, the band with the
    // text's strokes in it is copied in whole, and only the strokes that
    // pass the band's edge (a row or so) are set one by one; a masked set of
    // the whole text on every picture costs far more than copying the rows.
    struct Patch {
        QString text;
        cv::Size size;
        int fw = 0, fh = 0;
        cv::Mat pixels;     // the band as stamped; empty without a band
        cv::Rect outBox;    // the strokes outside the band, and where
        cv::Mat outMask;
    };
    thread_local Patch patch;   // each frame thread its own
    if (patch.text != text || patch.size != frame.size() || patch.fw != fw || patch.fh != fh) {
        patch = Patch{text, frame.size(), fw, fh, {}, {}, {}};
        if (!band.empty()) {
            patch.pixels.create(e, b, CV_8UC3);
            patch.pixels.setTo(cv::Scalar(151, 151, 151));
            const TextMask* m = f.hscale > 0 && f.vscale > 0
                                    ? &CoveredPixels(frame.size(), text, origin, face, f.hscale, f.vscale, f.thickness)
                                    : nullptr;
            if (m && !m->box.empty()) {
                const cv::Rect in = m->box & band;
                cv::Mat out = m->mask.clone();
                if (!in.empty()) {
                    patch.pixels(in).setTo(kStampText, m->mask(in - m->box.tl()));
                    out(in - m->box.tl()).setTo(0);
                }
                const cv::Rect o = cv::boundingRect(out);
                if (!o.empty()) {
                    patch.outBox = o + m->box.tl();
                    patch.outMask = out(o).clone();
                }
            }
        }
    }
    if (!patch.pixels.empty()) {
        patch.pixels.copyTo(frame(band));
        if (!patch.outBox.empty())
            frame(patch.outBox).setTo(kStampText, patch.outMask);
        return;
    }
    PutScaledText(frame, text, origin, face, f.hscale, f.vscale, f.thickness, kStampText);
}

void DrawRecordingMarks(cv::Mat& frame, int s, int fw, int fh)
{
    if (frame.empty() || frame.type() != CV_8UC3)
        return;
    const int w = frame.cols, h = frame.rows;
    const int e = BandHeight(h);
    if (s % 2 == 0 && e / 2 > 0)
        cv::circle(frame, cv::Point(int(w * 0.5), e / 2), e / 2, kRed, -1, cv::LINE_8);
    const StampFont f = MakeStampFont(w, h, fw, fh);
    // The elapsed text's base line uses a fixed 480, not the camera height.
    PutScaledText(frame, FormatElapsed(s), cv::Point(int(3 * e + w * 0.5), e - (5 * h) / 480),
                  cv::FONT_HERSHEY_SCRIPT_SIMPLEX, f.hscale, f.vscale, f.thickness, kRed);
}

void DrawRuler(cv::Mat& frame, int scaleIndex, double mmPerPxX, double mmPerPxY)
{
    if (frame.empty() || frame.type() != CV_8UC3)
        return;
    const int W = frame.cols, H = frame.rows;
    const int cx = W / 2, cy = H / 2;
    const double builtin = kMmPerPixel[scaleIndex == 1 ? 1 : 0];
    const double kx = mmPerPxX > 0 ? mmPerPxX : builtin, ky = mmPerPxY > 0 ? mmPerPxY : builtin;
    double k = kx;
    const int face = cv::FONT_HERSHEY_SIMPLEX;
    auto line = [&](int x0, int y0, int x1, int y1) {
        cv::line(frame, cv::Point(x0, y0), cv::Point(x1, y1), kRed, 1, cv::LINE_8);
    };
    auto label = [&](int distance, int x, int y) {
        const QString t = QString::asprintf("%.2f", distance * k);
        cv::putText(frame, t.toStdString(), cv::Point(x, y), face, 0.5, kBlack, 1, cv::LINE_8);
    };

    line(0, cy, W, cy);
    line(cx, 0, cx, H);
    const int lx = cx > W - 100 ? cx - 80 : cx + 30;
    const int ly = cy > H - 100 ? cy - 40 : cy + 30;

    for (int i = 1; i <= cx / 100; ++i) {
        const int x = cx - 100 * i;
        line(x, cy - 30, x, cy + 30);
        label(100 * i, x, ly);
    }
    for (int i = 1; i <= (W - cx) / 100; ++i) {
        const int x = cx + 100 * i;
        line(x, cy - 30, x, cy + 30);
        label(100 * i, x, ly);
    }
    k = ky;
    for (int i = 1; i <= cy / 100; ++i) {
        const int y = cy - 100 * i;
        line(cx - 30, y, cx + 30, y);
        label(100 * i, lx, y);
    }
    for (int i = 1; i <= (H - cy) / 100; ++i) {
        const int y = cy + 100 * i;
        line(cx - 30, y, cx + 30, y);
        label(100 * i, lx, y);
    }

    for (int i = 1; i <= cx / 10 + 1; ++i) {
        const int x = cx - 10 * i;
        line(x, cy - 10, x, cy + 10);
    }
    for (int i = 1; i <= (W - cx) / 10 + 1; ++i) {
        const int x = cx + 10 * i;
        line(x, cy - 10, x, cy + 10);
    }
    for (int i = 1; i <= cy / 10 + 1; ++i) {
        const int y = cy - 10 * i;
        line(cx - 10, y, cx + 10, y);
    }
    for (int i = 1; i <= (H - cy) / 10 + 1; ++i) {
        const int y = cy + 10 * i;
        line(cx - 10, y, cx + 10, y);
    }
}

}  // namespace overlay
