#pragma once
// A throw-away program folder for one test: QUORVEL_HOME points at it while
// the object lives, with the language packs of the build copied in and a
// Device.ini that points the Wi-Fi camera at 127.0.0.1.
#include <QString>
#include <QTemporaryDir>

class TestHome {
public:
    explicit TestHome(bool withLanguagePacks = true);
    ~TestHome();
    QString path() const;                 // with a trailing '/'
    QString file(const QString& name) const { return path() + name; }
    static QString buildAssets();         // the build's bin/ folder
    static QString sourceDir();
private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};
