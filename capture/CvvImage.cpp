#include "capture/CvvImage.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <cstdlib>
#include "picture/PictureCodec.h"
#include <opencv2/imgproc.hpp>

namespace {

picture::Channels ReadFlag(int desiredColor)
{
    if (desiredColor > 0) return picture::Channels::Colour;
    if (desiredColor == 0) return picture::Channels::Gray;
    return picture::Channels::AsStored;
}

// A QImage over the image's own buffer (no copy). 8-bit only, rows 4-byte
// aligned (frame images always are).
QImage ViewOf(const cv::Mat& m)
{
    if (m.empty() || m.depth() != CV_8U || !HasPaddedRows(m))
        return {};
    switch (m.channels()) {
    case 1: return QImage(m.data, m.cols, m.rows, (qsizetype)m.step[0], QImage::Format_Grayscale8);
    case 3: return QImage(m.data, m.cols, m.rows, (qsizetype)m.step[0], QImage::Format_BGR888);
    case 4: return QImage(m.data, m.cols, m.rows, (qsizetype)m.step[0], QImage::Format_RGB32);
    default: return {};
    }
}

// Draws image part src into dst. Bottom-up images (origin 1) hold their
// rows in reverse: src is in buffer rows and the painting is mirrored.
void Blit(QPainter* dc, const QImage& img, int origin, const QRect& dst, const QRect& src, bool smooth)
{
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (origin == 1) {
        dc->translate(0, 2 * dst.y() + dst.height());
        dc->scale(1, -1);
    }
    if (dst.size() == src.size())
        dc->drawImage(dst.topLeft(), img, src);
    else
        dc->drawImage(dst, img, src);
    dc->restore();
}

} // namespace

CvvImage::CvvImage() = default;

CvvImage::~CvvImage()
{
    Destroy();
}

int CvvImage::Bpp() const
{
    if (m_img.empty())
        return 0;
    return int(m_img.elemSize1() * 8) * m_img.channels();
}

bool CvvImage::Create(int width, int height, int bitsPerPixel, int origin)
{
    if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        || (unsigned)width >= 10000u || (unsigned)height >= 10000u
        || (origin != 0 && origin != 1))
        return false;
    if (m_img.empty() || Bpp() != bitsPerPixel || m_img.cols != width || m_img.rows != height) {
        cv::Mat img = CreateFrameImage(width, height, bitsPerPixel / 8);
        Destroy();
        m_img = img;
    }
    m_roi = cv::Rect();
    if (!m_img.empty())
        m_nOrigin = origin;
    return !m_img.empty();
}

namespace {
// Empty for a missing name or a file that is not a picture.
cv::Mat ReadPicture(const char* fileName, picture::Channels want)
{
    return fileName ? picture::Read(fileName, want) : cv::Mat();
}
}

bool CvvImage::Load(const char* fileName, int desiredColor)
{
    cv::Mat loaded = ReadPicture(fileName, ReadFlag(desiredColor));
    if (loaded.empty())
        return false;
    CopyOf(&loaded, desiredColor, 0);
    return true;
}

