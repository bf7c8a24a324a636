#include "Resources.h"
#include <QFile>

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

QImage LoadImage(int id, const char* type)
{
    QImage img;
    const QByteArray bytes = Load(id, type);
    // Naming the decoder spares asking every image plugin whether it knows
    // the bytes, which loads them all (and their libraries).
    if (!bytes.isEmpty())
        img.loadFromData(bytes, ImageFormat(type));
    return img;
}

bool Exists(int id, const char* type)
{
    const QString p = Path(id, type);
    return !p.isEmpty() && QFile::exists(p);
}

}
