/*
 * Carries a report from its content to a saved .doc and .pdf, or a finished document to the
 * printer, as a chain in which the end of one step starts the next. Start builds the source on a
 * worker thread, OnBuilt asks for the .doc, and OnConverted publishes it and asks for the .pdf.
 * PrintDocument uses the same converter signal and ends in Print. m_step tells OnConverted which
 * result it is looking at, and m_tmp keeps the intermediate files. These members serve one job at
 * a time, so a job must end before the next begins.
 */
#include "report/ReportExport.h"
#include "app/Log.h"
#include "app/QuorvelApp.h"
#include <QDir>
#include <QBuffer>
#include <QFile>
#include "fileio/SafeFile.h"
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QThread>
#include <cstdio>

namespace {
// The picture as the document embeds it; null when there is none or it
// cannot be read (only a regular file: a pipe would never end).
QImage ReadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    // The limit is 64 MiB.
    const fileio::ReadResult file = fileio::ReadRegularFile(QFile::encodeName(path).toStdString(), 64u << 20);
    if (!file.ok())
        return QImage();
    // Must outlive the reader, because QBuffer works on this array and takes no copy of its own.
    QByteArray bytes = QByteArray::fromStdString(file.bytes);
    QBuffer buffer(&bytes);
    // No format is given, so the reader can detect it from the bytes. A failed read returns a null
    // image, which the document treats as no picture.
    QImageReader reader(&buffer);
    return reader.read();
}
}

CReportExport::CReportExport(COfficeConverter* converter, QObject* parent)
    : QObject(parent), m_converter(converter)
{
    // The converter reports to whoever is connected, so OnConverted checks m_step before it takes
    // a result as its own.
    connect(m_converter, &COfficeConverter::converted, this, &CReportExport::OnConverted);
}

CReportExport::~CReportExport()
{
    // The build is short; it must not run on into a job that is gone.
    if (m_worker) {
        // Destroying a running QThread aborts the program, hence the wait. The handler that would
        // delete the worker belongs to this object and may no longer run, so it is deleted here;
        // once that handler has run, m_worker is null.
        m_worker->wait();
        delete m_worker;
    }
}

// The state is cleared before the signal, so a slot finds the job ended. m_result keeps what was
// reached: after PdfFailed, docPath still names the saved .doc.
void CReportExport::Fail(ReportResult::Error e, const QString& detail)
{
    m_step = Idle;
    m_result.error = e;
    m_result.detail = detail;
    qCWarning(lcReport).noquote() << "report not saved (" << int(e) << "):" << m_strFolder << detail;
    m_tmp.reset();
    emit finished(m_result);
}

void CReportExport::Start(const ReportContent& content, const QString& folder, const QString& stamp)
{
    // The content is captured by value because the build runs after this call has returned. The
    // picture is read and decoded on the worker thread as well.
    Start([content] { return BuildReportFodt(content, ReadPicture(content.picturePath)); }, folder, stamp);
}

void CReportExport::Start(std::function<QByteArray()> build, const QString& folder, const QString& stamp)
{
    m_result = ReportResult();
    m_strFolder = folder;
    m_strStamp = stamp;
    // Failures found here emit finished before Start returns, so the receiver must be connected
    // beforehand. The checks come before the temporary folder is made, so they leave nothing on
    // disk.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return Fail(ReportResult::FolderMissing, folder);
    if (!m_converter->Installed())
        return Fail(ReportResult::NotInstalled);
    // Hidden, in the same folder: the finished files are renamed into place.
    m_tmp = std::make_unique<QTemporaryDir>(QDir(folder).filePath(".report-XXXXXX"));
    if (!m_tmp->isValid())
        return Fail(ReportResult::WriteFailed, folder);
    // The converted files are looked for under the same base name, stamp plus extension.
    m_strSource = m_tmp->filePath(stamp + ".fodt");
    m_step = Building;
    // Shared between the worker and the handler below. The worker uses only this flag and its own
    // copies, no members, and the flag is read after the thread has finished.
    auto ok = std::make_shared<bool>(false);
    const QString target = m_strSource;
    QThread* worker = m_worker = QThread::create([build = std::move(build), target, ok] {
        const QByteArray doc = build();
        // The target gets its name only at commit, so a failed or short write does not leave a
        // partial source file.
        QSaveFile f(target);
        *ok = f.open(QIODevice::WriteOnly) && f.write(doc) == doc.size() && f.commit();
    });
    // With `this` as context the handler runs on this object's thread. m_worker is cleared before
    // OnBuilt, so the destructor cannot delete the worker a second time.
    connect(worker, &QThread::finished, this, [this, ok, worker] {
        worker->deleteLater();
        m_worker = nullptr;
        OnBuilt(*ok);
    });
    worker->start();
}

void CReportExport::OnBuilt(bool ok)
{
    if (!ok)
        return Fail(ReportResult::WriteFailed, m_strFolder);
    // Set before Convert, because OnConverted ignores results that arrive in any other step.
    m_step = ToDoc;
    if (!m_converter->Convert(m_strSource, QStringLiteral("doc"), m_tmp->path()))
        Fail(ReportResult::ConvertFailed);
}

