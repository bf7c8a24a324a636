/*
 * Turns a resource id and type into a built-in path, raw bytes, a decoded image or a stretched
 * pixmap. Path settles folder and extension, Load reads the bytes, and LoadImage chooses between
 * the 2x and 1x picture before DecodeImage decodes it. LoadImageKept puts a file of raw pixels in
 * front of LoadImage and uses it only when its header agrees with the built-in bytes and its pixel
 * checksum holds. StretchedPicture::Draw calls Make when the requested pixel size changes; Make
 * leaves either the whole picture or four edges and a fill colour.
 */
#include "Resources.h"
#include <QPainter>
#include "fileio/SafeFile.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QDir>
#include <QImageReader>
#include <QSaveFile>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

namespace res {

// The type is matched without regard to case, so 162 with "wav" gives ":/res/wave/162.wav". Every
// extension has three letters, which the callers that insert "@2x" four characters from the end
// depend on.
QString Path(int id, const char* type)
{
    const QByteArray t = QByteArray(type).toUpper();
    const char* folder = nullptr;
    const char* ext = nullptr;
    if (t == "PNG") { folder = "png"; ext = "png"; }
    else if (t == "BITMAP" || t == "BMP") { folder = "bitmap"; ext = "png"; }
    else if (t == "GIF") { folder = "gif"; ext = "gif"; }
    else if (t == "WAVE" || t == "WAV") { folder = "wave"; ext = "wav"; }
    else if (t == "ICON") { folder = "icon"; ext = "png"; }
    else if (t == "CURSOR") { folder = "cursor"; ext = "png"; }
    else return QString();
    return QStringLiteral(":/res/%1/%2.%3").arg(QLatin1String(folder)).arg(id).arg(QLatin1String(ext));
}

QByteArray Load(int id, const char* type)
{
    const QString p = Path(id, type);
    if (p.isEmpty())
        return {};
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Null, as for "WAVE", makes DecodeImage detect the format from the bytes instead.
const char* ImageFormat(const char* type)
{
    const QByteArray t = QByteArray(type).toUpper();
    if (t == "GIF")
        return "gif";
    if (t == "PNG" || t == "BITMAP" || t == "BMP" || t == "ICON" || t == "CURSOR")
        return "png";
    return nullptr;
}

QImage DecodeImage(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    // With a format named, only its own decoder is asked: probing would load
    // every image plugin (and their libraries) to ask each one.
    reader.setAutoDetectImageFormat(!format);
    return reader.read();
}

qreal PictureScale()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
}

QImage LoadImage(int id, const char* type) { return LoadImage(id, type, PictureScale()); }

// Tries the 2x picture first; when it is absent or does not decode, the 1x picture is loaded, so a
// type without 2x files still works at any scale.
QImage LoadImage(int id, const char* type, qreal scale)
{
    const char* format = ImageFormat(type);
    if (scale > 1.0 && format && QByteArray(format) == "png") {
        QString p = Path(id, type);
        p.insert(p.size() - 4, QStringLiteral("@2x"));
        QFile f(p);
        if (f.open(QIODevice::ReadOnly)) {
            QImage img = DecodeImage(f.readAll(), format);
            if (!img.isNull()) {
                // The ratio describes the picture, not the screen: at scale 1.25 it is still 2,
                // which keeps the device-independent size that of the 1x picture.
                img.setDevicePixelRatio(2.0);
                return img;
            }
        }
    }
    const QByteArray bytes = Load(id, type);
    return bytes.isEmpty() ? QImage() : DecodeImage(bytes, format);
}

QPixmap Stretched(const QImage& picture, QSize size, qreal dpr)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    // scaled() works in pixels: 100 x 50 at ratio 1.5 becomes 150 x 75, and the ratio set next
    // makes it draw as 100 x 50 again.
    QPixmap out = QPixmap::fromImage(picture.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    out.setDevicePixelRatio(dpr);
    return out;
}

QPixmap Stretched(const QPixmap& picture, QSize size, qreal dpr)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QPixmap out = picture.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(dpr);
    return out;
}

