// Customer folders named from the number and the whole name; folders of
// earlier versions adopted only when they belong to exactly one customer.
#include "examination/CustomerFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using exam::CustomerKey;

bool Touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(CustomerFolder, NamesFromNumberAndWholeName)
{
    // Two customers whose names share their first 19, 20 or all characters:
    // the old folders were one, the new ones never are.
    const struct {
        const char* shared;
        CustomerKey a, b;
        bool oldShared;
    } pairs[] = {
        {"19", {"0005", "María-José ÉléonoreX"}, {"0006", "María-José ÉléonoreY Pérez"}, true},
        {"20", {"0005", "María-José Éléonore Pérez Sanz"}, {"0006", "María-José Éléonore Pérez Ruiz"}, true},
        {"all", {"0007", "Ana López"}, {"0008", "Ana López"}, true},
        {"18", {"0009", "María-José Éléonor"}, {"0010", "María-José ÉléonorA"}, false},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.shared);
        EXPECT_NE(CustomerFolderName(p.a.number, p.a.name), CustomerFolderName(p.b.number, p.b.name));
        EXPECT_EQ(exam::LegacyFolderName(p.a.name) == exam::LegacyFolderName(p.b.name), p.oldShared);
    }
    const struct {
        QString number, name, folder;
    } names[] = {
        {"0005", "María-José Éléonore Pérez Sanz", "0005 María-José Éléonore Pérez Sanz"},
        {"0012", "../../etc/passwd", "0012 ____etc_passwd"},
        {"0013", "A:B*C?D\"E<F>G|H\\I", "0013 A_B_C_D_E_F_G_H_I"},
        {"0014", "  Tab\tand\nnewline ", "0014 Tabandnewline"},
        {"0015", QString(50, u'界'), "0015 " + QString(50, u'界')},
        {"", "No Number", "No Number"},
    };
    for (const auto& n : names)
        EXPECT_EQ(CustomerFolderName(n.number, n.name), n.folder) << n.name.toStdString();
    // 19 units, never half a character: the pair at 18-19 is left out whole.
    EXPECT_EQ(exam::LegacyFolderName(QString(18, u'a') + QString::fromUtf8("😀b")), QString(18, u'a'));
    const CustomerFolders guest = MakeCustomerFolders("/I", "/V", false, "0005", "Ann");
    EXPECT_EQ(guest.image, "/I/Guest");
    EXPECT_EQ(guest.video, "/V/Guest");
    const CustomerFolders ann = MakeCustomerFolders("/I", "/V", true, "0005", "Ann");
    EXPECT_EQ(ann.image, "/I/0005 Ann");
    EXPECT_EQ(ann.video, "/V/0005 Ann");
}

class FolderFiles : public ::testing::Test {
protected:
    QString I(const QString& leaf) const { return img + "/" + leaf; }
    QString V(const QString& leaf) const { return vid + "/" + leaf; }
    QTemporaryDir tmp;
    QString img = tmp.path() + "/Guests-Image", vid = tmp.path() + "/Guests-Video";
};

