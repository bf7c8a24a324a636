// resgen: draws the program's pictures, the searching animation and the
// shutter sound into res/images/<type>/<id>.<ext>.
#include "Gif.h"
#include "Paint.h"
#include "Pictures.h"
#include "Wave.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

namespace {

// Makes the missing folders first, since opening a file does not create them. A short write counts
// as failure, just like a file that cannot be opened.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QString PicPath(const QString& root, const Picture& pic, int scale = 1)
{
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    return QStringLiteral("%1/%2/%3%4.png").arg(root, pic.folder).arg(pic.id).arg(suffix);
}

// Buttons and bitmaps come at 2x too, for screens of device pixel ratio
// above 1; the icon is large already and the cursor stays as it is.
QVector<int> ScalesOf(const Picture& pic)
{
    if (pic.folder == QLatin1String("png") || pic.folder == QLatin1String("bitmap"))
        return {1, 2};
    return {1};
}

QString GifPath(const QString& root) { return QStringLiteral("%1/gif/%2.gif").arg(root).arg(kGifId); }
QString WavePath(const QString& root) { return QStringLiteral("%1/wave/%2.wav").arg(root).arg(kWaveId); }

// Turns each drawn frame into palette indices. The frames are white on black, so red equals the
// intensity, and the palette is indexed by intensity: the red byte can serve as the index
// unchanged.
QByteArray BuildGif()
{
    QVector<GifFrame> frames;
    for (int i = 0; i < kGifFrames; ++i) {
        const QImage img = DrawGifFrame(i);
        GifFrame f;
        f.delayCs = kGifDelayCs;
        // One byte per pixel, row after row without padding: 400 x 300 gives 120000, and pixel (x,
        // y) sits at y * 400 + x.
        f.indices.resize(kGifW * kGifH);
        for (int y = 0; y < kGifH; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < kGifW; ++x)
                f.indices[y * kGifW + x] = (unsigned char)qRed(line[x]);
        }
        frames.append(f);
    }
    return EncodeGif(kGifW, kGifH, GifPalette(), frames);
}

// Goes on after a failure so that one run reports every bad picture; the count only decides the
// exit code.
int Generate(const QString& root)
{
    int failures = 0;
    for (const Picture& pic : AllPictures())
        for (int scale : ScalesOf(pic)) {
            // The scale is a setting outside the picture, so it goes back to 1 straight after
            // drawing. That way neither the early continue below nor the GIF frames drawn later
            // can inherit a 2.
            SetDrawScale(scale);
            const QImage img = pic.draw();
            SetDrawScale(1);
            const QSize want(pic.width * scale, pic.height * scale);
            // Compares with the table's size times the scale: a 40 x 20 entry must come out as 80
            // x 40 at scale 2. A wrong size is reported and not written.
            if (img.size() != want) {
                std::fprintf(stderr, "%s %d@%dx: drawn %dx%d, expected %dx%d\n", qPrintable(pic.folder), pic.id,
                             scale, img.width(), img.height(), want.width(), want.height());
                ++failures;
                continue;
            }
            // opaque pictures are written without alpha, like the old 24-bit bitmaps
            const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
            bool opaque = true;
            // The conversion above fixes the pixel layout, so the rows can be read as QRgb. One
            // pixel below alpha 255 settles the matter; the inner break leaves the row and the
            // loop condition ends the rest.
            for (int y = 0; y < argb.height() && opaque; ++y) {
                const QRgb* l = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < argb.width(); ++x)
                    if (qAlpha(l[x]) != 255) { opaque = false; break; }
            }
            const QString path = PicPath(root, pic, scale);
            QDir().mkpath(QFileInfo(path).absolutePath());
            const QImage final = opaque ? argb.convertToFormat(QImage::Format_RGB888) : argb;
            // Quality 0 asks for the strongest PNG compression; the pixels are lossless either
            // way.
            if (!final.save(path, "PNG", 0)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
            }
        }
    if (!WriteFile(GifPath(root), BuildGif())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(GifPath(root)));
        ++failures;
    }
    if (!WriteFile(WavePath(root), EncodeWave(SynthShutter(kWaveRate), kWaveRate))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(WavePath(root)));
        ++failures;
    }
    return failures ? 1 : 0;
}

