#include "compare/VideoSurface.h"

#include "view/FramePane.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// The planar chromas converted here, and their chroma subsampling.
struct Planar {
    const char* fourcc;
    AVPixelFormat format;
    bool fullRange;
    int shiftX, shiftY;
};
constexpr Planar kPlanar[] = {
    {"I420", AV_PIX_FMT_YUV420P, false, 1, 1}, {"J420", AV_PIX_FMT_YUV420P, true, 1, 1},
    {"I422", AV_PIX_FMT_YUV422P, false, 1, 0}, {"J422", AV_PIX_FMT_YUV422P, true, 1, 0},
    {"I444", AV_PIX_FMT_YUV444P, false, 0, 0}, {"J444", AV_PIX_FMT_YUV444P, true, 0, 0},
};

size_t Align32(size_t n) { return (n + 31) & ~size_t(31); }

} // namespace

CVideoSurface::CVideoSurface() = default;

CVideoSurface::~CVideoSurface()
{
    sws_freeContext(m_pScaler);
}

void CVideoSurface::Allocate(QSize size)
{
    m_size = size.isValid() && !size.isEmpty() ? size : QSize(2, 2);
    const size_t bytes = size_t(m_size.width()) * 4 * size_t(m_size.height());
    for (auto& b : m_buf)
        b.assign(bytes, 0);
    m_state.fill(Free);
}

void CVideoSurface::Configure(QSize size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds = size;
    Allocate(size);
}

void CVideoSurface::SetSourceSize(QSize size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = size;
}

QSize CVideoSurface::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

unsigned CVideoSurface::Setup(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                              unsigned* lines)
{
    auto* self = static_cast<CVideoSurface*>(*opaque);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    const QSize clip = self->m_source.isEmpty() ? QSize(int(*width), int(*height)) : self->m_source;
    const QSize fit = FramePane::FitRect(clip, self->m_bounds).size();
    // Even sides: the scalers work on pairs of pixels.
    const QSize even(std::max(2, fit.width() & ~1), std::max(2, fit.height() & ~1));
    if (even != self->m_size)
        self->Allocate(even);
    self->m_srcState.fill(Free);
    self->m_nLastSource = -1;

    const Planar* planar = nullptr;
    for (const Planar& p : kPlanar)
        if (!std::memcmp(chroma, p.fourcc, 4))
            planar = &p;
    SourceLayout& L = self->m_layout;
    L = {};
    if (planar && clip.width() > 0 && clip.height() > 0 && clip.width() <= 8192 && clip.height() <= 8192) {
        // The clip's own chroma at its own size: the player converts nothing.
        L.format = planar->format;
        L.fullRange = planar->fullRange;
        L.size = clip;
        L.planes = 3;
        for (int i = 0; i < 3; ++i) {
            const int w = i ? (clip.width() + (1 << planar->shiftX) - 1) >> planar->shiftX : clip.width();
            const int h = i ? (clip.height() + (1 << planar->shiftY) - 1) >> planar->shiftY : clip.height();
            L.pitch[i] = Align32(size_t(w));
            L.offset[i] = L.bytes;
            L.bytes += L.pitch[i] * size_t(h);
            pitches[i] = unsigned(L.pitch[i]);
            lines[i] = unsigned(h);
        }
        for (auto& b : self->m_src)
            b.assign(L.bytes, 0);
        *width = unsigned(clip.width());
        *height = unsigned(clip.height());
        self->m_bConvert = true;
        return 1;
    }
    for (auto& b : self->m_src)
        b = {};
    self->m_bConvert = false;
    std::memcpy(chroma, "RV32", 4);
    *width = unsigned(self->m_size.width());
    *height = unsigned(self->m_size.height());
    pitches[0] = *width * 4;
    lines[0] = *height;
    return 1;
}

void CVideoSurface::Cleanup(void*) {}

void CVideoSurface::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.fill(Free);
    m_srcState.fill(Free);
    m_nLastSource = -1;
}

bool CVideoSurface::HasPicture() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (State s : m_state)
        if (s == Ready || s == Shown)
            return true;
    return false;
}

int CVideoSurface::TakeOutput()
{
    int pick = -1;
    for (int i = 0; i < kBuffers; ++i)
        if (m_state[i] == Free) {
            pick = i;
            break;
        }
    if (pick < 0) {
        // Every buffer busy (the player holds several): the oldest ready
        // picture is given up.
        for (int i = 0; i < kBuffers; ++i)
            if (m_state[i] == Ready && (pick < 0 || m_age[i] < m_age[pick]))
                pick = i;
    }
    if (pick < 0)
        pick = 0;   // cannot happen with fewer writers than buffers
    m_state[pick] = Writing;
    return pick;
}

