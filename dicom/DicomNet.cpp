/*
 * Holds the DICOM client side: a connection test, a session that sends many files over one
 * association, and a worklist query. They share one path: Configure sets titles and time-outs, the
 * caller adds its presentation contexts, Connect negotiates, and the accepted context is looked up
 * before a request goes out. Contexts have to be added before Connect, since they are part of what
 * is negotiated. Errors of the connection or the exchange go through Why, which turns them into
 * words for the operator. The query collects its answers through a response handler while they
 * arrive.
 */
#include "dicom/DicomNet.h"

#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scu.h>

#include <QElapsedTimer>

#include <sys/socket.h>

// DcmSCU with a bounded C-FIND.
class QuorvelScu : public DcmSCU {
public:
    // Borrowed from the caller, who must keep it alive during the request; null collects nothing.
    std::vector<std::unique_ptr<DcmDataset>>* sink = nullptr;
    size_t maxAnswers = 0;
    bool truncated = false;
    Uint16 finalStatus = 0;

protected:
    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override
    {
        // The base class runs first because it decides whether to wait for another response; its
        // verdict is returned unchanged.
        const OFCondition c = DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
        // Pending responses carry the matches; the one that is not pending ends the query, and its
        // status says how the query went.
        if (response && !DICOM_PENDING_STATUS(response->m_status))
            finalStatus = response->m_status;
        if (sink && response && response->m_dataset && DICOM_PENDING_STATUS(response->m_status)) {
            // The dataset is copied because the response still belongs to DCMTK. Answers past the
            // limit are received but dropped, so with a limit of 2000 the 2001st sets truncated.
            if (sink->size() < maxAnswers)
                sink->push_back(std::make_unique<DcmDataset>(*response->m_dataset));
            else
                truncated = true;
        }
        return c;
    }
};

namespace dicom {

namespace {

QString Why(const OFCondition& c)
{
    if (c == DUL_ASSOCIATIONREJECTED)
        return QStringLiteral("the server refused the association (check the AE titles)");
    if (c == DIMSE_NODATAAVAILABLE || c == DUL_READTIMEOUT)
        return QStringLiteral("the server did not answer in time");
    if (c == DUL_PEERABORTEDASSOCIATION)
        return QStringLiteral("the server aborted the association");
    if (c == DUL_PEERREQUESTEDRELEASE)
        return QStringLiteral("the server closed the association");
    // The system's reason follows the last ": " of DCMTK's text, so "TCP Initialization Error:
    // Connection refused" is cut to "Connection refused".
    if (c.module() == OFM_dcmnet && c.code() == DULC_TCPINITERROR)
        return "cannot reach the server: " + QString::fromLocal8Bit(c.text()).section(": ", -1);
    return QString::fromLocal8Bit(c.text());
}

void Configure(QuorvelScu& scu, const DicomPeer& peer)
{
    InitDicomLibrary();
    const QByteArray host = peer.host.toUtf8();
    scu.setPeerHostName(host.constData());
    scu.setPeerPort(Uint16(peer.port));
    scu.setPeerAETitle(peer.calledAet.toLatin1().constData());
    scu.setAETitle(peer.callingAet.toLatin1().constData());
    scu.setConnectionTimeout(Sint32(peer.timeoutSec));
    scu.setACSETimeout(Uint32(peer.timeoutSec));
    scu.setDIMSETimeout(Uint32(peer.timeoutSec));
    // The DIMSE time-out takes effect only in non-blocking mode; a blocking wait would ignore it.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    // Lets a dataset be converted when the negotiated transfer syntax differs from its own, for
    // example an explicit file on an implicit context.
    scu.setDatasetConversionMode(OFTrue);
    // Sends and receives that stall are cut as well (these are process-wide).
    dcmSocketSendTimeout.set(Sint32(peer.timeoutSec));
    dcmSocketReceiveTimeout.set(Sint32(peer.timeoutSec));
}

OFList<OFString> Syntaxes()
{
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    return ts;
}

// Stops at the first step that fails, and error may be null. The presentation contexts must be in
// place by now.
bool Connect(QuorvelScu& scu, QString* error)
{
    OFCondition c = scu.initNetwork();
    if (c.good())
        c = scu.negotiateAssociation();
    if (c.bad()) {
        if (error)
            *error = Why(c);
        return false;
    }
    return true;
}

}

EchoResult Echo(const DicomPeer& peer)
{
    EchoResult r;
    QElapsedTimer clock;
    clock.start();
    QuorvelScu scu;
    Configure(scu, peer);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_VerificationSOPClass, ts);
    if (!Connect(scu, &r.error))
        return r;
    // The empty transfer syntax accepts whichever one was agreed. Valid context IDs are odd
    // numbers, so 0 means that the server did not accept the service.
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(UID_VerificationSOPClass, "");
    if (id == 0) {
        r.error = QStringLiteral("the server does not answer the connection test (C-ECHO)");
        scu.abortAssociation();
        return r;
    }
    const OFCondition c = scu.sendECHORequest(id);
    if (c.bad()) {
        r.error = Why(c);
        scu.abortAssociation();
        return r;
    }
    scu.releaseAssociation();
    r.ok = true;
    r.ms = int(clock.elapsed());
    return r;
}

StoreSession::StoreSession(const DicomPeer& peer) : m_peer(peer) {}

