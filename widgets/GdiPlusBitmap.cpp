#include "GdiPlusBitmap.h"
#include "app/Resources.h"
#include <QByteArray>
#include <QColorSpace>

bool CGdiPlusBitmapResource::LoadFromResource(int resourceId, const char* resourceType)
{
    Clear();
    const char* type = resourceType ? resourceType : "PNG";
    // The 2x picture on a screen that asks for it (LoadImage decides).
    QImage img = res::LoadImage(resourceId, type);
    if (img.isNull())
        return false;
    img.setColorSpace(QColorSpace());
    m_image = img;
    return true;
}

bool CGdiPlusBitmapResource::LoadFromData(const QByteArray& bytes, const char* format)
{
    Clear();
    if (bytes.isEmpty())
        return false;
    QImage img = res::DecodeImage(bytes, format);
    if (img.isNull())
        return false;
    // The PNG's own colour profile is not applied (no embedded colour
    // management), as the original loader asked.
    img.setColorSpace(QColorSpace());
    m_image = img;
    return true;
}
