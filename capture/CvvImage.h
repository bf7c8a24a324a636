#pragma once
// Holder of one frame image and the one way every window draws a picture:
// a temporary CvvImage, CopyOf(frame, 1), DrawToHDC(painter, clientRect).
// The copy decouples the drawing from the caller's image.
#include "capture/FrameImage.h"

class QPainter;
class QRect;

class CvvImage {
public:
    CvvImage();
    virtual ~CvvImage();

    // (Re)allocate: bitsPerPixel 8, 24 or 32; sizes below 10000; origin 0
    // (top-down rows) or 1 (bottom-up rows). The buffer is kept when size and
    // bits per pixel are unchanged.
    virtual bool Create(int width, int height, int bitsPerPixel, int origin = 0);
    // desiredColor > 0 colour, 0 grey, < 0 as stored in the file.
    virtual bool Load(const char* fileName, int desiredColor = 1);
    virtual bool LoadRect(const char* fileName, int desiredColor, WinRect r);
    virtual bool LoadRect(const char* fileName, int desiredColor, cv::Rect r);
    virtual bool Save(const char* fileName);
    // Copy of the image (its region of interest when one is set); colour by
    // desiredColor as Load, < 0 keeps the channel count.
    virtual void CopyOf(const cv::Mat* img, int desiredColor = 1, int origin = 0);
    virtual void CopyOf(CvvImage& other, int desiredColor = 1);
    virtual void Destroy();
    // color = 0xAARRGGBB style packing: byte 0 is channel 0 (blue) ...
    virtual void Fill(int color);
    // 1:1 copy of a part of the image to (x, y).
    virtual void Show(QPainter* dc, int x, int y, int width, int height, int fromX = 0, int fromY = 0);
    // A top-level window titled windowName showing the image (a debugging aid).
    virtual void Show(const char* windowName);
    // The region of interest, stretched over destination (right/bottom
    // exclusive; either direction). Nothing for null arguments, an empty
    // holder or a depth other than 8 bits.
    virtual void DrawToHDC(QPainter* dc, const WinRect* destination);

    void CopyOf(const cv::Mat& img, int desiredColor = 1, int origin = 0) { CopyOf(&img, desiredColor, origin); }
    void DrawToHDC(QPainter* dc, const QRect& destination);

    // Null while the holder is empty.
    cv::Mat* GetImage() { return m_img.empty() ? nullptr : &m_img; }
    const cv::Mat* GetImage() const { return m_img.empty() ? nullptr : &m_img; }
    int Bpp() const;
    int Width() const { return m_img.cols; }
    int Height() const { return m_img.rows; }
    int Origin() const { return m_nOrigin; }

    // Region of interest of the held image, as the OpenCV image header kept
    // it: clipped to the image; an empty rectangle removes it.
    void SetImageROI(cv::Rect r);
    // The region of interest, or the whole image when none is set.
    cv::Rect GetImageROI() const;

protected:
    cv::Mat m_img;              // empty when the holder is
    int m_nOrigin = 0;
    cv::Rect m_roi;             // empty: none
};
