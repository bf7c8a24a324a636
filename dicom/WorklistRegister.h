#pragma once
// The worklist meets the customer register: customers from the worklist are
// matched by their PatientID, kept beside the register number in the table
// dicom_patient of the same file. Everything from the worklist is bound as
// data, never pasted into a statement.
#include "dicom/DicomConfig.h"
#include "dicom/DicomObjects.h"
#include "dicom/Worklist.h"

#include <QDate>
#include <QString>

#include <vector>

struct WorklistApply {
    bool ok = false;
    QString error;      // why nothing was changed
    int added = 0;
    int updated = 0;    // existing customers that got a value they lacked
    int unchanged = 0;
    int skipped = 0;    // no free register number left
};

// In one transaction (all or nothing) on the register at `path`, which must
// exist: adds every entry whose PatientID is not known yet under the next free
// number, with its name, sex, birth date and age on `today`; fills in an
// existing customer's sex, birth date and age only where the register has none.
WorklistApply ApplyWorklist(const QString& registerPath, const std::vector<WorklistEntry>& entries,
                            const QDate& today);

struct WorklistSync {
    bool reached = false;   // the worklist answered
    QString error;          // why not, or why the register was not changed
    bool truncated = false; // the server sent more than we read
    WorklistApply apply;
};
// Asks the worklist for the patients scheduled `today` and applies them to
// the register. Blocking (time-outs on every step): call it off the UI
// thread. A worklist that cannot be reached leaves the register untouched.
WorklistSync SyncWorklist(const DicomPeer& peer, const QString& registerPath, const QDate& today);

// The DICOM identity of the register customer with this number: the
// worklist's PatientID and person name when the customer came from it, else
// the register number and the register name. An unknown number gives the
// number and `fallbackName`.
DicomPatient PatientForCustomer(const QString& registerPath, const QString& number, const QString& fallbackName);

// Age in whole years on `today`; 0 when unknown or not yet one.
int AgeOn(const QDate& birth, const QDate& today);
