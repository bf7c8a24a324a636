// Built-in pictures are decoded by the decoder their type names, without
// probing: a picture stored in another format than its folder says would
// come out empty.
#include "app/Resources.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPainter>
#include <QPixmap>
#include <functional>
#include <string>
#include <utility>

TEST(Resources, EveryBuiltInPictureDecodesAsItsTypeSays)
{
    const struct {
        const char* type;
        const char* folder;
    } types[] = {{"PNG", "png"}, {"BITMAP", "bitmap"}, {"ICON", "icon"}, {"CURSOR", "cursor"}, {"GIF", "gif"}};
    int pictures = 0;
    for (const auto& t : types) {
        const QStringList files = QDir(QStringLiteral(":/res/") + t.folder).entryList(QDir::Files);
        for (const QString& file : files) {
            if (file.contains(QLatin1Char('@')))
                continue;   // the 2x pictures: below
            bool ok = false;
            const int id = file.section('.', 0, 0).toInt(&ok);
            ASSERT_TRUE(ok) << t.folder << "/" << file.toStdString();
            EXPECT_FALSE(res::LoadImage(id, t.type).isNull()) << t.type << " " << id;
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 30);
}

// Every button and bitmap has its 2x picture, chosen above scale 1: twice the
// pixels at device pixel ratio 2, so it lays out at the 1x size. A missing or
// wrongly sized one would lay a window out differently at scale 2.
TEST(Resources, TwiceThePixelsAboveScaleOneAtTheSameLayoutSize)
{
    int pairs = 0;
    for (const auto& [type, folder] : {std::pair{"PNG", "png"}, std::pair{"BITMAP", "bitmap"}}) {
        for (const QString& file : QDir(QStringLiteral(":/res/") + folder).entryList(QDir::Files)) {
            if (file.contains(QLatin1Char('@')))
                continue;
            const int id = file.section('.', 0, 0).toInt();
            const QImage one = res::LoadImage(id, type, 1.0);
            ASSERT_FALSE(one.isNull()) << type << " " << id;
            EXPECT_EQ(one.devicePixelRatio(), 1.0) << id;
            for (qreal scale : {1.5, 2.0}) {
                const QImage two = res::LoadImage(id, type, scale);
                ASSERT_FALSE(two.isNull()) << type << " " << id;
                EXPECT_EQ(two.devicePixelRatio(), 2.0) << type << " " << id << " at " << scale;
                EXPECT_EQ(two.size(), one.size() * 2) << type << " " << id;
                EXPECT_EQ(two.deviceIndependentSize().toSize(), one.size()) << type << " " << id;
            }
            ++pairs;
        }
    }
    EXPECT_GT(pairs, 30);
}

TEST(Resources, StretchedKeepsTheScreensPixels)
{
    const QImage src = res::LoadImage(169, "BITMAP", 2.0);
    ASSERT_FALSE(src.isNull());
    const QPixmap out = res::Stretched(src, QSize(301, 201), 1.5);
    EXPECT_EQ(out.devicePixelRatio(), 1.5);
    EXPECT_EQ(out.size(), QSize(452, 302));   // what a paint cache compares against size() * dpr
    EXPECT_TRUE(res::Stretched(QImage(), QSize(10, 10), 2).isNull());
}

// A stretched frame (a thin border round a plain inside) keeps only its
// edges and the inside's colour; drawn, it must give the pixels the whole
// stretched picture gives, at a whole ratio and at one where it keeps the
// whole, and so must a picture without a plain inside or too small to cut.
TEST(Resources, AStretchedPictureDrawsTheWholesPixelsWhateverItKeeps)
{
    const struct {
        int id;
        QSize size;
        qreal dpr;
        bool edgesOnly;
    } cases[] = {{231, {1267, 718}, 1.0, true}, {231, {1267, 718}, 2.0, true}, {231, {1267, 718}, 1.5, false},
                 {129, {1920, 1040}, 1.0, false}, {147, {1920, 1040}, 1.0, false}, {231, {40, 30}, 1.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " at " << c.size.width() << "x" << c.size.height() << " x"
                                        << c.dpr);
        const QPixmap whole = res::Stretched(QPixmap::fromImage(res::LoadImage(c.id, "BITMAP")), c.size, c.dpr);
        ASSERT_FALSE(whole.isNull());
        const auto render = [&](const std::function<void(QPainter&)>& draw) {
            QImage img((c.size + QSize(10, 6)) * c.dpr, QImage::Format_RGB32);
            img.setDevicePixelRatio(c.dpr);
            img.fill(Qt::red);
            QPainter p(&img);
            draw(p);
            return img;
        };
        const QImage expected = render([&](QPainter& p) { p.drawPixmap(QPoint(5, 3), whole); });
        res::StretchedPicture picture(c.id, "BITMAP");
        const QImage drawn = render([&](QPainter& p) { EXPECT_TRUE(picture.Draw(p, QPoint(5, 3), c.size, c.dpr)); });
        EXPECT_TRUE(drawn == expected);
        const qint64 wholeBytes = qint64(whole.width()) * whole.height() * 4;
        if (c.edgesOnly)
            EXPECT_LT(picture.HeldBytes(), wholeBytes / 8);
        else
            EXPECT_EQ(picture.HeldBytes(), wholeBytes);
    }
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    res::StretchedPicture missing(9999, "BITMAP");
    EXPECT_FALSE(missing.Draw(p, QPoint(0, 0), QSize(10, 10), 1.0));
}

// The start page's background is kept as its decoded pixels for the next
// start. Whatever the kept file holds, the picture is the one LoadImage
// decodes: a damaged, cut or foreign file is decoded anew and written again.
TEST(Resources, AKeptPictureIsAlwaysTheDecodedOne)
{
    const auto same = [](const QImage& a, const QImage& b) {
        return a.size() == b.size() && a.devicePixelRatio() == b.devicePixelRatio()
               && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
    };
    using Damage = void (*)(QByteArray&);
    const struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"intact", [](QByteArray&) {}},
        {"a pixel changed", [](QByteArray& b) { b[b.size() - 7] = char(b[b.size() - 7] ^ 0x5a); }},
        {"cut short", [](QByteArray& b) { b.chop(100); }},
        {"only a header", [](QByteArray& b) { b.truncate(40); }},
        {"kept for other bytes", [](QByteArray& b) { b[13] = char(b[13] ^ 1); }},
        {"empty", [](QByteArray& b) { b.clear(); }},
    };
    for (qreal scale : {1.0, 2.0}) {
        const QImage decoded = res::LoadImage(169, "BITMAP", scale);
        ASSERT_FALSE(decoded.isNull());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            QTemporaryDir dir;
            const QString folder = dir.filePath("Cache");
            EXPECT_TRUE(same(res::LoadImageKept(169, "BITMAP", scale, folder), decoded));
            const QStringList kept = QDir(folder).entryList(QDir::Files);
            ASSERT_EQ(kept.size(), 1);
            const QString file = QDir(folder).filePath(kept.front());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QByteArray bytes = f.readAll();
            const QByteArray intact = bytes;
            f.close();
            c.damage(bytes);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            EXPECT_TRUE(same(res::LoadImageKept(169, "BITMAP", scale, folder), decoded));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), intact);   // written again
        }
    }
    // A pipe in the kept file's place is not waited on: decoded, and kept anew.
    {
        QTemporaryDir pipeDir;
        const QString folder = pipeDir.filePath("Cache");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString pipe = QDir(folder).filePath("bitmap-169.pixels");
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        EXPECT_TRUE(same(res::LoadImageKept(169, "BITMAP", 1.0, folder), res::LoadImage(169, "BITMAP", 1.0)));
        EXPECT_TRUE(QFileInfo(pipe).isFile());
    }
    // No folder to keep it in: decoded all the same.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("Cache"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));   // a file where the folder would be
    blocker.close();
    EXPECT_TRUE(same(res::LoadImageKept(169, "BITMAP", 1.0, dir.filePath("Cache")), res::LoadImage(169, "BITMAP", 1.0)));
}
