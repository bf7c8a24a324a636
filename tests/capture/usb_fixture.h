#pragma once
// A capture host that records device events, errors and frames.
#include "capture/CaptureHost.h"
#include "common/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class EventHost : public CaptureHost {
public:
    struct Event {
        bool added;
        CameraEntry entry;
    };
    struct Error {
        int kind;
        QString detail;
    };

    bool IsFreezeRequested() override { return false; }
    void ClearFreezeRequest() override {}
    void StoreFrozenFrame(const cv::Mat&) override {}
    bool IsRecording() override { return recording.load() != 0; }
    bool IsRulerShown() override { return false; }
    bool IsSnapRequested() override { return false; }
    bool IsLive() override { return true; }
    bool IsComparePenActive() override { return false; }
    void ProcessFrame(cv::Mat* f) override
    {
        if (f)
            ++frames;
        else
            ++clocks;
    }
    void TakeSnapshot(cv::Mat*, int, int) override {}
    void OnShutterButton() override {}
    void OnCameraDeviceChange(bool added, const CameraEntry& e) override
    {
        CheckUi();
        std::lock_guard<std::mutex> l(m);
        events.push_back({added, e});
    }
    void OnCaptureError(int kind, const QString& detail) override
    {
        CheckUi();
        std::lock_guard<std::mutex> l(m);
        errors.push_back({kind, detail});
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> l(m);
        return events.size();
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    std::vector<Error> Errors()
    {
        std::lock_guard<std::mutex> l(m);
        return errors;
    }

    std::atomic<int> recording{0};
    std::atomic<int> frames{0}, clocks{0};
    std::atomic<int> offUiThread{0};

private:
    void CheckUi()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offUiThread;
    }
    std::mutex m;
    std::vector<Event> events;
    std::vector<Error> errors;
};