bool StretchedPicture::Draw(QPainter& p, QPoint at, QSize size, qreal dpr)
{
    if (size * dpr != m_pixels)
        Make(size, dpr);
    if (!m_whole.isNull()) {
        p.drawPixmap(at, m_whole);
        return true;
    }
    // Make leaves both forms null for a missing picture or an empty size.
    if (m_edges[0].isNull())
        return false;
    const int w = size.width(), h = size.height(), m = m_margin;
    // Top and bottom span the full width, corners included; the sides fill the height between. For
    // 300 x 200 with a margin of 12, the bottom starts at y 188, the right edge at x 288, and the
    // fill is 276 x 176.
    p.drawPixmap(at, m_edges[0]);
    p.drawPixmap(at + QPoint(0, h - m), m_edges[1]);
    p.drawPixmap(at + QPoint(0, m), m_edges[2]);
    p.drawPixmap(at + QPoint(w - m, m), m_edges[3]);
    p.fillRect(QRect(at + QPoint(m, m), QSize(w - 2 * m, h - 2 * m)), m_inside);
    return true;
}

qint64 StretchedPicture::HeldBytes() const
{
    qint64 bytes = 0;
    for (const QPixmap* px : {&m_whole, &m_edges[0], &m_edges[1], &m_edges[2], &m_edges[3]})
        bytes += qint64(px->width()) * px->height() * px->depth() / 8;
    return bytes;
}

void StretchedPicture::Make(QSize size, qreal dpr)
{
    // Recorded before loading, so a missing picture is not looked up again at every paint of the
    // same size.
    m_pixels = size * dpr;
    // Edges of the previous size would otherwise still be drawn if the new picture came out null.
    for (QPixmap& e : m_edges)
        e = QPixmap();
    m_whole = Stretched(QPixmap::fromImage(LoadImage(m_id, m_type)), size, dpr);
    // Edges 24 pixels wide, a whole number of device-independent pixels at a
    // whole ratio, so that they fall on the same pixels the whole would.
    constexpr int kEdge = 24;
    const int ratio = int(dpr);
    // Ratio 1.5 fails because it is not whole, 5 because 24 does not divide by it. The order
    // matters: 0.5 truncates to 0 and is turned away before the remainder is taken.
    if (m_whole.isNull() || ratio != dpr || kEdge % ratio || m_whole.width() <= 4 * kEdge ||
        m_whole.height() <= 4 * kEdge)
        return;
    const QImage img = m_whole.toImage();
    const QRgb inside = img.pixel(kEdge, kEdge);
    // The scan below reads rows as 32-bit QRgb values; at alpha 255 a premultiplied pixel equals a
    // plain one, so they compare directly with pixel().
    if (img.depth() != 32 || qAlpha(inside) != 255)
        return;   // an inside drawn over what is below: a fill would not blend alike
    const int W = img.width(), H = img.height();
    for (int y = kEdge; y < H - kEdge; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = kEdge; x < W - kEdge; ++x)
            if (row[x] != inside)
                return;
    }
    // Same order as Draw uses: top, bottom, left, right. For 600 x 400 pixels the sides are 24 x
    // 352.
    const QRect rects[4] = {{0, 0, W, kEdge}, {0, H - kEdge, W, kEdge}, {0, kEdge, kEdge, H - 2 * kEdge},
                            {W - kEdge, kEdge, kEdge, H - 2 * kEdge}};
    for (int i = 0; i < 4; ++i) {
        m_edges[i] = m_whole.copy(rects[i]);
        m_edges[i].setDevicePixelRatio(dpr);
    }
    m_inside = QColor::fromRgb(inside);
    m_margin = kEdge / ratio;
    // A null whole picture is what sends Draw to the edges. At 600 x 400 and 32 bits this holds
    // 182,784 bytes instead of 960,000.
    m_whole = QPixmap();
}

