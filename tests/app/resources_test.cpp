// Built-in pictures are decoded by the decoder their type names, without
// probing: a picture stored in another format than its folder says would
// come out empty.
#include "app/Resources.h"
#include <gtest/gtest.h>
#include <QDir>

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
            bool ok = false;
            const int id = file.section('.', 0, 0).toInt(&ok);
            ASSERT_TRUE(ok) << t.folder << "/" << file.toStdString();
            EXPECT_FALSE(res::LoadImage(id, t.type).isNull()) << t.type << " " << id;
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 30);
}