// Every file is there, decodes, and has its size; the GIF has its frames.
int Check(const QString& root)
{
    int failures = 0;
    for (const Picture& pic : AllPictures())
        for (int scale : ScalesOf(pic)) {
            const QString path = PicPath(root, pic, scale);
            // A missing or undecodable file gives a null image, which the message shows as 0x0.
            const QImage img(path);
            const QSize want(pic.width * scale, pic.height * scale);
            if (img.isNull() || img.size() != want) {
                std::fprintf(stderr, "%s: missing or %dx%d, expected %dx%d\n", qPrintable(path), img.width(),
                             img.height(), want.width(), want.height());
                ++failures;
            }
        }
    QImageReader gif(GifPath(root), "gif");
    int frames = 0;
    bool delays = true;
    QImage f;
    // Reading stops at the end or at the first frame that does not decode, so a cut-off file shows
    // up as too few frames. The flag delays also turns false for a frame of the wrong size.
    while (gif.read(&f)) {
        ++frames;
        if (f.size() != QSize(kGifW, kGifH))
            delays = false;
        // The GIF stores hundredths of a second while Qt reports milliseconds: 5 becomes 50.
        if (gif.nextImageDelay() != kGifDelayCs * 10)
            delays = false;
    }
    if (frames != kGifFrames || !delays) {
        std::fprintf(stderr, "%s: %d frames, expected %d of %dx%d, %d ms\n", qPrintable(GifPath(root)), frames,
                     kGifFrames, kGifW, kGifH, kGifDelayCs * 10);
        ++failures;
    }
    QFile w(WavePath(root));
    const QByteArray wav = w.open(QIODevice::ReadOnly) ? w.readAll() : QByteArray();
    // Looks at the tags and the length. The header EncodeWave writes is 44 bytes and each sample
    // takes 2, so the last test rejects 44100 samples or more, which is one second. An unreadable
    // file leaves wav empty and fails the first test.
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 8) != "WAVEfmt " ||
        (wav.size() - 44) / 2 >= kWaveRate) {
        std::fprintf(stderr, "%s: not a mono PCM wave under a second\n", qPrintable(WavePath(root)));
        ++failures;
    }
    if (!failures)
        std::printf("%d pictures, GIF and WAVE are in order\n", int(AllPictures().size()));
    return failures ? 1 : 0;
}

