#pragma once
// Resolves the program's resource ids (PNG 171, bitmap 169, GIF 131, WAVE 162,
// icon 128 ...) to the pictures and sounds built into the program.
// Files live under res/images/<type>/<id>.<ext>:
//   "PNG"    -> png/<id>.png
//   "BITMAP" -> bitmap/<id>.png   (drawn bitmaps are kept as PNG files)
//   "GIF"    -> gif/<id>.gif
//   "WAVE"   -> wave/<id>.wav
//   "ICON"   -> icon/<id>.png
//   "CURSOR" -> cursor/<id>.png
#include <QByteArray>
#include <QImage>
#include <QString>

namespace res {
QString Path(int id, const char* type);            // ":/res/..." or "" for an unknown type
QByteArray Load(int id, const char* type);          // empty when there is no such resource
QImage LoadImage(int id, const char* type = "BITMAP"); // null when missing or undecodable
bool Exists(int id, const char* type);
// The decoder of a picture type ("png", "gif"); null for a type that is no picture.
const char* ImageFormat(const char* type);
// Bytes decoded as that format only (null: whatever they are).
QImage DecodeImage(const QByteArray& bytes, const char* format);
}
