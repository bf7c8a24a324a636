#pragma once
// Plays a clip in the real libvlc (no window, no sound) and counts the
// pictures it shows.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <vlc/vlc.h>

struct VlcPlayResult {
    int pictures = 0;         // pictures shown
    unsigned width = 0, height = 0;
};

inline VlcPlayResult PlayInVlc(const QString& path, int wantPictures, int maxMs = 20000)
{
    struct Sink {
        std::vector<uint32_t> buffer;
        std::atomic<int> shown{0};
        unsigned w = 0, h = 0;
    } sink;
    VlcPlayResult r;
    const char* args[] = {"--intf=dummy", "--no-xlib", "--no-audio", "--no-video-title-show", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(int(std::size(args)), args);
    if (!vlc)
        return r;
    const QByteArray file = QFile::encodeName(path);
    libvlc_media_t* media = libvlc_media_new_path(vlc, file.constData());
    libvlc_media_player_t* mp = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_video_set_format_callbacks(
        mp,
        [](void** opaque, char* chroma, unsigned* w, unsigned* h, unsigned* pitches, unsigned* lines) -> unsigned {
            auto* s = static_cast<Sink*>(*opaque);
            memcpy(chroma, "RV32", 4);
            s->w = *w;
            s->h = *h;
            s->buffer.assign(size_t(*w) * *h, 0);
            *pitches = *w * 4;
            *lines = *h;
            return 1;
        },
        nullptr);
    libvlc_video_set_callbacks(
        mp,
        [](void* opaque, void** planes) -> void* {
            *planes = static_cast<Sink*>(opaque)->buffer.data();
            return nullptr;
        },
        nullptr,
        [](void* opaque, void*) { static_cast<Sink*>(opaque)->shown.fetch_add(1); }, &sink);
    libvlc_media_player_play(mp);
    for (int t = 0; t < maxMs && sink.shown.load() < wantPictures; t += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const libvlc_state_t st = libvlc_media_player_get_state(mp);
        if (st == libvlc_Ended || st == libvlc_Error)
            break;
    }
    libvlc_media_player_stop(mp);
    r.pictures = sink.shown.load();
    r.width = sink.w;
    r.height = sink.h;
    libvlc_media_player_release(mp);
    libvlc_release(vlc);
    return r;
}

// The frame rate libvlc reads from a clip's video track, by which it times
// the pictures; 0 when it cannot open it. (Its own length of an AVI is in
// whole seconds only, and unknown for a clip without an index.)
inline double VlcTrackRate(const QString& path)
{
    const char* args[] = {"--intf=dummy", "--no-xlib", "--no-audio", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(int(std::size(args)), args);
    if (!vlc)
        return 0;
    const QByteArray file = QFile::encodeName(path);
    libvlc_media_t* media = libvlc_media_new_path(vlc, file.constData());
    double fps = 0;
    if (media && libvlc_media_parse_with_options(media, libvlc_media_parse_local, 10000) == 0) {
        for (int t = 0; t < 10000 && libvlc_media_get_parsed_status(media) == 0; t += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        libvlc_media_track_t** tracks = nullptr;
        const unsigned n = libvlc_media_tracks_get(media, &tracks);
        for (unsigned i = 0; i < n; ++i)
            if (tracks[i]->i_type == libvlc_track_video && tracks[i]->video->i_frame_rate_den > 0)
                fps = double(tracks[i]->video->i_frame_rate_num) / tracks[i]->video->i_frame_rate_den;
        if (n > 0)
            libvlc_media_tracks_release(tracks, n);
    }
    if (media)
        libvlc_media_release(media);
    libvlc_release(vlc);
    return fps;
}
