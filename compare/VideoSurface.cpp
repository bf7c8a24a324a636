#include "compare/VideoSurface.h"

#include "view/FramePane.h"

#include <cstring>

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
    // Even sides: the player's scaler works on pairs of pixels.
    const QSize even(std::max(2, fit.width() & ~1), std::max(2, fit.height() & ~1));
    if (even != self->m_size)
        self->Allocate(even);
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
}

bool CVideoSurface::HasPicture() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (State s : m_state)
        if (s == Ready || s == Shown)
            return true;
    return false;
}

void* CVideoSurface::Lock(void* opaque, void** planes)
{
    auto* self = static_cast<CVideoSurface*>(opaque);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    int pick = -1;
    for (int i = 0; i < kBuffers; ++i)
        if (self->m_state[i] == Free) {
            pick = i;
            break;
        }
    if (pick < 0) {
        // Every buffer busy (the player holds several): the oldest ready
        // picture is given up.
        for (int i = 0; i < kBuffers; ++i)
            if (self->m_state[i] == Ready && (pick < 0 || self->m_age[i] < self->m_age[pick]))
                pick = i;
    }
    if (pick < 0)
        pick = 0;   // cannot happen with fewer writers than buffers
    self->m_state[pick] = Writing;
    planes[0] = self->m_buf[pick].data();
    return reinterpret_cast<void*>(intptr_t(pick));
}

void CVideoSurface::Unlock(void*, void*, void* const*) {}

void CVideoSurface::Display(void* opaque, void* picture)
{
    auto* self = static_cast<CVideoSurface*>(opaque);
    const int i = int(reinterpret_cast<intptr_t>(picture));
    if (i < 0 || i >= kBuffers)
        return;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        for (int k = 0; k < kBuffers; ++k)
            if (self->m_state[k] == Ready)
                self->m_state[k] = Free;   // never painted: a newer one came first
        self->m_state[i] = Ready;
        self->m_age[i] = ++self->m_nReadyAge;
    }
    self->m_nDisplayed.fetch_add(1);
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
