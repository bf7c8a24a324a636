#include "capture/MediaFile.h"
#include "app/Log.h"
#include "fileio/SafeFile.h"

#include "app/QuorvelApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "picture/PictureCodec.h"

#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace media {

namespace {

QString Tr(const char* key)
{
    return CQuorvelApp::GetLanguageText(QString::fromLatin1(key));
}

QString SysText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

QString Candidate(const QString& folder, const QString& base, const QString& ext, int n)
{
    QString name = base;
    if (n > 1)
        name += QStringLiteral("-%1").arg(n);
    return QDir(folder).filePath(name + '.' + ext);
}

// Gives temp the final name unless that name is taken. 0, EEXIST or errno.
int LinkNoReplace(const QByteArray& temp, const QByteArray& final)
{
    if (::link(temp.constData(), final.constData()) == 0) {
        ::unlink(temp.constData());
        return 0;
    }
    const int err = errno;
    if (err == EEXIST)
        return EEXIST;
    // File systems without hard links (a FAT stick): a rename that refuses
    // to replace, else check and rename.
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, final.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (::access(final.constData(), F_OK) == 0)
        return EEXIST;
    if (::rename(temp.constData(), final.constData()) == 0)
        return 0;
    return errno ? errno : err;
}

}  // namespace

QString UniquePath(const QString& folder, const QString& base, const QString& ext)
{
    for (int n = 1; n < 10000; ++n) {
        const QString p = Candidate(folder, base, ext, n);
        if (!QFileInfo::exists(p))
            return p;
    }
    return Candidate(folder, base, ext, 10000);
}

namespace {
SaveResult WriteUnique(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes);
}

SaveResult SaveUnique(const QString& folder, const QString& base, const QString& ext,
                      const QByteArray& bytes)
{
    SaveResult r = WriteUnique(folder, base, ext, bytes);
    if (!r.ok)
        qCWarning(lcRecord).noquote() << r.path << "not written:" << r.error;
    return r;
}

namespace {
SaveResult WriteUnique(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes)
{
    SaveResult r;
    r.path = UniquePath(folder, base, ext);
    // The temporary name starts with a dot and ends in ".part": no picture
    // list takes it for a snapshot. It is made with the mode of any new file
    // (0666 under the umask): patient pictures never get wider access.
    std::string tempPath;
    const int fd = fileio::CreateTemporaryBeside(QFile::encodeName(QDir(folder).filePath(base)).toStdString(), &tempPath,
                                                 nullptr, ".part");
    if (fd < 0) {
        r.error = SysText(errno);
        return r;
    }
    const QByteArray temp = QByteArray::fromStdString(tempPath);
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err) {
        ::unlink(temp.constData());
        r.error = SysText(err);
        return r;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int rc = LinkNoReplace(temp, QFile::encodeName(r.path));
        if (rc == 0) {
            r.ok = true;
            // The data is on disk already; the new name becomes durable with
            // the folder's sync, which need not hold up the caller (the
            // thread owns only that descriptor).
            const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0)
                std::thread([dfd] {
                    ::fsync(dfd);
                    ::close(dfd);
                }).detach();
            return r;
        }
        if (rc != EEXIST) {
            ::unlink(temp.constData());
            r.error = SysText(rc);
            return r;
        }
        r.path = UniquePath(folder, base, ext);   // taken meanwhile: the next one
    }
    ::unlink(temp.constData());
    r.error = SysText(EEXIST);
    return r;
}
}  // namespace

SaveResult SaveBmpUnique(const QString& folder, const QString& base, const cv::Mat& picture)
{
    std::vector<uchar> bytes;
    if (!picture::Encode(picture, ".bmp", bytes)) {
        SaveResult r;
        r.path = UniquePath(folder, base, QStringLiteral("bmp"));
        r.error = SysText(EINVAL);
        qCWarning(lcRecord).noquote() << r.path << "not written:" << r.error;
        return r;
    }
    return SaveUnique(folder, base, QStringLiteral("bmp"),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

QString SnapshotSavedText(const QString& path)
{
    return QStringLiteral("%1: %2").arg(Tr("IDS_IMAGE_SAVETOPATH"), path);
}

QString SnapshotFailedText(const QString& path, const QString& error)
{
    QString s = QStringLiteral("%1: %2").arg(Tr("IDS_IMAGE_SAVE_FAIL"), path);
    if (!error.isEmpty())
        s += QStringLiteral(" (%1)").arg(error);
    return s;
}

QString SnapshotNoPictureText()
{
    return Tr("IDS_IMAGE_NO_PICTURE");
}

QString ClipFailedText(const QString& path, const QString& error)
{
    QString s = QStringLiteral("%1: %2").arg(Tr("IDS_VIDEO_SAVE_FAIL"), path);
    if (!error.isEmpty())
        s += QStringLiteral(" (%1)").arg(error);
    return s;
}

QString ClipSavedText(const QString& path)
{
    return QStringLiteral("%1: %2").arg(Tr("IDS_VIDEO_SAVETOPATH"), path);
}

QString ClipEndText(const QString& path, int closeResult, uint64_t framesWritten, const QString& error, bool rescued)
{
    if (closeResult == 0)
        return rescued ? ClipSavedText(path) : QString();
    if (framesWritten > 0 && QFileInfo(path).isFile())
        return QStringLiteral("%1 (%2: %3)").arg(ClipSavedText(path), Tr("IDS_VIDEO_CUT_SHORT"), error);
    return ClipFailedText(path, error);
}

}  // namespace media
