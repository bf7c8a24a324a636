#pragma once
// The counterpart of CGdiPlusBitmap / CGdiPlusBitmapResource: a
// decoded picture, the second one loaded from one of the program's resources
// (res::Load). On this platform the decoded QImage owns its pixels, so the
// resource bytes need not be kept alive as the Windows memory block was.
#include <QImage>

class CGdiPlusBitmap {
public:
    CGdiPlusBitmap() = default;
    explicit CGdiPlusBitmap(const QImage& image) : m_image(image) {}
    virtual ~CGdiPlusBitmap() = default;

    bool IsEmpty() const { return m_image.isNull(); }
    const QImage& Image() const { return m_image; }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    virtual void Clear() { m_image = QImage(); }
    // Takes a picture drawn by the caller; false (and empty) for a null image.
    bool SetImage(const QImage& image)
    {
        Clear();
        m_image = image;
        return !m_image.isNull();
    }

protected:
    QImage m_image;   // empty until a load succeeds
};

class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    // Clear, then decode the resource with that id and type ("PNG",
    // "BITMAP" ...). A missing, empty or undecodable resource: false, and the
    // holder keeps no picture.
    bool LoadFromResource(int resourceId, const char* resourceType);
    // The same from bytes in memory (a stream over a copy of the resource),
    // in the given format ("png") or, without one, whatever the bytes are.
    bool LoadFromData(const QByteArray& bytes, const char* format = nullptr);
};
