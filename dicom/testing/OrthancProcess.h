#pragma once
// A private PACS for tests and benchmarks: the real Orthanc with its
// worklist plugin, on loopback ports the kernel picked, with its own
// configuration, storage and worklist folders below `folder`. Stopped by its
// PID; it also dies with the process that started it.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <sys/types.h>

class OrthancProcess {
public:
    explicit OrthancProcess(const QString& folder, const QString& aet = "TESTPACS");
    ~OrthancProcess();
    OrthancProcess(const OrthancProcess&) = delete;
    OrthancProcess& operator=(const OrthancProcess&) = delete;

    // Starts Orthanc and waits (at most timeoutMs) until its REST API and its
    // DICOM port answer. The first start picks the ports; a later start (after
    // Stop) keeps them and the stored objects. False with Error() on failure.
    bool Start(int timeoutMs = 15000);
    // SIGTERM to the PID, SIGKILL after timeoutMs; waits for it.
    void Stop(int timeoutMs = 5000);
    bool Running() const { return m_pid > 0; }
    // Empties the storage (stops and starts again on the same ports).
    bool Wipe();

    int DicomPort() const { return m_dicomPort; }
    int HttpPort() const { return m_httpPort; }
    const QString& Aet() const { return m_aet; }
    QString WorklistFolder() const { return m_folder + "worklists/"; }
    const QString& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }
    // The path of the plugin as this Debian lays it out ("" when missing).
    static QString WorklistPlugin();

    // REST on 127.0.0.1: the body of a GET, "" and status 0 when it failed.
    QByteArray Get(const QString& path, int* status = nullptr) const;
    QByteArray Post(const QString& path, const QByteArray& body, int* status = nullptr) const;
    // The tags of the instances of one patient.
    QList<QJsonObject> InstancesOf(const QString& patientId) const;
    int InstanceCount() const;
    // The tags of every stored instance, by keyword ("PatientName": "..."), UTF-8.
    QList<QJsonObject> InstanceTags() const;
    // The stored file of the instance with this SOP Instance UID ("" none).
    QByteArray InstanceFile(const QString& sopInstanceUid) const;

    // Writes a worklist file from dump2dcm input text (see dump2dcm(1)); false with Error().
    // The dump's bytes are its values' bytes (write them in the file's own character set).
    bool AddWorklist(const QString& name, const QByteArray& dump);
    void ClearWorklists();

private:
    QByteArray Request(const QByteArray& head, const QByteArray& body, int* status) const;
    bool Launch();
    bool WaitReady(int timeoutMs);

    QString m_folder;   // with a trailing '/'
    QString m_aet;
    int m_dicomPort = 0;
    int m_httpPort = 0;
    pid_t m_pid = -1;
    mutable QString m_error;
};
