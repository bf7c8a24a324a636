#pragma once
// Resolves the program's resource ids (PNG 171, bitmap 169, GIF 131, WAVE 162,
// icon 128 ...) to the pictures and sounds built into the program.
// Files live under res/images/<type>/<id>.<ext>, buttons and bitmaps also as
// <id>@2x.png, drawn from the same vectors at twice the pixels:
//   "PNG"    -> png/<id>.png
//   "BITMAP" -> bitmap/<id>.png   (drawn bitmaps are kept as PNG files)
//   "GIF"    -> gif/<id>.gif
//   "WAVE"   -> wave/<id>.wav
//   "ICON"   -> icon/<id>.png
//   "CURSOR" -> cursor/<id>.png
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QPainter;

namespace res {
QString Path(int id, const char* type);            // ":/res/..." or "" for an unknown type
QByteArray Load(int id, const char* type);          // empty when there is no such resource
// Null when missing or undecodable. With scale above 1 the 2x picture where
// there is one, its device pixel ratio 2 (its deviceIndependentSize() is the
// 1x size); the first form asks PictureScale() (UI thread).
QImage LoadImage(int id, const char* type = "BITMAP");
QImage LoadImage(int id, const char* type, qreal scale);
// The device pixel ratio pictures are chosen for: the highest of the screens
// (QT_SCALE_FACTOR, the compositor's scale). 1 without a GUI application.
qreal PictureScale();
// A picture stretched to `size` (device-independent pixels) at `dpr`'s pixels,
// so a stretched background stays as sharp as its source allows.
// Its pixel size is size * dpr: a cache compares that to know it still fits.
QPixmap Stretched(const QImage& picture, QSize size, qreal dpr);
QPixmap Stretched(const QPixmap& picture, QSize size, qreal dpr);
// A picture stretched to the size last asked for. Its source is decoded again
// when that size changes instead of being kept whole beside the stretched
// copy: a window's background stays at one size for hours. A stretched
// picture whose inside is one colour (a frame) keeps only its edges and that
// colour, and draws the same pixels. UI thread.
class StretchedPicture {
public:
    StretchedPicture(int id, const char* type) : m_id(id), m_type(type) {}
    // Draws it stretched to `size` at `at`; false when the picture is
    // missing or the size empty (nothing drawn).
    bool Draw(QPainter& p, QPoint at, QSize size, qreal dpr);
    // The bytes of pixels it holds.
    qint64 HeldBytes() const;

private:
    void Make(QSize size, qreal dpr);

    int m_id;
    const char* m_type;
    QSize m_pixels{-1, -1};   // size * dpr of the last request
    QPixmap m_whole;          // the stretched picture, or
    QPixmap m_edges[4];       // its top, bottom, left and right edges
    QColor m_inside;          // around the inside of this colour
    int m_margin = 0;         // the edges' width, device-independent pixels
};
// LoadImage's picture, its pixels kept in a file in `folder` so that a later
// call (a later start) reads them back instead of decoding: a large picture's
// decode takes several milliseconds. The file names the bytes the picture was
// decoded from (size and CRC-32 of the 1x and 2x pictures) and carries a
// CRC-32 of its pixels; one that does not match is decoded anew and written
// again. Without a usable folder, LoadImage. Any thread.
QImage LoadImageKept(int id, const char* type, qreal scale, const QString& folder);
bool Exists(int id, const char* type);
// The decoder of a picture type ("png", "gif"); null for a type that is no picture.
const char* ImageFormat(const char* type);
// Bytes decoded as that format only (null: whatever they are).
QImage DecodeImage(const QByteArray& bytes, const char* format);
}
