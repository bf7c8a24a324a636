#include "TestHome.h"
#include "app/QuorvelApp.h"
#include <QDir>
#include <QFile>

TestHome::TestHome(bool withLanguagePacks)
{
    m_hadHome = qEnvironmentVariableIsSet("QUORVEL_HOME");
    m_oldHome = qgetenv("QUORVEL_HOME");
    qputenv("QUORVEL_HOME", m_dir.path().toUtf8());
    if (withLanguagePacks) {
        QDir src(buildAssets() + "/Language");
        QDir().mkpath(path() + "Language");
        for (const QString& f : src.entryList(QDir::Files))
            QFile::copy(src.filePath(f), path() + "Language/" + f);
    }
    // Tests never reach for the real camera's address: a test that wants
    // other settings writes its own Device.ini over this one.
    QFile device(path() + "Device.ini");
    if (device.open(QIODevice::WriteOnly))
        device.write("[wifi]\r\nHost=127.0.0.1\r\n");
    CQuorvelApp::ResetProgramFolderForTests();
}

TestHome::~TestHome()
{
    if (m_hadHome) qputenv("QUORVEL_HOME", m_oldHome);
    else qunsetenv("QUORVEL_HOME");
    CQuorvelApp::ResetProgramFolderForTests();
}

QString TestHome::path() const { return QDir(m_dir.path()).absolutePath() + "/"; }
QString TestHome::buildAssets() { return QStringLiteral(QUORVEL_TEST_ASSETS); }
QString TestHome::sourceDir() { return QStringLiteral(QUORVEL_TEST_SOURCE); }
