// The shipped udev rule opens exactly the cameras the program accepts by
// default: their video nodes and their shutter button's input node.
#include "capture/DeviceConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

TEST(UdevRuleTest, EveryAcceptedIdHasItsVideoAndButtonLine)
{
    QFile f(QStringLiteral(QUORVEL_TEST_SOURCE) + "/packaging/70-quorvel-camera.rules");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression line(
        R"re(^SUBSYSTEM=="(video4linux|input)",( KERNEL=="event\*",)? ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re");
    QSet<QString> video, input;
    int lineNo = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        ++lineNo;
        const QString l = QString::fromUtf8(raw).trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        const auto m = line.match(l);
        ASSERT_TRUE(m.hasMatch()) << "line " << lineNo << ": " << l.toStdString();
        (m.captured(1) == "input" ? input : video).insert(m.captured(3));
        // only event nodes of the button, never the joystick or mouse nodes
        EXPECT_EQ(m.captured(1) == "input", !m.captured(2).isEmpty()) << "line " << lineNo;
    }
    const QSet<QString> accepted(kDefaultProductIds.begin(), kDefaultProductIds.end());
    EXPECT_EQ(video, accepted);
    EXPECT_EQ(input, accepted);
}
