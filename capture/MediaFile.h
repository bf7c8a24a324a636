#pragma once
// Writing snapshot and clip files without ever losing one: names that never
// replace an earlier file ("20240503142205.bmp", then "20240503142205-2.bmp"
// ...), whole files only (written under a temporary name in the same folder,
// synced, then given the final name), and failures said in the operator's
// language. Any thread.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace cv { class Mat; }

namespace media {

// folder/base.ext, or the first of folder/base-2.ext, base-3.ext ... that
// does not exist yet.
QString UniquePath(const QString& folder, const QString& base, const QString& ext);

struct SaveResult {
    bool ok = false;
    QString path;      // the file written, or the name it should have had
    QString error;     // why not (system text), empty when ok
};

// Writes bytes as folder/base[-n].ext: complete or not at all, never over
// an existing file.
SaveResult SaveUnique(const QString& folder, const QString& base, const QString& ext,
                      const QByteArray& bytes);

// A 3-channel 8-bit picture as a 24-bit BMP (what the image codec writes),
// through SaveUnique.
SaveResult SaveBmpUnique(const QString& folder, const QString& base, const cv::Mat& picture);

// "Snapshot saved to: <path>" or "Snapshot could not be saved: <path> (why)"
// and the same for clips, from the active language pack.
QString SnapshotSavedText(const QString& path);
QString SnapshotFailedText(const QString& path, const QString& error);
QString ClipFailedText(const QString& path, const QString& error);
QString ClipSavedText(const QString& path);
// A snapshot refused: the camera shows no current picture.
QString SnapshotNoPictureText();
// What the status line says when a clip ends: saved, saved but cut short
// by a failure (a full disk keeps the frames written before it), or failed.
QString ClipEndText(const QString& path, int closeResult, uint64_t framesWritten, const QString& error,
                    bool rescued);

}  // namespace media
