#pragma once
// The pictures of a motion-JPEG AVI clip one by one, for stepping through a
// paused clip exactly: the frame chunks are found by walking the 'movi' list
// (so a clip cut short by a crash, without an index, works too) and each is
// decoded on request. The rate is the stream header's.
//
// Threads: one owner; UI thread in the compare window.
#include "capture/JpegDecoder.h"

#include <QFile>
#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class ClipFrames {
public:
    // False when the file is not a motion-JPEG AVI with at least one picture.
    bool Open(const QString& path);
    bool IsOpen() const { return !m_chunks.empty(); }
    int Count() const { return int(m_chunks.size()); }
    // Pictures per second, as the header declares (0 when it declares none).
    double Fps() const { return m_fFps; }
    // The picture size the header declares.
    QSize Size() const { return m_size; }
    // Picture n (0-based), BGR; empty when out of range or undecodable.
    cv::Mat Frame(int n);

private:
    struct Chunk {
        qint64 offset;
        quint32 size;
    };
    QFile m_file;
    std::vector<Chunk> m_chunks;
    double m_fFps = 0;
    QSize m_size;
    JpegDecoder m_decoder;
};
