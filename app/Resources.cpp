#include "Resources.h"
#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace res {

QString Path(int id, const char* type)
{
    const QByteArray t = QByteArray(type).toUpper();
    const char* folder = nullptr;
    const char* ext = nullptr;
    if (t == "PNG") { folder = "png"; ext = "png"; }
    else if (t == "BITMAP" || t == "BMP") { folder = "bitmap"; ext = "png"; }
    else if (t == "GIF") { folder = "gif"; ext = "gif"; }
    else if (t == "WAVE" || t == "WAV") { folder = "wave"; ext = "wav"; }
    else if (t == "ICON") { folder = "icon"; ext = "png"; }
    else if (t == "CURSOR") { folder = "cursor"; ext = "png"; }
    else return QString();
    return QStringLiteral(":/res/%1/%2.%3").arg(QLatin1String(folder)).arg(id).arg(QLatin1String(ext));
}

QByteArray Load(int id, const char* type)
{
    const QString p = Path(id, type);
    if (p.isEmpty())
        return {};
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

const char* ImageFormat(const char* type)
{
    const QByteArray t = QByteArray(type).toUpper();
    if (t == "GIF")
        return "gif";
    if (t == "PNG" || t == "BITMAP" || t == "BMP" || t == "ICON" || t == "CURSOR")
        return "png";
    return nullptr;
}

QImage DecodeImage(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    // With a format named, only its own decoder is asked: probing would load
    // every image plugin (and their libraries) to ask each one.
    reader.setAutoDetectImageFormat(!format);
    return reader.read();
}

QImage LoadImage(int id, const char* type)
{
    const QByteArray bytes = Load(id, type);
    return bytes.isEmpty() ? QImage() : DecodeImage(bytes, ImageFormat(type));
}

bool Exists(int id, const char* type)
{
    const QString p = Path(id, type);
    return !p.isEmpty() && QFile::exists(p);
}

}
