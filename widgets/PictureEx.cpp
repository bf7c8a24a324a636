#include "widgets/PictureEx.h"

#include "app/Resources.h"
#include "widgets/GifParser.h"

#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <chrono>

// ---------------------------------------------------------------- animator

CGifAnimator::CGifAnimator(std::vector<AnimFrame> frames, QImage canvas, QColor background, int frame)
    : m_frames(std::move(frames)), m_canvas(std::move(canvas)), m_crBackground(background),
      m_nFrame(frame >= 0 && size_t(frame) < m_frames.size() ? frame : 0)
{
}

void CGifAnimator::ApplyDisposal(int index)
{
    if (index < 0 || size_t(index) >= m_frames.size() || m_canvas.isNull())
        return;
    const AnimFrame& f = m_frames[size_t(index)];
    if (f.nDisposal == 2) {
        QPainter p(&m_canvas);
        p.fillRect(QRect(f.x, f.y, f.cx, f.cy), m_crBackground);
    } else if (f.nDisposal == 3 && !m_save.isNull()) {
        QPainter p(&m_canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(f.x, f.y, m_save);
        p.end();
        m_save = QImage();
    }
}

bool CGifAnimator::RenderCurrent()
{
    if (m_frames.empty() || m_canvas.isNull())
        return false;
    const AnimFrame& f = Current();
    if (f.nDisposal == 3)
        m_save = m_canvas.copy(f.x, f.y, f.cx, f.cy);
    if (f.pPicture.isNull())
        return false;
    QPainter p(&m_canvas);
    p.drawImage(QRect(f.x, f.y, f.cx, f.cy), f.pPicture);
    return true;
}

void CGifAnimator::Advance()
{
    if (m_frames.empty())
        return;
    if (size_t(++m_nFrame) >= m_frames.size()) {
        m_nFrame = 0;
        if (!m_canvas.isNull())
            m_canvas.fill(m_crBackground);
    }
}

// ----------------------------------------------------------------- control

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent), m_pShared(std::make_shared<Shared>())
{
}

CPictureEx::~CPictureEx()
{
    UnloadPicture();
}

bool CPictureEx::LoadFromResource(int resourceId, const char* resourceType)
{
    const QByteArray bytes = res::Load(resourceId, resourceType);
    if (bytes.isEmpty()) {
        UnloadPicture();
        return false;
    }
    return LoadFromMemory(bytes);
}

namespace {
bool SizeAcceptable(int w, int h)
{
    return w > 0 && h > 0 && w <= CPictureEx::kMaxPictureSide && h <= CPictureEx::kMaxPictureSide;
}

// One frame: Qt decodes the stand-alone GIF onto the logical screen; the
// frame's own rectangle is what gets drawn.
QImage DecodeFrame(const gif::FrameData& f)
{
    QImage img;
    if (!img.loadFromData(f.bytes.data(), int(f.bytes.size()), "GIF") || img.isNull())
        return QImage();
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (f.x == 0 && f.y == 0 && img.width() == f.cx && img.height() == f.cy)
        return img;
    return img.copy(f.x, f.y, f.cx, f.cy);
}
}  // namespace

bool CPictureEx::LoadFromMemory(const QByteArray& data)
{
    UnloadPicture();
    if (data.isEmpty())
        return false;
    m_nDataSize = int(data.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());

    if (!gif::GifParser::IsGif(bytes, size_t(data.size()))) {
        QImage img;
        if (!img.loadFromData(data) || img.isNull() || !SizeAcceptable(img.width(), img.height()))
            return false;
        m_pPicture = img;
        return PrepareCanvas(img.size());
    }

    gif::GifParser parser(bytes, size_t(data.size()));
    m_bGif = true;
    m_nGlobalTableSize = parser.GlobalTableSize();
    m_sizePicture = QSize(parser.Width(), parser.Height());
    if (!SizeAcceptable(parser.Width(), parser.Height())) {
        m_sizePicture = QSize();
        return false;
    }
    const int blocks = parser.CountGraphicBlocks();
    m_nOffset = parser.Offset();
    if (blocks < 1)
        return false;

    if (blocks == 1) {
        QImage img;
        if (!img.loadFromData(data) || img.isNull())
            return false;
        m_pPicture = img;
    } else {
        long long pixels = 0;
        parser.Rewind();
        while (auto f = parser.ExtractFrame()) {
            m_nOffset = parser.Offset();
            if (int(m_frames.size()) >= kMaxFrames)
                break;
            const long long area = (long long)f->cx * f->cy;
            if (area <= 0 || pixels + area > kMaxFramePixels)
                continue;  // an empty frame, or past the memory budget: left out
            QImage pic = DecodeFrame(*f);
            if (pic.isNull())
                continue;  // a frame the decoder refuses is left out
            pixels += area;
            m_frames.push_back(AnimFrame{pic, f->cx, f->cy, f->x, f->y, f->nDelay, f->nDisposal});
        }
        if (m_frames.empty())
            return false;
    }
    return PrepareCanvas(m_sizePicture);
}

