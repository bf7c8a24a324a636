#include "mainwnd/MediaFolders.h"

#include <QDir>
#include <QFileInfo>

QString SafePathName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\')
            out += u'_';
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c == QChar(0))
            continue;
        else
            out += c;
    }
    while (out.contains(QStringLiteral("..")))
        out.replace(QStringLiteral(".."), QStringLiteral("_"));
    out = out.trimmed();
    if (out.size() > 100)
        out.truncate(100);
    if (out.isEmpty() || out == QStringLiteral("."))
        out = QStringLiteral("_");
    return out;
}

CustomerFolders MakeCustomerFolders(const QString& imageRoot, const QString& videoRoot,
                                    bool memberSelected, const QString& memberName)
{
    const QString leaf = memberSelected ? SafePathName(memberName) : QStringLiteral("Guest");
    return {imageRoot + u'/' + leaf, videoRoot + u'/' + leaf};
}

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