namespace {
// Written and read back as raw memory, so the field order and types are the file's format; a
// change here needs a new kKeptMagic, or older files would be misread.
struct KeptHeader {
    char magic[8];
    quint32 qtVersion;
    quint32 sizeOne, crcOne, sizeTwo, crcTwo;   // the bytes decoded from
    quint32 twice;                              // scale above 1
    qint32 width, height, format, bytesPerLine;
    double dpr;
    quint32 crcPixels;
};
constexpr char kKeptMagic[8] = {'Q', 'V', 'P', 'I', 'X', 'E', 'L', '1'};

// Empty data gives 0, so without 2x bytes both sizeTwo and crcTwo are 0.
quint32 Crc(const void* data, qint64 size)
{
    return quint32(crc32(crc32(0L, nullptr, 0), static_cast<const Bytef*>(data), uInt(size)));
}

QByteArray TwiceBytes(int id, const char* type)
{
    QString p = Path(id, type);
    if (p.isEmpty())
        return {};
    p.insert(p.size() - 4, QStringLiteral("@2x"));
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// The built-in bytes are read and checksummed on every call; a matching file saves only the
// decode.
QImage LoadImageKept(int id, const char* type, qreal scale, const QString& folder)
{
    const QByteArray one = Load(id, type);
    const QByteArray two = scale > 1.0 ? TwiceBytes(id, type) : QByteArray();
    if (one.isEmpty() || folder.isEmpty())
        return LoadImage(id, type, scale);
    KeptHeader want{};
    std::memcpy(want.magic, kKeptMagic, sizeof want.magic);
    want.qtVersion = QT_VERSION;
    want.sizeOne = quint32(one.size());
    want.crcOne = Crc(one.constData(), one.size());
    want.sizeTwo = quint32(two.size());
    want.crcTwo = Crc(two.constData(), two.size());
    want.twice = scale > 1.0;
    const QString file = QStringLiteral("%1/%2-%3%4.pixels")
                             .arg(folder, QString::fromLatin1(type).toLower())
                             .arg(id)
                             .arg(want.twice ? QStringLiteral("@2x") : QString());
    // Only a bounded regular file, and nothing allocated for pixels the file
    // does not hold: the folder is on disk, anything may be in its place.
    QFile in;
    const int fd = fileio::OpenRegularFile(QFile::encodeName(file).toStdString(), 64u << 20, nullptr, nullptr);
    // Once opened, the QFile closes the descriptor; if open fails, it still belongs to this
    // function.
    if (fd >= 0 && !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    KeptHeader got{};
    // The size is computed in 64 bits, so a large stride times height cannot wrap to match a short
    // file, and the format is range-checked before it is cast to the enum.
    if (in.isOpen() && in.read(reinterpret_cast<char*>(&got), sizeof got) == sizeof got
        && std::memcmp(got.magic, want.magic, sizeof got.magic) == 0 && got.qtVersion == want.qtVersion
        && got.sizeOne == want.sizeOne && got.crcOne == want.crcOne && got.sizeTwo == want.sizeTwo
        && got.crcTwo == want.crcTwo && got.twice == want.twice && got.width > 0 && got.height > 0
        && got.bytesPerLine > 0 && in.size() == qint64(sizeof got) + qint64(got.bytesPerLine) * got.height
        && got.format > QImage::Format_Invalid && got.format < QImage::NImageFormats) {
        QImage img(got.width, got.height, QImage::Format(got.format));
        const qint64 bytes = img.sizeInBytes();
        // QImage chooses its own stride, so it must equal the stored one before the pixels are
        // read in as one block.
        if (!img.isNull() && img.bytesPerLine() == got.bytesPerLine
            && in.size() == qint64(sizeof got) + bytes
            && in.read(reinterpret_cast<char*>(img.bits()), bytes) == bytes
            && Crc(img.constBits(), bytes) == got.crcPixels) {
            img.setDevicePixelRatio(got.dpr);
            return img;
        }
    }
    in.close();
    const QImage img = LoadImage(id, type, scale);
    // A null picture is never written, and a folder that cannot be made costs only the keeping.
    if (img.isNull() || !QDir().mkpath(folder))
        return img;
    KeptHeader head = want;
    head.width = img.width();
    head.height = img.height();
    head.format = int(img.format());
    head.bytesPerLine = int(img.bytesPerLine());
    head.dpr = img.devicePixelRatio();
    head.crcPixels = Crc(img.constBits(), img.sizeInBytes());
    QSaveFile out(file);   // whole or not at all, also with two starts at once
    if (out.open(QIODevice::WriteOnly)) {
        out.write(reinterpret_cast<const char*>(&head), sizeof head);
        out.write(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
        // Replaces the old file only if every write succeeded. The result is not needed: the
        // picture is already in hand, and a later call decodes again.
        out.commit();
    }
    return img;
}

// Asks for the 1x file only.
bool Exists(int id, const char* type)
{
    const QString p = Path(id, type);
    return !p.isEmpty() && QFile::exists(p);
}

}
