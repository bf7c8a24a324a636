#pragma once
// [dicom] of Device.ini: where pictures and reports are stored and where the
// day's worklist comes from. Every value empty by default: then nothing of
// DICOM runs.
#include <QString>

struct DicomPeer {
    QString host;
    int port = 104;
    QString calledAet;    // the peer's AE title
    QString callingAet;   // ours
    int timeoutSec = 10;  // connect, association and every message

    bool IsSet() const { return !host.isEmpty() && !calledAet.isEmpty(); }
};

struct DicomConfig {
    QString ownAet = QStringLiteral("QUORVEL");
    DicomPeer store;      // StoreHost / StorePort / StoreAET
    DicomPeer worklist;   // WorklistHost / WorklistPort / WorklistAET
    QString institution;  // Institution= (the clinic's name in every object)
    QString station;      // Station= (this workstation's name), default the host name
    // Why a value was refused ("" when all is well); a refused peer is off.
    QString problem;

    bool StoreEnabled() const { return store.IsSet(); }
    bool WorklistEnabled() const { return worklist.IsSet(); }
};

// An AE title: 1-16 characters of printable ASCII, no backslash, not all blanks.
bool IsValidAet(const QString& aet);
// Reads [dicom] of the ini file at `path` (a missing file: all off).
DicomConfig ReadDicomConfig(const QString& path);
// [dicom] of Device.ini in the program folder.
DicomConfig ReadDicomConfig();
