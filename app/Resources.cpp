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

QImage LoadImage(int id, const char* type)
{
    QImage img;
    const QByteArray bytes = Load(id, type);
    if (!bytes.isEmpty())
        img.loadFromData(bytes);
    return img;
}

bool Exists(int id, const char* type)
{
    const QString p = Path(id, type);
    return !p.isEmpty() && QFile::exists(p);
}

}
