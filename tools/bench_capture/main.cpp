// Per-frame cost of the USB sample path beside a bare cv::imdecode of the
// same samples, in the same run. Samples are the simulated camera's picture
// encoded as the camera would send it.
//   bench_capture [--frames N] [--shot file.png]
#include "view/FramePane.h"
#include "capture/FrameImage.h"
#include "capture/SimCamera.h"
#include "capture/UsbCamera.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <vector>
#include <memory>

namespace {

struct BenchHost : CaptureHost {
    int recording = 0;
    bool IsFreezeRequested() override { return false; }
    void ClearFreezeRequest() override {}
    void StoreFrozenFrame(const cv::Mat&) override {}
    bool IsRecording() override { return recording; }
    bool IsRulerShown() override { return false; }
    bool IsSnapRequested() override { return false; }
    bool IsLive() override { return true; }
    bool IsComparePenActive() override { return false; }
    void ProcessFrame(cv::Mat* f) override { sink += f ? f->data[0] : 1; }
    void TakeSnapshot(cv::Mat*, int, int) override {}
    void OnShutterButton() override {}
    void OnCameraDeviceChange(bool, const CameraEntry&) override {}
    void OnCaptureError(int, const QString&) override {}
    unsigned sink = 0;
};

template <class F>
double PerFrameMs(const std::vector<std::vector<uchar>>& samples, int frames, F&& f)
{
    for (int i = 0; i < 5; ++i)   // warm up
        f(samples[i % samples.size()]);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        f(samples[i % samples.size()]);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 200;
    const char* shot = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = argv[++i];
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("%-10s %-34s %9s %9s\n", "size", "path", "ms/frame", "x imdecode");
    for (auto [w, h] : {std::pair{1280, 720}, {640, 480}}) {
        std::vector<std::vector<uchar>> samples;
        cv::Mat pic(h, w, CV_8UC3);
        for (int i = 0; i < 30; ++i) {
            SimCamera::RenderPicture(pic, i / 30.0);
            std::vector<uchar> jpg;
            cv::imencode(".jpg", pic, jpg, {cv::IMWRITE_JPEG_QUALITY, 85});
            samples.push_back(std::move(jpg));
        }
        if (shot && w == 1280)
            cv::imwrite(shot, pic);

        const double bare = PerFrameMs(samples, frames, [](const std::vector<uchar>& s) {
            cv::Mat m = cv::imdecode(s, cv::IMREAD_COLOR);
            (void)m;
        });
        BenchHost host;
        const CaptureSize size{w, h};
        auto cam = CreateCamera(&host, nullptr, CameraEntry{SimCamera::DisplayName(), "bench"},
                                CUsbCamera::kNotifyMsg, &size);
        FramePane full, half;
        full.resize(w, h);
        full.show();
        half.resize(w / 2, h / 2);
        half.show();
        app.processEvents();

        auto run = [&](const char* what, FramePane* pane, bool visible, int recording) {
            cam->AttachPreview(pane);
            cam->ShowPreview(visible);
            host.recording = recording;
            const double ms = PerFrameMs(samples, frames, [&](const std::vector<uchar>& s) {
                cam->m_callback.BufferCB(0, s.data(), long(s.size()));
            });
            std::printf("%4dx%-5d %-34s %9.3f %9.2f\n", w, h, what, ms, ms / bare);
        };
        std::printf("%4dx%-5d %-34s %9.3f %9.2f\n", w, h, "bare cv::imdecode", bare, 1.0);
        run("clock only (preview hidden)", nullptr, false, 0);
        run("frame path: decode + ProcessFrame", nullptr, false, 1);
        run("preview, full decode + post", &full, true, 0);
        run("preview, reduced decode + post", &half, true, 0);
        // the pane's own painting, on the UI thread (not on the sample path)
        cam->AttachPreview(nullptr);
        for (FramePane* pane : {&full, &half}) {
            cv::Mat decoded = DecodeSample(samples[0].data(), samples[0].size(), pane == &half ? 2 : 1);
            const double ms = PerFrameMs(samples, frames, [&](const std::vector<uchar>&) {
                pane->Post(decoded);
                pane->repaint();
            });
            std::printf("%4dx%-5d %-34s %9.3f %9.2f\n", w, h, pane == &half ? "UI: post + paint, half pane" : "UI: post + paint, full pane",
                        ms, ms / bare);
        }
        cam.reset();
        if (host.sink == 12345)
            std::puts("");
    }
    return 0;
}
