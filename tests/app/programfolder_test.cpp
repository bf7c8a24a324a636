// Which folder keeps the register, pictures and clips, for every layout.
#include "app/ProgramFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One row of the decision table: the variables, layout and writability go in, and expected is the
// folder that must come out.
struct FolderCase {
    const char* name;
    const char* quorvelHome;
    AssetLayout layout;
    bool exeWritable;
    const char* xdgDataHome;
    const char* expected;
};

// The rows pin an order. A set quorvelHome wins; next comes the exe folder if it is writable and
// the layout is not Installed; then an absolute xdgDataHome plus /Quorvel; last,
// .local/share/Quorvel under the user's home. So Portable, read-only, with /x gives /x/Quorvel.
const FolderCase kCases[] = {
    {"HomeVariableWinsOverEverything", "/srv/q", AssetLayout::Installed, true, "/x", "/srv/q"},
    {"HomeVariableIsCleaned", "/srv/q/../r/", AssetLayout::Portable, true, "", "/srv/r"},
    {"PortableWritableKeepsTheExeFolder", "", AssetLayout::Portable, true, "/x", "/opt/q/bin"},
    {"PortableReadOnlyGoesToTheUserFolder", "", AssetLayout::Portable, false, "/x", "/x/Quorvel"},
    // installed: even root, whose /usr/bin is writable, keeps data per user
    {"InstalledWritableStillUsesTheUserFolder", "", AssetLayout::Installed, true, "/x", "/x/Quorvel"},
    {"InstalledWithoutXdgUsesLocalShare", "", AssetLayout::Installed, false, "", "/home/op/.local/share/Quorvel"},
    {"RelativeXdgIsIgnored", "", AssetLayout::Installed, false, "rel/dir", "/home/op/.local/share/Quorvel"},
    {"BareWritableKeepsTheExeFolder", "", AssetLayout::Bare, true, "", "/opt/q/bin"},
    {"BareReadOnlyGoesToTheUserFolder", "", AssetLayout::Bare, false, "", "/home/op/.local/share/Quorvel"},
};

class ProgramFolderCase : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderCase, Chooses)
{
    const FolderCase& k = GetParam();
    FolderChoice c;
    c.quorvelHome = k.quorvelHome;
    // The trailing slash goes in here, while the rows expect /opt/q/bin, so the choice has to drop
    // it.
    c.exeFolder = "/opt/q/bin/";
    c.xdgDataHome = k.xdgDataHome;
    c.userHome = "/home/op";
    c.layout = k.layout;
    c.exeWritable = k.exeWritable;
    EXPECT_EQ(ChooseProgramFolder(c).toStdString(), std::string(k.expected));
}

// The row's name ends the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, ProgramFolderCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssetLayoutTest, FoundFromWhereThePacksLie)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    ASSERT_TRUE(QDir().mkpath(r + "/portable/Language"));
    // usr/bin holds no packs itself; Installed is recognised by ../share/quorvel/Language relative
    // to it.
    ASSERT_TRUE(QDir().mkpath(r + "/usr/bin"));
    ASSERT_TRUE(QDir().mkpath(r + "/usr/share/quorvel/Language"));
    ASSERT_TRUE(QDir().mkpath(r + "/bare"));
    EXPECT_EQ(DetectAssetLayout(r + "/portable/"), AssetLayout::Portable);
    EXPECT_EQ(DetectAssetLayout(r + "/usr/bin/"), AssetLayout::Installed);
    EXPECT_EQ(DetectAssetLayout(r + "/bare/"), AssetLayout::Bare);
    // a file named Language is not a pack folder
    QFile f(r + "/bare/Language");
    // Opening for writing is what creates the file, in the folder just found to be Bare.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(DetectAssetLayout(r + "/bare/"), AssetLayout::Bare);
}

} // namespace
