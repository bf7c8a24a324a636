#pragma once
// The snapshot picture and the names of snapshot and clip files.
#include "examination/Finger.h"

#include <QDateTime>
#include <QString>
#include <opencv2/core.hpp>

namespace snapshot {

// "20240503142205" (the snapshot) and "20240503-1422" (the clip), without
// the extension; a file of that name already there gets a suffix when saved.
QString SnapshotBaseName(const QDateTime& t);
QString ClipBaseName(const QDateTime& t);

// The grey band and the time stamp of a snapshot, drawn in place, the
// finger's code after the time when one is named. The font follows the
// picture width: exactly 1280, exactly 640, or any other.
void StampSnapshot(cv::Mat& picture, const QDateTime& t, int frameWidth, int frameHeight,
                   exam::Finger finger = exam::Finger::None);

// The declared rate of a clip by picture width: 20, 65 (not 60) or 15.
float ClipRate(int width);

}  // namespace snapshot
