// The real program, started as the operator starts it: the executable loads
// the windows module behind its start page, the customer window and the
// main window come from that module, and the simulated camera runs live in
// the main window until Close ends the program. The driver preloaded into it
// (SmokeDriver.cpp) clicks through the windows and logs what it saw.
#include "common/LoopbackPort.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void Write(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(Smoke, TheProgramReachesTheLiveMainWindowThroughItsModule)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // nothing answers on the Wi-Fi camera's ports: the simulated USB camera is the one
    HeldLoopbackPort probe, button, stream;
    Write(home.filePath("Device.ini"), QStringLiteral("[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\n"
                                                      "ProbePort=%1\nButtonPort=%2\nStreamPort=%3\n")
                                           .arg(probe.port())
                                           .arg(button.port())
                                           .arg(stream.port())
                                           .toUtf8());
    Write(home.filePath("Setup.ini"), "[setup]\nlanguage=2\n");
    const QString log = home.filePath("steps.log");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEL_HOME", home.path() + "/");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QUORVEL_SMOKE_DRIVER);
    env.insert("QUORVEL_SMOKE_LOG", log);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QUORVEL_TEST_ASSETS "/quorvel"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the program did not end";
    }
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string steps = f.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << steps;
    EXPECT_EQ(steps,
              "start page\nclick Customers\ncustomer window\nclick Close\nmain window\n"
              "live picture moving\nclick Close\n");
    // the customer window opened the register in the program folder
    EXPECT_TRUE(QFile::exists(home.filePath("UserData.mdb")));
}

}  // namespace