void CVideoSurface::Publish(int i)
{
    for (int k = 0; k < kBuffers; ++k)
        if (m_state[k] == Ready)
            m_state[k] = Free;   // never painted: a newer one came first
    m_state[i] = Ready;
    m_age[i] = ++m_nReadyAge;
}

void* CVideoSurface::Lock(void* opaque, void** planes)
{
    auto* self = static_cast<CVideoSurface*>(opaque);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_bConvert) {
        const int pick = self->TakeOutput();
        planes[0] = self->m_buf[pick].data();
        return reinterpret_cast<void*>(intptr_t(pick));
    }
    int pick = -1;
    for (int i = 0; i < kSources && pick < 0; ++i)
        if (self->m_srcState[i] == Free)
            pick = i;
    if (pick < 0) {
        // More pictures locked than expected: the repeat check gives up
        // its reference.
        pick = std::max(0, self->m_nLastSource);
        self->m_nLastSource = -1;
    }
    self->m_srcState[pick] = Writing;
    uchar* base = self->m_src[pick].data();
    for (int p = 0; p < self->m_layout.planes; ++p)
        planes[p] = base + self->m_layout.offset[p];
    return reinterpret_cast<void*>(kSourceTag + pick);
}

void CVideoSurface::Unlock(void*, void*, void* const*) {}

bool CVideoSurface::ConvertSource(int source, int out)
{
    SourceLayout L;
    QSize size;
    const uchar* src = nullptr;
    uchar* dst = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        L = m_layout;
        size = m_size;
        src = m_src[source].data();   // Writing: the player's until Display returns
        dst = m_buf[out].data();      // Writing: ours
    }
    if (L.format < 0)
        return false;
    m_pScaler = sws_getCachedContext(m_pScaler, L.size.width(), L.size.height(), AVPixelFormat(L.format),
                                     size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    if (!m_pScaler)
        return false;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(m_pScaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0 &&
        srcRange != int(L.fullRange))
        sws_setColorspaceDetails(m_pScaler, sws_getCoefficients(SWS_CS_ITU601), int(L.fullRange),
                                 sws_getCoefficients(SWS_CS_ITU601), 1, brightness, contrast, saturation);
    const uint8_t* const planes[4] = {src + L.offset[0], src + L.offset[1], src + L.offset[2], nullptr};
    const int strides[4] = {int(L.pitch[0]), int(L.pitch[1]), int(L.pitch[2]), 0};
    uint8_t* const dplanes[4] = {dst, nullptr, nullptr, nullptr};
    const int dstrides[4] = {size.width() * 4, 0, 0, 0};
    return sws_scale(m_pScaler, planes, strides, 0, L.size.height(), dplanes, dstrides) > 0;
}

void CVideoSurface::Display(void* opaque, void* picture)
{
    auto* self = static_cast<CVideoSurface*>(opaque);
    const intptr_t tag = reinterpret_cast<intptr_t>(picture);
    self->m_nDisplayed.fetch_add(1);
    if (tag >= kSourceTag && tag < kSourceTag + kSources) {
        const int source = int(tag - kSourceTag);
        int out = -1;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            const int last = self->m_nLastSource;
            // The player shows the same picture again when the next one is
            // far off (slowed playback): nothing new to convert or paint.
            if (last >= 0 && last != source &&
                !std::memcmp(self->m_src[source].data(), self->m_src[last].data(), self->m_layout.bytes)) {
                self->m_srcState[source] = Free;
                self->m_nRepeats.fetch_add(1);
                return;
            }
            out = self->TakeOutput();
        }
        const bool converted = self->ConvertSource(source, out);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (self->m_nLastSource >= 0 && self->m_nLastSource != source)
                self->m_srcState[self->m_nLastSource] = Free;
            self->m_srcState[source] = Shown;
            self->m_nLastSource = source;
            if (!converted) {
                self->m_state[out] = Free;
                return;
            }
            self->Publish(out);
        }
        self->m_nConverted.fetch_add(1);
    } else {
        const int i = int(tag);
        if (i < 0 || i >= kBuffers)
            return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->Publish(i);
    }
    if (self->m_onDisplay)
        self->m_onDisplay();
}

QImage CVideoSurface::Acquire()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int ready = -1, shown = -1;
    for (int i = 0; i < kBuffers; ++i) {
        if (m_state[i] == Ready)
            ready = i;
        else if (m_state[i] == Shown)
            shown = i;
    }
    if (ready >= 0) {
        if (shown >= 0)
            m_state[shown] = Free;
        m_state[ready] = Shown;
        shown = ready;
        m_nAcquired.fetch_add(1);
    }
    if (shown < 0)
        return {};
    return QImage(m_buf[shown].data(), m_size.width(), m_size.height(), m_size.width() * 4,
                  QImage::Format_RGB32);
}
