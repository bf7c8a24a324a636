#pragma once
// The test Wi-Fi camera as a process of its own (its CPU and memory are not
// the bench's), on loopback ports held for it, streaming a capillary picture
// like the camera's, not a flat test card, as 4:2:2 JPEG.
#include "capture/SimCamera.h"
#include "picture/PictureCodec.h"
#include "tools/common/HeldPorts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <opencv2/core.hpp>

class TestCamera {
public:
    TestCamera(int width, int height, int fps, const QStringList& extraArgs = {})
    {
        cv::Mat picture(height, width, CV_8UC3);
        SimCamera::RenderPicture(picture, 1.0);
        m_picture = m_dir.path() + "/capillaries.png";
        m_written = m_dir.isValid() && picture::Write(m_picture.toStdString(), picture);
        m_proc.setProgram(QCoreApplication::applicationDirPath() + "/testwificam");
        m_proc.setArguments(QStringList{"--probe-port", QString::number(m_ports.port[0]), "--button-port",
                                        QString::number(m_ports.port[1]), "--stream-port",
                                        QString::number(m_ports.port[2]), "--size",
                                        QStringLiteral("%1x%2").arg(width).arg(height), "--fps", QString::number(fps),
                                        "--picture", m_picture, "--sampling-422"} +
                            extraArgs);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~TestCamera() { Stop(); }
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    // Switched on (again, on the same ports); says on stderr, under the
    // bench's name, why not.
    bool Start(const char* bench)
    {
        if (!m_ports.ok) {
            std::fprintf(stderr, "%s: no free loopback ports\n", bench);
            return false;
        }
        if (!m_written) {
            std::fprintf(stderr, "%s: cannot write the test picture %s\n", bench, qPrintable(m_picture));
            return false;
        }
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) {
            std::fprintf(stderr, "%s: cannot start %s\n", bench, qPrintable(m_proc.program()));
            return false;
        }
        return true;
    }
    // Switched off: gone at once, as a camera that loses power.
    void Stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.kill();   // the child we started
        m_proc.waitForFinished(3000);
    }

    QString PicturePath() const { return m_picture; }
    int StreamPort() const { return m_ports.port[2]; }
    QString StreamUrl() const { return QStringLiteral("http://127.0.0.1:%1/?.mjpg").arg(StreamPort()); }
    // what a program folder's Device.ini says to reach it
    QString DeviceIni() const
    {
        return QStringLiteral("[wifi]\nHost=127.0.0.1\nProbePort=%1\nButtonPort=%2\nStreamPort=%3\n")
            .arg(m_ports.port[0])
            .arg(m_ports.port[1])
            .arg(m_ports.port[2]);
    }

private:
    QTemporaryDir m_dir;
    HeldPorts m_ports;
    QString m_picture;
    bool m_written = false;
    QProcess m_proc;
};
