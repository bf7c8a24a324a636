// The compare window's BMP loader: a picture within the bounds, or none.
#include "compare/BmpFile.h"

#include <QBuffer>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString why;
    const QImage img = LoadBmp(buffer, &why);
    if (img.isNull() == why.isEmpty())
        std::abort();
    if (!img.isNull()
        && (img.width() > kMaxBmpSide || img.height() > kMaxBmpSide
            || qint64(img.width()) * img.height() > kMaxBmpPixels))
        std::abort();
    return 0;
}