TEST_F(FolderFiles, OldFoldersAreAdoptedOnlyWhenOneCustomerMatches)
{
    const std::vector<CustomerKey> customers = {
        {"0001", "Anna Berg"},
        {"0002", "María-José Éléonore Pérez Sanz"},
        {"0003", "María-José Éléonore Pérez Ruiz"},
        {"0004", "Li"},
    };
    ASSERT_TRUE(Touch(I("Anna Berg/20240101000000.bmp"), "anna"));
    ASSERT_TRUE(Touch(V("Anna Berg/20240101-0000.avi"), "clip"));
    ASSERT_TRUE(Touch(I("María-José Éléonore/20240202000000.bmp"), "whose?"));
    ASSERT_TRUE(Touch(I("Li/same.bmp"), "old"));
    ASSERT_TRUE(Touch(I("Li/only-old.bmp"), "old only"));
    ASSERT_TRUE(Touch(I("0004 Li/same.bmp"), "new"));
    ASSERT_TRUE(Touch(I("Guest/g.bmp")));
    ASSERT_TRUE(Touch(I("Nobody/n.bmp")));

    const exam::FolderReport r = exam::AdoptLegacyFolders(img, vid, customers);

    EXPECT_EQ(Read(I("0001 Anna Berg/20240101000000.bmp")), "anna");
    EXPECT_EQ(Read(V("0001 Anna Berg/20240101-0000.avi")), "clip");
    EXPECT_FALSE(QFileInfo::exists(I("Anna Berg")));
    // Shared by two customers' old names: nobody's, left, and said.
    EXPECT_EQ(Read(I("María-José Éléonore/20240202000000.bmp")), "whose?");
    EXPECT_FALSE(QFileInfo::exists(I("0002 María-José Éléonore Pérez Sanz")));
    EXPECT_FALSE(QFileInfo::exists(I("0003 María-José Éléonore Pérez Ruiz")));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.leftAlone.filter("María-José Éléonore: ").size() == 1) << r.leftAlone.join('\n').toStdString();
    EXPECT_TRUE(r.leftAlone.join('\n').contains("0002 María-José Éléonore Pérez Sanz"));
    EXPECT_TRUE(r.leftAlone.join('\n').contains("0003 María-José Éléonore Pérez Ruiz"));
    // Merged into an existing folder: nothing replaced, the clash said.
    EXPECT_EQ(Read(I("0004 Li/same.bmp")), "new");
    EXPECT_EQ(Read(I("0004 Li/only-old.bmp")), "old only");
    EXPECT_EQ(Read(I("Li/same.bmp")), "old");
    EXPECT_EQ(r.leftAlone.filter("same.bmp").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(I("Guest/g.bmp")));
    EXPECT_TRUE(QFileInfo::exists(I("Nobody/n.bmp")));

    // Once is enough: a second pass moves nothing more.
    const exam::FolderReport again = exam::AdoptLegacyFolders(img, vid, customers);
    EXPECT_TRUE(again.moved.isEmpty()) << again.moved.join('\n').toStdString();
}

TEST_F(FolderFiles, RenameDeleteAndRemoveKeepFilesWithTheirCustomer)
{
    ASSERT_TRUE(Touch(I("0005 Ana Núñez/a.bmp"), "a"));
    ASSERT_TRUE(Touch(I("0005 Ana Núñez/a.json"), "{}"));
    ASSERT_TRUE(Touch(V("0005 Ana Núñez/a.avi"), "v"));
    exam::FolderReport r = exam::FollowRename(img, vid, "0005", "Ana Núñez", "Ana Núñez Ferrer");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(Read(I("0005 Ana Núñez Ferrer/a.bmp")), "a");
    EXPECT_EQ(Read(I("0005 Ana Núñez Ferrer/a.json")), "{}");
    EXPECT_EQ(Read(V("0005 Ana Núñez Ferrer/a.avi")), "v");
    EXPECT_FALSE(QFileInfo::exists(I("0005 Ana Núñez")));
    EXPECT_EQ(exam::CountMedia(MakeCustomerFolders(img, vid, true, "0005", "Ana Núñez Ferrer")).pictures, 1);

    // Kept on delete: set aside, so a later 0005 of the same name starts empty.
    r = exam::SetAsideFolders(img, vid, "0005", "Ana Núñez Ferrer", "2026-12-21");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(Read(I("0005 Ana Núñez Ferrer (deleted 2026-12-21)/a.bmp")), "a");
    EXPECT_EQ(Read(V("0005 Ana Núñez Ferrer (deleted 2026-12-21)/a.avi")), "v");
    ASSERT_TRUE(Touch(I("0005 Ana Núñez Ferrer/b.bmp"), "b"));
    r = exam::SetAsideFolders(img, vid, "0005", "Ana Núñez Ferrer", "2026-12-21");
    EXPECT_EQ(Read(I("0005 Ana Núñez Ferrer (deleted 2026-12-21, 2)/b.bmp")), "b");

    // Removed on request: only that customer's folders.
    ASSERT_TRUE(Touch(I("0006 Bo/c.bmp")));
    ASSERT_TRUE(Touch(I("0006 Bob/c.bmp")));
    r = exam::RemoveFolders(img, vid, "0006", "Bo");
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(QFileInfo::exists(I("0006 Bo")));
    EXPECT_TRUE(QFileInfo::exists(I("0006 Bob/c.bmp")));
}

}  // namespace
