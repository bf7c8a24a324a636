#pragma once
// What ffprobe / ffmpeg (the real ones) read from a clip file.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

struct ClipInfo {
    bool ok = false;          // ffprobe ran and found a video stream
    QString codec;            // "mjpeg"
    int width = 0;
    int height = 0;
    QString rate;             // "20/1"
    int frames = -1;          // frames decoded to the end
    QString errors;           // what ffmpeg said on a full decode
};

inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr,
                       QString* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

inline ClipInfo ProbeClip(const QString& path)
{
    ClipInfo info;
    int code = 0;
    const QString out = RunTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                            "-show_entries",
                                            "stream=codec_name,width,height,r_frame_rate,nb_read_frames",
                                            "-of", "default=noprint_wrappers=1", path},
                                &code, &info.errors);
    if (code != 0)
        return info;
    for (const QString& line : out.split('\n')) {
        const QString k = line.section('=', 0, 0), v = line.section('=', 1).trimmed();
        if (k == "codec_name") info.codec = v;
        else if (k == "width") info.width = v.toInt();
        else if (k == "height") info.height = v.toInt();
        else if (k == "r_frame_rate") info.rate = v;
        else if (k == "nb_read_frames") info.frames = v.toInt();
    }
    info.ok = !info.codec.isEmpty();
    return info;
}

// "30000/1001" as a number; 0 when it is none.
inline double RateValue(const QString& rate)
{
    const double den = rate.section('/', 1, 1).toDouble();
    return den > 0 ? rate.section('/', 0, 0).toDouble() / den : 0.0;
}

// Frame n (0-based) of the clip as decoded by ffmpeg; empty when it fails.
inline cv::Mat ClipFrame(const QString& path, int n)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("f.png");
    int code = 0;
    RunTool("ffmpeg", {"-v", "error", "-y", "-i", path, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n),
                       "-frames:v", "1", png},
            &code);
    if (code != 0)
        return {};
    return cv::imread(png.toStdString(), cv::IMREAD_COLOR);
}

// A clip's length as the players say it, in seconds (-1: not said): ffprobe
// from the stream's header, ffmpeg by decoding it to the end (and the
// pictures it decoded).
struct ClipLengths {
    double ffprobe = -1;
    double ffmpeg = -1;
    int ffmpegFrames = -1;
};

inline ClipLengths ProbeClipLengths(const QString& path)
{
    ClipLengths r;
    int code = 0;
    QString out = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration",
                                      "-of", "default=noprint_wrappers=1:nokey=1", path},
                          &code);
    bool ok = false;
    const double probed = out.trimmed().toDouble(&ok);
    if (code == 0 && ok)
        r.ffprobe = probed;
    out = RunTool("ffmpeg", {"-v", "error", "-nostats", "-i", path, "-f", "null", "-", "-progress", "pipe:1"}, &code);
    if (code == 0) {
        for (const QString& line : out.split('\n')) {
            if (line.startsWith("out_time_us="))
                r.ffmpeg = line.section('=', 1).toDouble() / 1e6;
            else if (line.startsWith("frame="))
                r.ffmpegFrames = line.section('=', 1).toInt();
        }
    }
    return r;
}
