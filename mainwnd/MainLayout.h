#pragma once
// The main window's layout as a pure function of the screen metrics and the
// camera's frame size, so every figure can be checked without a screen.
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;

struct ScreenMetrics {
    int cxScreen = 0;      // SM_CXSCREEN: primary screen width
    int cyScreen = 0;      // SM_CYSCREEN: primary screen height
    int cyFullScreen = 0;  // SM_CYFULLSCREEN: available height - caption (23)
    int taskbar = 0;       // T: screen height - available height
    QPoint origin;         // the available area's top left: a top or left panel pushes the window
};

// From a screen: the width and place of its available area (clear of the
// desktop's panels), its height and available height, the 96-dpi caption.
ScreenMetrics ReadScreenMetrics(const QScreen* screen);
ScreenMetrics MakeScreenMetrics(int width, int height, int availableHeight, QPoint origin = {});

inline constexpr int kCaptionHeight = 23;

struct MainLayout {
    QRect window;          // the dialog, at the available area's top left
    QRect video;           // 1011
    QRect frameTime;       // m_pFrameTimeDlg, 250 x 30 over the video's corner
    QRect resolution;      // 1026
    QRect noDevice;        // 1023 (keeps its size)
    QRect logo;            // 1036
    QRect animation;       // 1013 (always 400 x 300)
    QRect titleBand;       // 1007
    QRect minimize;        // 1010
    QRect close;           // 1009
    QRect noDeviceText;    // 1096
    QRect retry;           // 1022
    QRect row[7];          // bottom row, k = 0..6 (see kRowButtons)
    QRect compareImage;    // 1005
    QRect compareVideo;    // 1006
    QRect handbook;        // 1110
    QRect magnification;   // 1027 (keeps its size)
    QRect status;          // 1106
    QRect back;            // 1012: left end of the second row, above File
};

// Control ids of the bottom row by position; 1001/1016 and 1002/1008 share.
inline constexpr int kRowButtons[7][2] = {
    {1017, 0}, {1001, 1016}, {1002, 1008}, {1003, 0}, {1015, 0}, {1004, 0}, {1014, 0}};

// noDeviceSize: 1023's current size (w1 x h1); animationSize: 1013's current
// client size before it is given 400 x 300 (w2 x h2); magnifierSize: 1027's
// (w3 x h3). A frame size with a zero height is taken as 1280 x 720.
MainLayout ComputeMainLayout(const ScreenMetrics& m, int frameWidth, int frameHeight,
                             QSize noDeviceSize, QSize animationSize, QSize magnifierSize);
