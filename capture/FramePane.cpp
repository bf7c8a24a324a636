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
    {
        QMutexLocker lock(&m_mutex);
        if (m_bFresh)
            m_nDropped.fetch_add(1);
        m_spare = m_slot;   // reusable once the painter let go of it
        m_slot = image;
        m_bFresh = !image.isNull();
    }
    m_nPosted.fetch_add(1);
    RequestRepaint();
}

void FramePane::Post(const cv::Mat& frame)
{
    if (frame.empty() || frame.depth() != CV_8U)
        return;
    // RGB32 is the raster engine's native format: painting it needs no
    // conversion, and the conversion here is the one copy we make anyway.
    // The buffer of a picture nobody holds any more is reused: a fresh
    // 3.6 MB buffer per 720p frame costs more in page faults than the copy.
    QImage img;
    {
        QMutexLocker lock(&m_mutex);
        if (m_spare.width() == frame.cols && m_spare.height() == frame.rows && m_spare.isDetached())
            img.swap(m_spare);
        m_spare = QImage();
    }
    if (img.isNull())
        img = QImage(frame.cols, frame.rows, QImage::Format_RGB32);
    if (img.isNull())
        return;
    cv::Mat dst(frame.rows, frame.cols, CV_8UC4, img.bits(), img.bytesPerLine());
    switch (frame.channels()) {
    case 1: cv::cvtColor(frame, dst, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(frame, dst, cv::COLOR_BGR2BGRA); break;
    case 4: frame.copyTo(dst); break;
    default: return;
    }
    Post(img);
}

void FramePane::Clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_slot = QImage();
        m_spare = QImage();
        m_bFresh = false;
    }
    RequestRepaint();
}

QImage FramePane::Latest() const
{
    QMutexLocker lock(&m_mutex);
    return m_slot;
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
    // The whole client rectangle, aspect ratio not kept (as the frame path draws).
    const bool shrink = img.width() > width() || img.height() > height();
    p.setRenderHint(QPainter::SmoothPixmapTransform, shrink);
    p.drawImage(rect(), img);
}
