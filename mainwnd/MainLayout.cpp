#include "mainwnd/MainLayout.h"

#include <QScreen>

ScreenMetrics MakeScreenMetrics(int width, int height, int availableHeight, QPoint origin)
{
    ScreenMetrics m;
    m.origin = origin;
    m.cxScreen = width;
    m.cyScreen = height;
    m.taskbar = height - availableHeight;
    m.cyFullScreen = availableHeight - kCaptionHeight;
    return m;
}

ScreenMetrics ReadScreenMetrics(const QScreen* screen)
{
    if (!screen)
        return MakeScreenMetrics(1920, 1080, 1080);
    const QRect all = screen->geometry();
    const QRect avail = screen->availableGeometry();
    // The available width too: a dock at the side would cover the window's edge.
    return MakeScreenMetrics(avail.width(), all.height(), avail.height(), avail.topLeft());
}

MainLayout ComputeMainLayout(const ScreenMetrics& m, int frameWidth, int frameHeight,
                             QSize noDeviceSize, QSize animationSize, QSize magnifierSize)
{
    if (frameWidth <= 0 || frameHeight <= 0) {
        frameWidth = 1280;
        frameHeight = 720;
    }
    const int W = m.cxScreen;
    const int H = m.cyScreen;
    const int F = m.cyFullScreen;
    const int T = m.taskbar;
    MainLayout L;
    L.window = QRect(m.origin, QSize(W, H - T));

    const int hv = (2 * F) / 3;
    const int wv = int(double(frameWidth) / double(frameHeight) * hv);
    const int left = (W - wv) / 2;
    const int right = (wv + W) / 2;
    const int top = F / 12;
    const int bottom = (3 * F) / 4;
    const int vw = right - left;
    const int vh = bottom - top;
    L.video = QRect(left, top, vw, vh);
    L.frameTime = QRect(left, top, 250, 30);
    L.resolution = QRect(right + 10, top - 6, 112, 26);

    const int w1 = noDeviceSize.width(), h1 = noDeviceSize.height();
    L.noDevice = QRect(left + (vw - w1) / 2, top + (vh - h1) / 2, w1, h1);
    L.logo = QRect(2, 2, 145, 38);
    const int w2 = animationSize.width(), h2 = animationSize.height();
    L.animation = QRect(left + (vw - w2) / 2, top + (vh - h2) / 2, 400, 300);
    L.titleBand = QRect(0, 0, W - 76, 42);
    L.minimize = QRect(W - 76, 0, 38, 38);
    L.close = QRect(W - 38, 0, 38, 38);

    const int noDevBottom = L.noDevice.y() + h1;   // bottom edge (exclusive)
    L.noDeviceText = QRect(left, noDevBottom, vw, 20);
    L.retry = QRect(L.noDevice.x() + w1 - 98, noDevBottom + 30, 98, 36);

    const int G = W / 10;
    const int g = int(G * 0.3);
    const int u = (F - bottom) / 6;
    const int y0 = int(F - 2.5 * u);
    const int y1 = int(F - 2.5 * u + 64);
    for (int k = 0; k < 7; ++k)
        L.row[k] = QRect((k + 2) * g + k * G, y0, G, y1 - y0);

    const int y2 = F - 5 * u;
    const int ci0 = int(1.5 * G + 3 * g), ci1 = int(2.5 * G + 4 * g);
    const int cv0 = int(4.5 * G + 6 * g), cv1 = int(5.5 * G + 7 * g);
    L.compareImage = QRect(ci0, y2, ci1 - ci0, 48);
    L.compareVideo = QRect(cv0, y2, cv1 - cv0, 48);
    L.handbook = QRect(ci1, y2, cv0 - ci1, 48);
    L.back = QRect(2 * g, y2, G, 48);

    const int w3 = magnifierSize.width(), h3 = magnifierSize.height();
    L.magnification = QRect(right - w3, bottom - h3, w3, h3);
    L.status = QRect(4 * g + 2 * G, (H - T) - 50, 3 * G + 2 * g, 30);
    return L;
}