bool CReportExport::Publish(const QString& ext, QString* finalPath)
{
    // m_tmp lies inside the target folder on this path, which keeps the rename within one file
    // system; rename(2) does not work across two.
    const QString made = m_tmp->filePath(m_strStamp + "." + ext);
    const QFileInfo fi(made);
    if (!fi.isFile() || fi.size() == 0)
        return false;
    *finalPath = QDir(m_strFolder).filePath(m_strStamp + "." + ext);
    // rename(2) replaces atomically: the final name never shows half a file.
    return std::rename(QFile::encodeName(made).constData(), QFile::encodeName(*finalPath).constData()) == 0;
}

void CReportExport::OnConverted(const ProcessResult& r)
{
    // A result that comes while no conversion is awaited is dropped.
    const Step step = m_step;
    if (step != ToDoc && step != ToPdf && step != ToPrintPdf)
        return;
    if (r.status == ProcessResult::NotFound)
        return Fail(ReportResult::NotInstalled);
    if (step == ToPrintPdf) {
        // The name follows the source, not the stamp, because PrintDocument is given a document
        // with a name of its own.
        const QString pdf = m_tmp->filePath(QFileInfo(m_strSource).completeBaseName() + ".pdf");
        if (r.status != ProcessResult::Ok || !QFileInfo(pdf).isFile()) {
            m_step = Idle;
            emit printed(false, r.output);
            return;
        }
        Print(pdf, m_strLp, m_nPrintTimeoutMs);
        return;
    }
    if (step == ToDoc) {
        if (r.status == ProcessResult::TimedOut)
            return Fail(ReportResult::TimedOut, r.output);
        QString path;
        // An empty or absent .doc is caught before Publish, so that ConvertFailed can be told from
        // WriteFailed, which means the finished file could not be put in place.
        const bool made = r.status == ProcessResult::Ok && QFileInfo(m_tmp->filePath(m_strStamp + ".doc")).size() > 0;
        if (!made)
            return Fail(ReportResult::ConvertFailed, r.output);
        if (!Publish(QStringLiteral("doc"), &path))
            return Fail(ReportResult::WriteFailed, QDir(m_strFolder).filePath(m_strStamp + ".doc"));
        m_result.docPath = path;
        // The .doc is announced before the .pdf is begun and stays saved if that fails.
        emit docSaved(path);
        m_step = ToPdf;
        if (!m_converter->Convert(m_strSource, QStringLiteral("pdf"), m_tmp->path()))
            Fail(ReportResult::PdfFailed);
        return;
    }
    // The .pdf
    QString path;
    // From here each failure, a timeout included, counts as PdfFailed.
    if (r.status != ProcessResult::Ok || !Publish(QStringLiteral("pdf"), &path))
        return Fail(ReportResult::PdfFailed, r.output);
    m_result.pdfPath = path;
    m_step = Idle;
    m_tmp.reset();
    emit finished(m_result);
}

void CReportExport::Print(const QString& pdf, const QString& lpProgram, int timeoutMs)
{
    m_strLp = lpProgram;
    m_nPrintTimeoutMs = timeoutMs;
    const QString program = FindProgram(lpProgram);
    if (program.isEmpty()) {
        m_step = Idle;
        qCWarning(lcReport).noquote() << "not printed:" << lpProgram << "not found";
        emit printed(false, lpProgram + ": not found\n" + CQuorvelApp::GetLanguageText("IDS_PRINT_INSTALL_CLIENT"));
        return;
    }
    m_step = Printing;
    m_lp = std::make_unique<CBoundedProcess>();
    // m_tmp is released only now because the PDF may lie in it and the print command has to read
    // it. m_lp itself stays until the next Print replaces it, so the process is not destroyed
    // inside its own signal.
    connect(m_lp.get(), &CBoundedProcess::finished, this, [this](const ProcessResult& r) {
        m_step = Idle;
        m_tmp.reset();
        QString answer = r.output;
        // A timeout without output would otherwise give the user an empty message.
        if (r.status == ProcessResult::TimedOut && answer.isEmpty())
            answer = m_strLp + ": no answer";
        if (r.status != ProcessResult::Ok)
            qCWarning(lcReport).noquote() << "not printed:" << answer;
        emit printed(r.status == ProcessResult::Ok, answer);
    });
    // An absolute path: never read as an option.
    m_lp->Start(program, {QFileInfo(pdf).absoluteFilePath()}, timeoutMs);
}

void CReportExport::PrintDocument(const QString& doc, const QString& lpProgram, int timeoutMs)
{
    m_strLp = lpProgram;
    m_nPrintTimeoutMs = timeoutMs;
    // Without a template the folder goes into the system's temporary directory. Nothing is renamed
    // from it, so it need not be near the document.
    m_tmp = std::make_unique<QTemporaryDir>();
    if (!m_tmp->isValid() || !QFileInfo(doc).isFile()) {
        emit printed(false, doc);
        return;
    }
    m_strSource = doc;
    m_step = ToPrintPdf;
    // When the conversion does not start, the negative answer is given right here, before this
    // call returns.
    if (!m_converter->Convert(doc, QStringLiteral("pdf"), m_tmp->path())) {
        m_step = Idle;
        emit printed(false, QString());
    }
}
