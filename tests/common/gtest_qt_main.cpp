// GoogleTest main for suites that need a QApplication (widgets, timers, signals).
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <QApplication>
#include <QByteArray>

#ifndef QUORVEL_QTEST
int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUORVEL_SCREEN_FILE);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
#endif