bool CPictureEx::PrepareCanvas(QSize size)
{
    if (!SizeAcceptable(size.width(), size.height()))
        return false;
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return false;
    m_sizePicture = size;
    resize(size);
    m_crBackground = palette().color(QPalette::Button);
    canvas.fill(palette().color(QPalette::Window));
    SetCanvas(canvas);
    m_bReady = true;
    return true;
}

void CPictureEx::SetCanvas(const QImage& image)
{
    std::lock_guard<std::mutex> lk(m_pShared->canvasMutex);
    m_pShared->canvas = image;
}

QImage CPictureEx::Snapshot() const
{
    std::lock_guard<std::mutex> lk(m_pShared->canvasMutex);
    return m_pShared->canvas;
}

int CPictureEx::FrameIndex() const
{
    return IsPlaying() ? m_pShared->nFrame.load() : m_nFrame;
}

bool CPictureEx::Play()
{
    if (!m_bReady)
        return false;
    if (m_bGif && m_frames.size() > 1) {
        if (IsPlaying())
            return true;
        {
            std::lock_guard<std::mutex> lk(m_pShared->mutex);
            m_pShared->bStopRequested = false;
            m_pShared->bDone = false;
            m_pShared->pOwner = this;
        }
        m_pShared->nFrame = m_nFrame;
        CGifAnimator animator(m_frames, Snapshot(), m_crBackground, m_nFrame);
        m_hAnimThread = std::thread(&CPictureEx::AnimationThread, m_pShared, std::move(animator));
        return true;
    }
    QImage canvas = Snapshot();
    if (!canvas.isNull() && !m_pPicture.isNull()) {
        QPainter p(&canvas);
        p.drawImage(QRect(QPoint(0, 0), m_sizePicture), m_pPicture);
        p.end();
        SetCanvas(canvas);
    }
    update();
    return true;
}

void CPictureEx::AnimationThread(std::shared_ptr<Shared> sh, CGifAnimator an)
{
    auto stopRequested = [&] {
        std::lock_guard<std::mutex> lk(sh->mutex);
        return sh->bStopRequested;
    };
    auto publish = [&] {
        {
            std::lock_guard<std::mutex> lk(sh->canvasMutex);
            sh->canvas = an.Canvas();  // shared data; the next render detaches
        }
        std::lock_guard<std::mutex> lk(sh->mutex);
        CPictureEx* owner = sh->pOwner;
        if (owner && !sh->bRepaintPending.exchange(true)) {
            ++sh->nRepaintRequests;
            QMetaObject::invokeMethod(owner, [owner, sh] {
                sh->bRepaintPending = false;
                owner->update();
            }, Qt::QueuedConnection);
        }
    };

    an.ApplyDisposal(an.Frame());
    while (!stopRequested()) {
        sh->nFrame = an.Frame();
        if (an.RenderCurrent())
            publish();
        const auto wait = std::chrono::milliseconds(gif::FrameWaitMs(an.Current().nDelay));
        {
            std::unique_lock<std::mutex> lk(sh->mutex);
            if (sh->bStopRequested)
                break;
            if (sh->cv.wait_for(lk, wait, [&] { return sh->bStopRequested; }))
                break;
        }
        an.ApplyDisposal(an.Frame());
        an.Advance();
    }
    sh->nFrame = an.Frame();
    {
        std::lock_guard<std::mutex> lk(sh->mutex);
        sh->bDone = true;
    }
    sh->cv.notify_all();
}

void CPictureEx::StopAnimation()
{
    if (m_hAnimThread.joinable()) {
        std::shared_ptr<Shared> sh = m_pShared;
        bool done;
        {
            std::unique_lock<std::mutex> lk(sh->mutex);
            sh->bStopRequested = true;
            sh->cv.notify_all();
            done = sh->cv.wait_for(lk, std::chrono::milliseconds(5000), [&] { return sh->bDone; });
            if (!done)
                sh->pOwner = nullptr;  // it may post nothing more
        }
        m_nFrame = sh->nFrame;
        if (done) {
            m_hAnimThread.join();
        } else {
            // Still inside a render: it keeps its own reference to what it
            // uses, and the control goes on with a fresh shared block.
            m_hAnimThread.detach();
            auto fresh = std::make_shared<Shared>();
            {
                std::lock_guard<std::mutex> lk(sh->canvasMutex);
                fresh->canvas = sh->canvas;
            }
            m_pShared = fresh;
        }
    }
    std::lock_guard<std::mutex> lk(m_pShared->mutex);
    m_pShared->bStopRequested = false;
    m_pShared->bDone = false;
}

void CPictureEx::UnloadPicture()
{
    StopAnimation();
    m_pPicture = QImage();
    m_frames.clear();
    SetCanvas(QImage());
    m_sizePicture = QSize(0, 0);
    m_bGif = false;
    m_bReady = false;
    m_nDataSize = 0;
    m_nOffset = 0;
    m_nGlobalTableSize = 0;
    m_nFrame = 0;
    m_crBackground = Qt::white;
}

void CPictureEx::paintEvent(QPaintEvent*)
{
    const QImage shown = Snapshot();
    if (shown.isNull())
        return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), shown);
}
