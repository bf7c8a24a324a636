#pragma once
// The program's one DICOM service: reads [dicom] of Device.ini once, keeps
// the outbox sending in the background from the start page on, and turns
// snapshots and reports of a chosen customer into objects on a worker
// thread, so neither the camera thread nor a window waits for it. The
// connection test and the worklist run in the background too; their
// results come as signals on the service's (the UI) thread.
#include "dicom/DicomConfig.h"
#include "dicom/DicomObjects.h"
#include "dicom/DicomOutbox.h"
#include "dicom/WorklistRegister.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A customer of the register as the windows know it.
struct DicomCustomer {
    QString number;    // the register number ("0007"); empty: the guest, who is never stored
    QString name;
    QString op;        // the operator as the register has it
};

class DicomService : public QObject {
    Q_OBJECT
public:
    // `programFolder` with a trailing '/': the register, the outbox and Setup.ini are there.
    DicomService(const DicomConfig& config, const QString& programFolder);
    ~DicomService() override;

    // The program's service (created on first use, on the UI thread, from
    // Device.ini in the program folder). Start() begins the outbox's sending.
    static DicomService& Instance();
    // The program's service when Instance() has made it, else null.
    static DicomService* Existing();
    // The next Instance() reads Device.ini anew (tests that change the program folder).
    static void ResetForTests();
    void Start();

    const DicomConfig& Config() const { return m_config; }
    bool StoreEnabled() const { return m_config.StoreEnabled(); }
    bool WorklistEnabled() const { return m_config.WorklistEnabled(); }

    // Any thread. Copies the picture (BGR rows, `stride` bytes apart) and
    // queues it as a VL Photographic image of the customer. False when
    // nothing is stored: no PACS set, the guest, or a size the object cannot take.
    bool QueueSnapshot(const DicomCustomer& customer, const DicomExamination& exam, const uint8_t* bgr,
                       int width, int height, size_t stride, const QDateTime& taken, double micronsPerPixel);
    // Any thread. Queues the report's PDF (read on the worker) in the examination's study.
    bool QueueReport(const DicomCustomer& customer, const DicomExamination& exam, const QString& pdfPath,
                     const QString& title);
    // Any thread. A picture or report the detection window filed in an
    // examination of the register at `registerPath`: the examination (its
    // study, time, operator, institution) and the customer are read from the
    // register, the pixels from the file and the scale from the picture's
    // sidecar (<name>.json), all on the worker. False when nothing is stored:
    // no PACS set, no examination (the guest has none), no file name.
    enum class Filed { Picture, Report };
    bool QueueFiled(Filed kind, const QString& registerPath, qint64 examination, const QString& finger,
                    const QString& path);
    // Waits until every queued object is in the outbox folder (tests, closing).
    void Flush();
    // At the program's end: what is queued is written into the outbox
    // folder, then the sender ends, waiting at most `waitMs` for a message
    // under way (one that does not end in time is sent again next start).
    // True when the sender ended in time.
    bool Shutdown(int waitMs);

    DicomOutbox::Status OutboxStatus() const;
    DicomOutbox* Outbox() { return m_outbox.get(); }

    // In the background; echoDone follows.
    void TestConnection();
    // In the background; worklistDone follows. The register is only touched
    // when the worklist answered.
    void SyncWorklist(const QString& registerPath);

    // Until an examination record names it: one examination per customer and day.
    static DicomExamination SessionExamination(const DicomCustomer& customer, const QDateTime& started);

signals:
    void outboxChanged();
    void echoDone(bool ok, const QString& text);
    void worklistDone(const WorklistSync& result);
    void queueFailed(const QString& error);

private:
    // One thread running jobs in order; its destructor runs what is queued, then ends.
    class Worker {
    public:
        Worker();
        ~Worker();
        void Post(std::function<void()> job);
        void Flush();

    private:
        std::mutex m_lock;             // guards m_jobs, m_busy, m_stop
        std::condition_variable m_cv;
        std::deque<std::function<void()>> m_jobs;
        bool m_busy = false;
        bool m_stop = false;
        std::thread m_thread;
    };

    DicomSource Source(const DicomCustomer& customer) const;
    // Builds the filed object on the builder thread; "" or why it failed.
    QString BuildFiled(Filed kind, const QString& registerPath, qint64 examination, const QString& finger,
                       const QString& path);
    DicomPatient Patient(const DicomCustomer& customer) const;

    const DicomConfig m_config;
    const QString m_folder;
    QString m_installationId;              // set in the constructor, then read only
    std::unique_ptr<DicomOutbox> m_outbox; // null without a PACS
    // Objects are built apart from the network's slow answers, so a worklist
    // that takes its time never holds a snapshot back from the outbox folder.
    std::unique_ptr<Worker> m_builder;
    std::unique_ptr<Worker> m_network;
};
