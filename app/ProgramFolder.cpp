#include "ProgramFolder.h"
#include <QDir>
#include <QFileInfo>

AssetLayout DetectAssetLayout(const QString& exeFolder)
{
    if (QFileInfo(exeFolder + "Language").isDir())
        return AssetLayout::Portable;
    if (QFileInfo(exeFolder + "../share/quorvel/Language").isDir())
        return AssetLayout::Installed;
    return AssetLayout::Bare;
}

QString PerUserDataFolder(const QString& xdgDataHome, const QString& userHome)
{
    // XDG says a relative value is invalid and must be ignored.
    const QString base = (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
                             ? xdgDataHome
                             : userHome + "/.local/share";
    return QDir::cleanPath(base + "/Quorvel");
}

QString ChooseProgramFolder(const FolderChoice& c)
{
    if (!c.quorvelHome.isEmpty())
        return QDir::cleanPath(QDir(c.quorvelHome).absolutePath());
    if (c.layout != AssetLayout::Installed && c.exeWritable)
        return QDir::cleanPath(c.exeFolder);
    return PerUserDataFolder(c.xdgDataHome, c.userHome);
}