bool CvvImage::LoadRect(const char* fileName, int desiredColor, WinRect r)
{
    return LoadRect(fileName, desiredColor, cv::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

bool CvvImage::LoadRect(const char* fileName, int desiredColor, cv::Rect r)
{
    if (r.width < 0 || r.height < 0)
        return false;
    cv::Mat loaded = ReadPicture(fileName, ReadFlag(desiredColor));
    if (loaded.empty())
        return false;
    if (r.width == 0 || r.height == 0)
        r = cv::Rect(0, 0, loaded.cols, loaded.rows);
    if (r.x > loaded.cols || r.y > loaded.rows || r.x + r.width < 0 || r.y + r.height < 0)
        return false;
    if (r.x < 0) { r.width += r.x; r.x = 0; }
    if (r.y < 0) { r.height += r.y; r.y = 0; }
    if (r.x + r.width > loaded.cols) r.width = loaded.cols - r.x;
    if (r.y + r.height > loaded.rows) r.height = loaded.rows - r.y;
    // A rectangle that touches the picture only at its edge keeps nothing.
    if (r.width <= 0 || r.height <= 0)
        return false;
    const cv::Mat part = loaded(r);
    CopyOf(&part, desiredColor, 0);
    return true;
}

bool CvvImage::Save(const char* fileName)
{
    if (m_img.empty() || !fileName || !*fileName)
        return false;
    // Encoded in memory, then written beside the target and renamed over it:
    // true means the whole file is on disk, and a failed write (full disk,
    // no folder, a format the codec does not know) leaves nothing behind
    // and no earlier file of that name damaged.
    return picture::Write(fileName, m_img);
}

void CvvImage::CopyOf(const cv::Mat* img, int desiredColor, int origin)
{
    if (!img || img->empty() || img->dims != 2)
        return;
    const int srcCn = img->channels();
    const bool colour = desiredColor < 0 ? srcCn > 1 : desiredColor != 0;
    const int cn = !colour ? 1 : (srcCn > 1 ? srcCn : 3);
    // The source may be our own image: convert from a reference that
    // survives a reallocation.
    const cv::Mat src = *img;
    if (!Create(src.cols, src.rows, cn * 8, origin == 1 ? 1 : 0))
        return;
    cv::Mat s8 = src;
    if (src.depth() != CV_8U)
        src.convertTo(s8, CV_8U);
    cv::Mat& dst = m_img;
    if (s8.data == dst.data)
        return;
    if (srcCn == cn) {
        s8.copyTo(dst);
    } else if (cn == 1) {
        cv::cvtColor(s8, dst, srcCn == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    } else if (srcCn == 1) {
        cv::cvtColor(s8, dst, cn == 4 ? cv::COLOR_GRAY2BGRA : cv::COLOR_GRAY2BGR);
    } else {
        // 2-channel sources: take the first channel as grey
        cv::Mat grey;
        cv::extractChannel(s8, grey, 0);
        cv::cvtColor(grey, dst, cv::COLOR_GRAY2BGR);
    }
}

void CvvImage::CopyOf(CvvImage& other, int desiredColor)
{
    if (other.m_img.empty())
        return;
    const cv::Mat part = other.m_img(other.GetImageROI());
    CopyOf(&part, desiredColor, other.m_nOrigin);
}

void CvvImage::Destroy()
{
    m_img.release();
    m_roi = cv::Rect();
}

void CvvImage::Fill(int color)
{
    if (m_img.empty())
        return;
    const unsigned c = (unsigned)color;
    m_img.setTo(cv::Scalar(c & 255, (c >> 8) & 255, (c >> 16) & 255, c >> 24));
}

void CvvImage::SetImageROI(cv::Rect r)
{
    if (m_img.empty()) {
        m_roi = cv::Rect();
        return;
    }
    m_roi = r & cv::Rect(0, 0, m_img.cols, m_img.rows);
}

cv::Rect CvvImage::GetImageROI() const
{
    if (m_img.empty())
        return {};
    if (m_roi.empty())
        return cv::Rect(0, 0, m_img.cols, m_img.rows);
    return m_roi;
}

void CvvImage::Show(QPainter* dc, int x, int y, int width, int height, int fromX, int fromY)
{
    if (!dc || m_img.empty() || m_img.depth() != CV_8U)
        return;
    const QImage view = ViewOf(m_img);
    if (view.isNull())
        return;
    const int w = m_img.cols, h = m_img.rows;
    fromX = std::clamp(fromX, 0, w - 1);
    fromY = std::clamp(fromY, 0, h - 1);
    const int cw = std::max(std::min(w - fromX, width), 0);
    const int ch = std::max(std::min(h - fromY, height), 0);
    if (cw == 0 || ch == 0)
        return;
    Blit(dc, view, m_nOrigin, QRect(x, y, cw, ch), QRect(fromX, fromY, cw, ch), false);
}

void CvvImage::Show(const char* windowName)
{
    if (m_img.empty() || !windowName || !qApp)
        return;
    const QImage view = ViewOf(m_img);
    if (view.isNull())
        return;
    QImage pic = view.convertToFormat(QImage::Format_RGB32);
    if (m_nOrigin == 1)
        pic = pic.mirrored(false, true);
    const QString name = QString::fromUtf8(windowName);
    auto show = [name, pic] {
        static QHash<QString, QPointer<QLabel>> windows;
        QPointer<QLabel>& w = windows[name];
        if (!w) {
            w = new QLabel;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->setWindowTitle(name);
        }
        w->setPixmap(QPixmap::fromImage(pic));
        w->adjustSize();
        w->show();
    };
    if (QThread::currentThread() == qApp->thread())
        show();
    else
        QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
}

void CvvImage::DrawToHDC(QPainter* dc, const WinRect* destination)
{
    if (!dc || !destination || m_img.empty() || m_img.depth() != CV_8U)
        return;
    const cv::Rect src = GetImageROI();
    const QRect dst(std::min(destination->left, destination->right),
                    std::min(destination->top, destination->bottom),
                    std::abs(destination->right - destination->left),
                    std::abs(destination->bottom - destination->top));
    if (src.width == dst.width() && src.height == dst.height()) {
        Show(dc, dst.x(), dst.y(), dst.width(), dst.height(), src.x, src.y);
        return;
    }
    if (dst.isEmpty())
        return;
    const QImage view = ViewOf(m_img);
    if (view.isNull())
        return;
    // Shrinking averages (as HALFTONE did); enlarging repeats pixels.
    Blit(dc, view, m_nOrigin, dst, QRect(src.x, src.y, src.width, src.height), dst.width() < src.width);
}

void CvvImage::DrawToHDC(QPainter* dc, const QRect& destination)
{
    const WinRect r{destination.left(), destination.top(), destination.left() + destination.width(),
                    destination.top() + destination.height()};
    DrawToHDC(dc, &r);
}
