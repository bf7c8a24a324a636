#include "mainwnd/MediaFolders.h"

#include <QDir>
#include <QFileInfo>

bool EnsureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    return QDir().mkdir(folder);
}

QString FindLastBitmap(const QString& folder)
{
    QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden, QDir::Name);
    if (names.isEmpty())
        return {};
    return folder + u'/' + names.last();
}
