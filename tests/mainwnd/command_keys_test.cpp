// The detection window's command keys (keyboard and foot pedal), with the
// simulated USB camera: each key presses its button only where the button
// could be pressed, and the tooltips and the handbook name the same keys.
#include "common/DeviceIni.h"
#include "mainwnd/CommandKeys.h"
#include "mainwnd/QuorvelDlg.h"
#include "mainwnd/main_controls.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "capture/UsbCamera.h"
#include "common/TestHome.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace {

class CommandKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteDeviceIni(home, true);
        theApp().CreateMediaRoots();
        theApp().CreateSharedFonts();
        theApp().m_strLanguageFile = TestHome::buildAssets() + "/Language/English.ini";
        dlg = std::make_unique<CQuorvelDlg>();
        dlg->SetScreenMetrics(MakeScreenMetrics(1920, 1080, 1040));
        dlg->OnInitDialog();
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        for (const cmdkeys::CommandKey& k : cmdkeys::kCommandKeys)
            QObject::connect(Ctl(*dlg, k.buttonId), &QAbstractButton::clicked, dlg.get(),
                             [this, id = k.buttonId] { ++presses[id]; });
    }
    void TearDown() override
    {
        dlg.reset();
        theApp().m_strLanguageFile.clear();
    }
    // Presses key and says which buttons it pressed.
    std::map<int, int> Press(Qt::Key key)
    {
        presses.clear();
        QTest::keyClick(dlg.get(), key);
        return presses;
    }
    TestHome home;
    std::unique_ptr<CQuorvelDlg> dlg;
    std::map<int, int> presses;
};

using Pressed = std::map<int, int>;

TEST_F(CommandKeysTest, EachKeyPressesItsButtonOnlyWhereTheButtonCouldBePressed)
{
    // Searching: the capture buttons are hidden, their keys do nothing.
    for (Qt::Key k : {Qt::Key_S, Qt::Key_F5, Qt::Key_R, Qt::Key_P, Qt::Key_M, Qt::Key_F})
        EXPECT_EQ(Press(k), Pressed{}) << k;

    dlg->OnFirstScan();
    ASSERT_NE(dlg->Feed().UsbCamera(), nullptr);
    FramePane* pane = dlg->VideoPane();
    const quint64 n = pane->PostCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->PostCount() > n + 2; }, 15000));

    struct Case {
        Qt::Key key;
        int button;   // 0: none
        bool fullScreenAfter;
    } live[] = {
        {Qt::Key_S, 1003, false},  {Qt::Key_F5, 1003, false},    // snapshot
        {Qt::Key_R, 1015, false},  {Qt::Key_F6, 1015, false},    // record, stop
        {Qt::Key_M, 1002, false},  {Qt::Key_F8, 1002, false},    // ruler on, off
        {Qt::Key_P, 1004, false},  {Qt::Key_F7, 1004, false},    // pause, play
        {Qt::Key_F11, 1001, true},
        // Full screen hides the row: snapshot and pause still work, the
        // ruler and record keys do not, the full-screen keys leave it.
        {Qt::Key_S, 1003, true},   {Qt::Key_P, 1004, true},  {Qt::Key_F7, 1004, true},
        {Qt::Key_M, 0, true},      {Qt::Key_R, 0, true},
        {Qt::Key_F, 0, false},
        {Qt::Key_F, 1001, true},   {Qt::Key_F11, 0, false},
    };
    for (const Case& c : live) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        const Pressed expected = c.button ? Pressed{{c.button, 1}} : Pressed{};
        EXPECT_EQ(Press(c.key), expected);
        EXPECT_EQ(dlg->IsFullScreen(), c.fullScreenAfter);
    }
    EXPECT_FALSE(dlg->Feed().m_bRecording);
}

TEST_F(CommandKeysTest, TooltipsAndTheHandbookNameEveryCommandsKeys)
{
    QFile guide(QStringLiteral(QUORVEL_TEST_SOURCE "/res/guide/RAZ_GUIDE"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString handbook = QString::fromUtf8(guide.readAll());
    for (const cmdkeys::CommandKey& k : cmdkeys::kCommandKeys) {
        SCOPED_TRACE(k.keys);
        const QString tip = Ctl(*dlg, k.buttonId)->toolTip();
        EXPECT_TRUE(tip.endsWith(QStringLiteral("(") + cmdkeys::KeyText(k) + ")")) << tip.toStdString();
        EXPECT_FALSE(tip.startsWith(QStringLiteral("  ("))) << "no caption";
        for (const QKeySequence& key : cmdkeys::Keys(k)) {
            const QString code = "<code>" + key.toString() + "</code>";
            EXPECT_EQ(handbook.count(code), 2) << code.toStdString() << " once in each language";
        }
    }
}

}  // namespace