StoreSession::~StoreSession()
{
    Close();
}

bool StoreSession::IsOpen() const
{
    return m_scu && m_scu->isConnected();
}

bool StoreSession::Open(QString* error)
{
    // Reopening releases an association that is still up before its object is replaced.
    Close();
    m_scu = std::make_unique<QuorvelScu>();
    Configure(*m_scu, m_peer);
    for (const char* sop : {kVlPhotographicImageStorage, kEncapsulatedPdfStorage})
        m_scu->addPresentationContext(sop, Syntaxes());
    if (!Connect(*m_scu, error)) {
        // Without the object IsOpen is false, so a Store after a failed Open answers Broken.
        m_scu.reset();
        return false;
    }
    return true;
}

StoreSession::Outcome StoreSession::Store(const QString& file, QString* error)
{
    if (!IsOpen()) {
        if (error)
            *error = QStringLiteral("no association");
        return Outcome::Broken;
    }
    DcmFileFormat ff;
    const QByteArray path = file.toLocal8Bit();
    if (ff.loadFile(path.constData()).bad()) {
        if (error)
            *error = QStringLiteral("not a DICOM file");
        return Outcome::Unusable;
    }
    DcmDataset* ds = ff.getDataset();
    OFString sop;
    ds->findAndGetOFString(DCM_SOPClassUID, sop);
    // Prefers explicit little endian but takes another accepted context for the class, so a server
    // that agreed only to implicit still gets the file.
    const T_ASC_PresentationContextID id = m_scu->findAnyPresentationContextID(sop, UID_LittleEndianExplicitTransferSyntax);
    if (id == 0) {
        if (error)
            *error = QString("the server takes no %1 objects").arg(sop.c_str());
        return Outcome::Refused;
    }
    Uint16 status = 0;
    // The condition reports the exchange, the status the server's verdict on the object. A bad
    // condition ends the session, so the caller must Open again; a failure status leaves it open
    // for the next file.
    const OFCondition c = m_scu->sendSTORERequest(id, "", ds, status);
    if (c.bad()) {
        if (error)
            *error = Why(c);
        Close();
        return Outcome::Broken;
    }
    // 0x0000 success; 0xB000, 0xB006, 0xB007: stored with a warning.
    if (status == 0x0000 || (status & 0xF000) == 0xB000)
        return Outcome::Stored;
    // A failure such as 0xA700 masks to 0xA000 and ends up here; the text pads the status to four
    // hex digits.
    if (error)
        *error = QString("the server refused the object (status 0x%1)").arg(status, 4, 16, QChar('0'));
    return Outcome::Refused;
}

// May be called repeatedly: once the object is gone it does nothing.
void StoreSession::Close()
{
    if (!m_scu)
        return;
    if (m_scu->isConnected())
        m_scu->releaseAssociation();
    m_scu.reset();
}

FindResult FindWorklist(const DicomPeer& peer, const QDate& day, int maxAnswers)
{
    FindResult r;
    QuorvelScu scu;
    Configure(scu, peer);
    OFList<OFString> ts = Syntaxes();
    scu.addPresentationContext(UID_FINDModalityWorklistInformationModel, ts);
    if (!Connect(scu, &r.error))
        return r;
    const T_ASC_PresentationContextID id =
        scu.findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    if (id == 0) {
        r.error = QStringLiteral("the server offers no modality worklist");
        scu.abortAssociation();
        return r;
    }
    DcmDataset query;
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Empty elements are return keys: they restrict nothing and ask the server to fill them in.
    for (const DcmTagKey& k : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                               DCM_AccessionNumber, DCM_StudyInstanceUID, DCM_RequestedProcedureID,
                               DCM_RequestedProcedureDescription})
        query.insertEmptyElement(k);
    DcmItem* step = nullptr;
    // Item number -2 appends a new item to the sequence, creating the sequence if needed.
    query.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
    if (step) {
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, day.toString("yyyyMMdd").toLatin1().constData());
        for (const DcmTagKey& k : {DCM_ScheduledStationAETitle, DCM_ScheduledProcedureStepStartTime, DCM_Modality,
                                   DCM_ScheduledPerformingPhysicianName, DCM_ScheduledProcedureStepDescription,
                                   DCM_ScheduledProcedureStepID})
            step->insertEmptyElement(k);
    }
    scu.sink = &r.answers;
    // A negative limit becomes 0; cast directly it would wrap to a huge size.
    scu.maxAnswers = size_t(std::max(0, maxAnswers));
    // No response list is passed, as the handler has already put the answers into r.answers
    // through sink.
    const OFCondition c = scu.sendFINDRequest(id, &query, nullptr);
    scu.sink = nullptr;
    r.truncated = scu.truncated;
    if (c.bad()) {
        r.error = Why(c);
        r.answers.clear();
        scu.abortAssociation();
        return r;
    }
    scu.releaseAssociation();
    // A completed exchange can still end in a failure status. The answers gathered so far are then
    // dropped, so a result that is not ok carries none.
    if (scu.finalStatus != 0x0000) {
        r.error = QString("the worklist answered with status 0x%1").arg(scu.finalStatus, 4, 16, QChar('0'));
        r.answers.clear();
        return r;
    }
    r.ok = true;
    return r;
}

}
