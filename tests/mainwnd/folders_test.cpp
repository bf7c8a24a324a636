// Customer folders below the media roots.
#include "mainwnd/MediaFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Folders, NamesAreMadeSafeForOnePathComponent)
{
    struct { QString in; QString out; } cases[] = {
        {QStringLiteral("张三"), QStringLiteral("张三")},
        {QStringLiteral("Anna Berg"), QStringLiteral("Anna Berg")},
        {QStringLiteral("../../etc"), QStringLiteral("____etc")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral("a/b\\c"), QStringLiteral("a_b_c")},
        {QStringLiteral("x\ny\tz\x01"), QStringLiteral("xyz")},
        {QString(), QStringLiteral("_")},
        {QStringLiteral("   "), QStringLiteral("_")},
        {QStringLiteral("...."), QStringLiteral("__")},
    };
    for (const auto& c : cases) {
        const QString s = SafePathName(c.in);
        EXPECT_EQ(s, c.out) << c.in.toStdString();
        EXPECT_FALSE(s.contains(u'/'));
        EXPECT_FALSE(s.contains(QStringLiteral("..")));
    }
}

TEST(Folders, HostileNamesStayInsideTheRoots)
{
    QTemporaryDir tmp;
    const QString img = tmp.path() + "/Guests-Image", vid = tmp.path() + "/Guests-Video";
    QDir().mkdir(img);
    QDir().mkdir(vid);
    for (const QString& name : {QStringLiteral("../outside"), QStringLiteral("/tmp"),
                                QStringLiteral("a/../../b"), QStringLiteral(".."),
                                QStringLiteral("..\\..\\x")}) {
        const CustomerFolders f = MakeCustomerFolders(img, vid, true, QString(), name);
        EXPECT_TRUE(EnsureFolder(f.image)) << name.toStdString();
        EXPECT_TRUE(EnsureFolder(f.video));
        const QString ci = QFileInfo(f.image).canonicalFilePath();
        const QString cv = QFileInfo(f.video).canonicalFilePath();
        EXPECT_EQ(QFileInfo(ci).dir().canonicalPath(), QFileInfo(img).canonicalFilePath()) << ci.toStdString();
        EXPECT_EQ(QFileInfo(cv).dir().canonicalPath(), QFileInfo(vid).canonicalFilePath());
    }
    // nothing was created next to the roots
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

TEST(Folders, GuestWithoutACustomerAndLastBitmap)
{
    QTemporaryDir tmp;
    const CustomerFolders g = MakeCustomerFolders(tmp.path() + "/I", tmp.path() + "/V", false,
                                                  QStringLiteral("0001"), QStringLiteral("ignored"));
    EXPECT_EQ(g.image, tmp.path() + "/I/Guest");
    EXPECT_EQ(g.video, tmp.path() + "/V/Guest");
    // a missing root: creation fails, quietly
    EXPECT_FALSE(EnsureFolder(g.image));
    EXPECT_EQ(FindLastBitmap(g.image), QString());

    const QString f = tmp.path() + "/pics";
    ASSERT_TRUE(EnsureFolder(f));
    EXPECT_EQ(FindLastBitmap(f), QString());
    for (const char* n : {"20240503142205.bmp", "20240504090000.BMP", "20240501000000.bmp",
                          "notes.txt", "20250101000000.bmp.txt"}) {
        QFile file(f + "/" + n);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkdir(f + "/zzz.bmp");   // a folder is not a picture
    EXPECT_EQ(FindLastBitmap(f), f + "/20240504090000.BMP");
}

}  // namespace
