#pragma once
// BMP files of the compare window: reading a chosen picture (only after its
// header has been checked against the file, so a damaged or hostile file
// costs no more than its own size), and the bytes of the window as shown.
#include <QIODevice>
#include <QImage>
#include <QString>

// Pictures larger than this are refused before any pixel is read
// (a 60000 x 60000 header would ask for 14 GB).
inline constexpr qint64 kMaxBmpPixels = 64LL * 1024 * 1024;
inline constexpr int kMaxBmpSide = 32768;

// The picture as RGB32, or a null image and the reason in *error
// (for the log; the operator sees an empty pane).
QImage LoadBmpFile(const QString& path, QString* error = nullptr);
// The same from an open device of known size (a file, a buffer).
QImage LoadBmp(QIODevice& device, QString* error = nullptr);

// The bytes of a bottom-up BMP of image at bitsPerPixel (32, or 16 as
// 5-5-5): "BM", file size, 0, offset 54, a 40-byte header (width, positive
// height, 1 plane, bits per pixel, all else 0), the rows, no colour table.
QByteArray EncodeScreenBmp(const QImage& image, int bitsPerPixel);

// The bits per pixel of a screen of this depth, as the screen's own bitmaps
// hold them (24-bit colour is stored in 32-bit pixels).
int ScreenBitsPerPixel(int screenDepth);
