/*
 * Builds file names for snapshots and clips from a time, stamps a picture with time and finger,
 * and picks a clip's rate from its width. Stamping chooses scales by picture width, measures the
 * text to size the band, fills the band and only then draws the text over it. No state is kept
 * between calls.
 */
#include "livefeed/Snapshot.h"

#include "livefeed/FrameOverlay.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace snapshot {

QString SnapshotBaseName(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                             c.second());
}

QString ClipBaseName(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%02d%02d%02d-%02d%02d", d.year(), d.month(), d.day(), c.hour(), c.minute());
}

void StampSnapshot(cv::Mat& pic, const QDateTime& t, int fw, int fh, exam::Finger finger)
{
    // Only 8-bit three-channel pictures are stamped; any other is left unchanged, without an
    // error.
    if (pic.empty() || pic.type() != CV_8UC3)
        return;
    // One unusable value replaces both, so a width is never paired with a height from another
    // size.
    if (fw <= 0 || fh <= 0) {
        fw = 1280;
        fh = 720;
    }
    const int w = pic.cols, h = pic.rows;
    const int e = overlay::BandHeight(h);
    double hs, vs;
    int thick, y;
    if (w == 1280) {
        hs = double(w / fw);
        vs = double(h / fh);
        thick = (2 * w) / fw;
        y = e - (8 * h) / fh;
    } else if (w == 640) {
        hs = 0.5 * w / fw;
        vs = 0.5 * h / fh;
        thick = w / fw;
        y = e - (5 * h) / fh;
    } else {
        hs = 0.3 * w / fw;
        vs = 0.3 * h / fh;
        thick = w / fw;
        y = e - (5 * h) / fh;
    }
    // Integer division gives 0 when the picture is narrower than the frame: 640 / 1280 is 0,
    // raised to 1 here.
    thick = std::max(1, thick);
    const QString time = overlay::FormatTimeStamp(t);
    const QString code = exam::FingerCode(finger);
    constexpr int kFace = cv::FONT_HERSHEY_SCRIPT_SIMPLEX;
    // The finger follows the time in the same letters; the band grows to hold it.
    int fingerX = 0, bandEnd = overlay::BandWidth(w);
    if (!code.isEmpty() && vs > 0) {
        auto advance = [&](const QString& text) {
            int base = 0;
            // getTextSize takes a single scale, so the width measured at vs is stretched by hs /
            // vs and rounded: 100 at hs 0.25, vs 0.5 gives 50.
            return int(cv::getTextSize(text.toStdString(), kFace, vs, thick, &base).width * hs / vs + 0.5);
        };
        const int gap = std::max(4, advance(QStringLiteral(" ")));
        fingerX = advance(time) + gap;
        bandEnd = std::max(bandEnd, fingerX + advance(code) + gap);
    }
    // A Rect reaching past the right edge would make cv::Mat throw, so the band is cut to the
    // picture width.
    const int b = std::min(bandEnd, w);
    if (e > 0 && b > 0)
        pic(cv::Rect(0, 0, b, e)).setTo(cv::Scalar(151, 151, 151));
    overlay::PutScaledText(pic, time, cv::Point(0, y), kFace, hs, vs, thick, cv::Scalar(250, 250, 250));
    if (!code.isEmpty())
        overlay::PutScaledText(pic, code, cv::Point(fingerX, y), kFace, hs, vs, thick, cv::Scalar(250, 250, 250));
}

float ClipRate(int width)
{
    return width == 1280 ? 20.0f : width == 640 ? 65.0f : 15.0f;
}

}  // namespace snapshot
