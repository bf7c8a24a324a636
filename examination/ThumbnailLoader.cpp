#include "examination/ThumbnailLoader.h"

#include <QImageReader>
#include <QMetaObject>
#include <QThread>

namespace exam {

ThumbnailLoader::ThumbnailLoader(QSize size, QObject* parent)
    : QObject(parent), m_size(size), m_owner(QThread::currentThreadId())
{
    m_pool.setMaxThreadCount(2);
}

ThumbnailLoader::~ThumbnailLoader()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QImage ThumbnailLoader::Decode(const QString& path, QSize size)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio));
    QImage img = reader.read();
    if (!img.isNull() && (img.width() > size.width() || img.height() > size.height()))
        img = img.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

QImage ThumbnailLoader::Get(const QString& path)
{
    const auto it = m_cache.constFind(path);
    if (it != m_cache.constEnd())
        return *it;
    if (path.isEmpty() || m_pending.contains(path))
        return QImage();
    m_pending.insert(path);
    const QSize size = m_size;
    m_pool.start([this, path, size] {
        if (QThread::currentThreadId() == m_owner)
            ++m_nCallerThreadDecodes;
        const QImage img = Decode(path, size);
        QMetaObject::invokeMethod(this, [this, path, img] { Done(path, img); }, Qt::QueuedConnection);
    });
    return QImage();
}

void ThumbnailLoader::Done(const QString& path, const QImage& image)
{
    m_pending.remove(path);
    m_cache.insert(path, image);
    emit Ready(path);
}

}  // namespace exam