// All pictures on a grey checkerboard, labelled, for looking at them at once.
int Sheet(const QString& root, const QString& outPath)
{
    struct Cell { QImage img; QString label; };
    QVector<Cell> cells;
    for (const Picture& pic : AllPictures()) {
        QImage img(PicPath(root, pic));
        cells.append({img, QStringLiteral("%1 %2  %3x%4").arg(pic.folder).arg(pic.id).arg(pic.width).arg(pic.height)});
    }
    {
        QImageReader gif(GifPath(root), "gif");
        QVector<QImage> frames;
        QImage f;
        while (gif.read(&f))
            frames.append(f.convertToFormat(QImage::Format_RGB32));
        if (!frames.isEmpty()) {
            // Six columns and two rows hold the 12 frames; frame 7 lands in column 1, row 1, at
            // (134, 100).
            QImage strip(6 * 134, 2 * 100, QImage::Format_RGB32);
            QPainter p(&strip);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            for (int i = 0; i < frames.size(); ++i)
                p.drawImage(QRect((i % 6) * 134, (i / 6) * 100, 133, 99), frames[i]);
            cells.append({strip, QStringLiteral("gif %1  %2 frames (shown small)").arg(kGifId).arg(frames.size())});
        }
    }
    {
        QFile w(WavePath(root));
        if (w.open(QIODevice::ReadOnly)) {
            const QByteArray wav = w.readAll();
            const int n = (wav.size() - 44) / 2;
            QImage plot(600, 120, QImage::Format_RGB32);
            plot.fill(QColor(0x16, 0x0A, 0x28));
            QPainter p(&plot);
            p.setPen(QColor(0xC4, 0x4D, 0x7C));
            const qint16* s = reinterpret_cast<const qint16*>(wav.constData() + 44);
            // Each column shows the lowest and highest sample of its slice. Neighbouring slices
            // share their bound, so no sample is skipped or drawn twice. As lo and hi start at 0,
            // every column touches the middle line.
            for (int x = 0; x < 600; ++x) {
                int lo = 0, hi = 0;
                for (int i = x * n / 600; i < (x + 1) * n / 600; ++i) {
                    lo = qMin(lo, int(s[i]));
                    hi = qMax(hi, int(s[i]));
                }
                // Full scale maps to 58 pixels either side of row 60, so -32768 reaches row 118 of
                // 120. Positive samples go up because y grows downwards.
                p.drawLine(x, 60 - hi * 58 / 32768, x, 60 - lo * 58 / 32768);
            }
            cells.append({plot, QStringLiteral("wave %1  %2 ms").arg(kWaveId).arg(n * 1000 / kWaveRate)});
        }
    }

    const int sheetW = 1900, pad = 16, labelH = 22, maxW = 620, maxH = 400;
    // lay out in rows
    struct Placed { QRect r; int idx; };
    // Placing comes before drawing because the height of the sheet is known only after the last
    // row is filled.
    QVector<Placed> placed;
    int x = pad, y = pad, rowH = 0;
    for (int i = 0; i < cells.size(); ++i) {
        // Large pictures shrink to fit 620 x 400 and small ones keep their size: the 804 x 200 GIF
        // strip becomes 620 x 154.
        QSize s = cells[i].img.size();
        if (s.width() > maxW || s.height() > maxH)
            s.scale(maxW, maxH, Qt::KeepAspectRatio);
        // Narrow pictures still take 170 pixels, which leaves room for the label.
        const int cw = qMax(s.width(), 170);
        // Starts a new row when the cell and its right margin would pass the sheet's edge. The row
        // just closed counts with its tallest picture plus the label height.
        if (x + cw + pad > sheetW) {
            x = pad;
            y += rowH + labelH + pad;
            rowH = 0;
        }
        placed.append({QRect(QPoint(x, y), s), i});
        x += cw + pad;
        rowH = qMax(rowH, s.height());
    }
    const int sheetH = y + rowH + labelH + pad;
    QImage sheet(sheetW, sheetH, QImage::Format_RGB32);
    QPainter p(&sheet);
    // Both coordinates are multiples of 12, so the sum divided by 12 is column plus row, and its
    // parity alternates the two greys.
    for (int yy = 0; yy < sheetH; yy += 12)
        for (int xx = 0; xx < sheetW; xx += 12)
            p.fillRect(xx, yy, 12, 12, ((xx + yy) / 12) % 2 ? QColor(0x9A, 0x9A, 0x9A) : QColor(0xB4, 0xB4, 0xB4));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    p.setFont(f);
    for (const Placed& pl : placed) {
        p.drawImage(pl.r, cells[pl.idx].img);
        p.fillRect(QRect(pl.r.left(), pl.r.bottom() + 3, qMax(pl.r.width(), 170), 17), QColor(0, 0, 0, 150));
        p.setPen(Qt::white);
        p.drawText(QPoint(pl.r.left() + 4, pl.r.bottom() + 16), cells[pl.idx].label);
    }
    // The painter must let go of the image before it is saved.
    p.end();
    return sheet.save(outPath, "PNG") ? 0 : 1;
}

// The desktop icons: hicolor/<N>x<N>/apps/<name>.png and scalable/apps/<name>.svg.
int Icons(const QString& root, const QString& name)
{
    int failures = 0;
    for (int size : {48, 128, 256}) {
        const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(root).arg(size).arg(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!AppIconAt(size).save(path, "PNG", 0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    const QString svg = QStringLiteral("%1/scalable/apps/%2.svg").arg(root, name);
    QDir().mkpath(QFileInfo(svg).absolutePath());
    QSvgGenerator gen;
    gen.setFileName(svg);
    // Size and view box match the 256 x 256 coordinates PaintAppIcon draws in, so no scaling is
    // needed.
    gen.setSize(QSize(256, 256));
    gen.setViewBox(QRect(0, 0, 256, 256));
    gen.setTitle(name);
    {
        // The generator writes the document when painting ends, so the painter has to be gone
        // before the file's size is looked at below.
        QPainter p;
        if (!p.begin(&gen)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(svg));
            return 1;
        }
        PaintAppIcon(p);
    }
    // Painting returns no result to test, so an absent or empty file is taken as the sign of a
    // failed write.
    if (QFileInfo(svg).size() <= 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg));
        ++failures;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform on construction. Offscreen
    // lets the tool run without a display; a platform already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A lone argument that starts with two dashes is not taken as a folder and falls through to
    // the usage text. That exit code is 2, while failed work gives 1.
    if (args.size() == 2 && !args[1].startsWith("--"))
        return Generate(args[1]);
    if (args.size() == 3 && args[1] == "--check")
        return Check(args[2]);
    if (args.size() == 4 && args[1] == "--icons")
        return Icons(args[2], args[3]);
    if (args.size() == 4 && args[1] == "--sheet")
        return Sheet(args[2], args[3]);
    std::fprintf(stderr, "usage: resgen <folder> | --check <folder> | --sheet <folder> <out.png> | --icons <hicolor folder> <name>\n");
    return 2;
}
