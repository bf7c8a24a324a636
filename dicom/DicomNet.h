#pragma once
// The three conversations with the clinic's servers, each on one association
// with time-outs on the connect, the association and every message:
// C-ECHO (the connection test), C-STORE (the outbox) and the modality
// worklist C-FIND. Blocking: call them from a worker thread, never the UI's.
#include "dicom/DicomConfig.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class DcmDataset;
class QuorvelScu;

namespace dicom {

struct EchoResult {
    bool ok = false;
    QString error;   // why not, in words for the operator
    int ms = 0;      // round trip of the whole association
};
EchoResult Echo(const DicomPeer& peer);

// One association for many C-STOREs.
class StoreSession {
public:
    enum class Outcome {
        Stored,    // success or a warning: the PACS has it
        Refused,   // the PACS answered with a failure status for this object
        Unusable,  // the file cannot be read as a DICOM object
        Broken,    // the association is gone (time-out, reset, abort)
    };

    explicit StoreSession(const DicomPeer& peer);
    ~StoreSession();
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    // Proposes the SOP classes the outbox writes (explicit and implicit little endian).
    bool Open(QString* error);
    bool IsOpen() const;
    Outcome Store(const QString& file, QString* error);
    void Close();

private:
    DicomPeer m_peer;
    std::unique_ptr<QuorvelScu> m_scu;
};

struct FindResult {
    bool ok = false;
    QString error;
    std::vector<std::unique_ptr<DcmDataset>> answers;
    bool truncated = false;   // more than maxAnswers came; the rest were dropped
};
// The procedure steps scheduled for `day`, at most maxAnswers of them.
FindResult FindWorklist(const DicomPeer& peer, const QDate& day, int maxAnswers = 2000);

}
