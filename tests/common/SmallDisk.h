#pragma once
// A small tmpfs mounted for one test (full disk, read-only folder). Needs
// the right to mount (root in CI and in the development container); a test
// skips when the mount is refused.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <sys/mount.h>

class SmallDisk {
public:
    explicit SmallDisk(const QString& options)
    {
        m_path = m_dir.filePath("disk");
        QDir().mkpath(m_path);
        const QByteArray target = QFile::encodeName(m_path);
        m_mounted = ::mount("tmpfs", target.constData(), "tmpfs", 0, options.toLatin1().constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_path; }
    // Read-only from now on (the files stay).
    bool makeReadOnly()
    {
        const QByteArray target = QFile::encodeName(m_path);
        return ::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};
