#pragma once
// The day's worklist as the register needs it. ParseWorklistAnswer is a
// pure function of one C-FIND answer: nothing from the network is trusted,
// every text is converted to UTF-8, checked and cut to what it may hold.
#include <QDate>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class DcmDataset;

struct WorklistEntry {
    QString patientId;     // 1-64 characters, no control characters
    QString patientName;   // the DICOM person name as sent (UTF-8, at most 194 characters)
    QString displayName;   // the name for the register (at most 50 characters, never empty)
    QChar sex;             // 'M', 'F', 'O' or null
    QDate birthDate;       // invalid when absent or not a date
    QString studyUid;      // the worklist's Study Instance UID, "" when none or not a UID
    QString accession;     // Accession Number, "" none
};

// nullptr-safe: nothing for an answer without a usable PatientID or name.
std::optional<WorklistEntry> ParseWorklistAnswer(const DcmDataset& answer);
// The same for an answer given as a dataset byte stream (little endian
// explicit VR, no file meta), as it comes off the network.
std::optional<WorklistEntry> ParseWorklistAnswerBytes(const uint8_t* data, size_t size);

// A person name ("Family^Given^Middle^Prefix^Suffix=Ideographic=Phonetic")
// as the register writes names: the ideographic group when there is one
// (its parts joined without blanks), else the alphabetic one as
// "Given Middle Family"; at most 50 characters.
QString RegisterNameFromPersonName(const QString& pn);

// Answers in order, duplicates of a PatientID dropped (the first one wins).
std::vector<WorklistEntry> ParseWorklistAnswers(const std::vector<const DcmDataset*>& answers);
