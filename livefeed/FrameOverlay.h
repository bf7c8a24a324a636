#pragma once
// The drawing of the frame path: time-stamp band and text, recording marks
// and the measuring ruler, on CV_8UC3 BGR frames in place.
#include <QDateTime>
#include <QString>
#include <opencv2/core.hpp>

namespace overlay {

inline constexpr double kMmPerPixel[2] = {0.01538426, 0.00518135};

// "2024/05/03 14:22:05"
QString FormatTimeStamp(const QDateTime& t);
// "01:02:05" for 3725 s
QString FormatElapsed(int seconds);

// Sizes of a W x H frame.
inline int BandHeight(int h) { return h / 24; }
inline int BandWidth(int w) { return int(w * 0.3); }

// The font of the time stamp and the elapsed text: Hershey script simplex
// with separate horizontal and vertical scales, as chosen from the frame size
// (w x h) against the camera size (frameWidth x frameHeight).
struct StampFont {
    double hscale = 1.0;
    double vscale = 1.0;
    int thickness = 1;   // never below 1
    int baseline = 0;    // y of the time stamp's base line
};
StampFont MakeStampFont(int w, int h, int frameWidth, int frameHeight);

// Hershey text with its own horizontal and vertical scale (OpenCV's putText
// has one scale: a different horizontal one is made by stretching the glyphs).
void PutScaledText(cv::Mat& img, const QString& text, cv::Point origin, int face,
                   double hscale, double vscale, int thickness, const cv::Scalar& colour);

// StampTime and DrawRecordingMarks draw only on rows [0, MarkRows) of a
// w x h frame.
int MarkRows(int w, int h, int frameWidth, int frameHeight);

// Band (grey 151) and the time text in (250, 250, 250).
void StampTime(cv::Mat& frame, const QString& text, int frameWidth, int frameHeight);
// The red dot (even seconds) and the elapsed time.
void DrawRecordingMarks(cv::Mat& frame, int seconds, int frameWidth, int frameHeight);
// The red cross with ticks and millimetre labels; scaleIndex 0 or 1. A
// calibration's scale (mm per px, x and y) replaces the built-in one.
void DrawRuler(cv::Mat& frame, int scaleIndex, double mmPerPxX = 0, double mmPerPxY = 0);

}  // namespace overlay
