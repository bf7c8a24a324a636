#include "Resources.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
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

qreal PictureScale()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
}

QImage LoadImage(int id, const char* type) { return LoadImage(id, type, PictureScale()); }

QImage LoadImage(int id, const char* type, qreal scale)
{
    const char* format = ImageFormat(type);
    if (scale > 1.0 && format && QByteArray(format) == "png") {
        QString p = Path(id, type);
        p.insert(p.size() - 4, QStringLiteral("@2x"));
        QFile f(p);
        if (f.open(QIODevice::ReadOnly)) {
            QImage img = DecodeImage(f.readAll(), format);
            if (!img.isNull()) {
                img.setDevicePixelRatio(2.0);
                return img;
            }
        }
    }
    const QByteArray bytes = Load(id, type);
    return bytes.isEmpty() ? QImage() : DecodeImage(bytes, format);
}

QPixmap Stretched(const QImage& picture, QSize size, qreal dpr)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QPixmap out = QPixmap::fromImage(picture.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    out.setDevicePixelRatio(dpr);
    return out;
}

QPixmap Stretched(const QPixmap& picture, QSize size, qreal dpr)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QPixmap out = picture.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(dpr);
    return out;
}

bool Exists(int id, const char* type)
{
    const QString p = Path(id, type);
    return !p.isEmpty() && QFile::exists(p);
}

}
