#include "capture/FramePane.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QResizeEvent>
#include <opencv2/imgproc.hpp>

FramePane::FramePane(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

FramePane::~FramePane() = default;

void FramePane::Post(const QImage& image)
{
    Publish(image, image.size());
}

void FramePane::Publish(const QImage& image, QSize postedSize)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_bFresh)
            m_nDropped.fetch_add(1);
        m_spare = m_slot;   // reusable once the painter let go of it
        m_slot = image;
        m_postedSize = postedSize;
        m_bFresh = !image.isNull();
    }
    m_nPosted.fetch_add(1);
    RequestRepaint();
}

void FramePane::Post(const cv::Mat& frame)
{
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() == 2 || frame.channels() > 4)
        return;
    // Scaled here, on the posting thread, to the pane's size: the UI thread
    // then only copies pixels 1:1. The aspect ratio is not kept, as the frame
    // path draws. A pane not laid out yet gets the picture as it is.
    QSize target = SafeSize();
    if (target.isEmpty())
        target = QSize(frame.cols, frame.rows);
    // RGB32 is the raster engine's native format: painting it needs no
    // conversion. The buffer of a picture nobody holds any more is reused: a
    // fresh 3.6 MB buffer per 720p frame costs more in page faults than the copy.
    QImage img;
    {
        QMutexLocker lock(&m_mutex);
        if (m_spare.size() == target && m_spare.isDetached())
            img.swap(m_spare);
        m_spare = QImage();
    }
    if (img.isNull())
        img = QImage(target, QImage::Format_RGB32);
    if (img.isNull())
        return;
    cv::Mat dst(img.height(), img.width(), CV_8UC4, img.bits(), img.bytesPerLine());
    const cv::Mat* src = &frame;
    // this thread's scratch picture: no allocation per frame
    thread_local cv::Mat scaled;
    if (target != QSize(frame.cols, frame.rows)) {
        cv::resize(frame, scaled, cv::Size(target.width(), target.height()), 0, 0, cv::INTER_LINEAR);
        src = &scaled;
    }
    switch (src->channels()) {
    case 1: cv::cvtColor(*src, dst, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(*src, dst, cv::COLOR_BGR2BGRA); break;
    case 4: src->copyTo(dst); break;
    }
    Publish(img, QSize(frame.cols, frame.rows));
}

void FramePane::Clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_slot = QImage();
        m_spare = QImage();
        m_postedSize = QSize();
        m_bFresh = false;
    }
    RequestRepaint();
}

QImage FramePane::Latest() const
{
    QMutexLocker lock(&m_mutex);
    return m_slot;
}

QSize FramePane::PostedSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_postedSize;
}

QSize FramePane::SafeSize() const
{
    return QSize(m_nWidth.load(), m_nHeight.load());
}

void FramePane::RequestRepaint()
{
    // One queued repaint at a time: a burst of posts costs one paint.
    if (m_bRepaintQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_bRepaintQueued.store(false);
        update();
    }, Qt::QueuedConnection);
}

void FramePane::resizeEvent(QResizeEvent* event)
{
    m_nWidth.store(event->size().width());
    m_nHeight.store(event->size().height());
    QWidget::resizeEvent(event);
}

void FramePane::paintEvent(QPaintEvent*)
{
    QImage img;
    {
        QMutexLocker lock(&m_mutex);
        img = m_slot;
        m_bFresh = false;
    }
    QPainter p(this);
    if (img.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    if (img.size() == size()) {
        p.drawImage(QPoint(0, 0), img);
        return;
    }
    // The whole client rectangle, aspect ratio not kept (as the frame path draws).
    const bool shrink = img.width() > width() || img.height() > height();
    p.setRenderHint(QPainter::SmoothPixmapTransform, shrink);
    p.drawImage(rect(), img);
}
