// GoogleTest main for suites that need a QApplication (widgets, timers, signals).
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <unistd.h>

#ifndef QUORVEL_QTEST
int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    // A first start picks its language from the locale: one fixed locale for
    // every test, whoever runs it.
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANGUAGE");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUORVEL_SCREEN_FILE);
    // Without a runtime folder Qt warns on stderr, which would mix into the
    // test list that CTest reads.
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + "/quorvel-runtime-" + QString::number(getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toUtf8());
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
#endif
