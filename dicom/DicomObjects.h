#pragma once
// The DICOM objects the program writes: a snapshot as a VL Photographic
// Image and the report's PDF as an Encapsulated PDF, both in the study of
// their examination. Texts are UTF-8 (ISO_IR 192) and cut to what their
// value representation holds.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>

class DcmFileFormat;
class DcmItem;

inline constexpr char kVlPhotographicImageStorage[] = "1.2.840.10008.5.1.4.1.1.77.1.4";
inline constexpr char kEncapsulatedPdfStorage[] = "1.2.840.10008.5.1.4.1.1.104.1";

// Who is in the picture.
struct DicomPatient {
    QString patientId;   // the worklist's when the customer came from it, else the register number
    QString name;        // a DICOM person name ("Family^Given=Ideographic"), as the worklist gave it
    QDate birthDate;     // invalid: unknown
    char sex = 0;        // 'M', 'F', 'O'; 0 unknown
};

// The examination a picture or report belongs to: one study each. Filled by
// whoever keeps examinations; an empty studyUid is derived from the id, so
// the same examination always gives the same study.
struct DicomExamination {
    QString id;          // stable for the examination's life
    QString studyUid;    // "" : derived from id
    QString finger;      // "L1".."L5", "R1".."R5" (hand, digit counted from the thumb), "" unknown
    QDateTime started;   // the study's date and time
    QString description; // the study description, "" none
    // Who examined where, as the examination record has it; "" : the
    // service's operator and the settings' institution.
    QString operatorName;
    QString institution;
};

// The place and people around the object.
struct DicomSource {
    QString institution;
    QString station;
    QString operatorName;   // plain text, becomes a one-component person name
    QString installationId; // names this installation in derived UIDs
};

// A snapshot: packed RGB rows (width * 3 bytes each).
struct DicomPicture {
    int width = 0;
    int height = 0;
    QByteArray rgb;
    QDateTime taken;
    double micronsPerPixel = 0;   // the calibrated scale across a row, 0 when not calibrated
    double micronsPerPixelY = 0;  // down a column; 0: the same as across
};

namespace dicom {

// Quiets DCMTK's own logging and loads its dictionary, once; cheap to call again.
void InitDicomLibrary();

// "2.25." and the UUID as one decimal number.
QString UidFromUuid(const QUuid& uuid);
QString NewUid();
// The study of an examination: the same for the same installation and id.
QString StudyUid(const DicomExamination& exam, const QString& installationId);
// One series per study and kind ("image", "report").
QString SeriesUid(const QString& studyUid, const char* kind);

// Plain text as a one-component person name: no '^', '=' or '\', at most 64.
QString PersonNameFromText(const QString& text);
// Cut to at most `chars` characters, never half a surrogate pair; control
// characters and backslashes (the value delimiter) become blanks.
QString ClipText(const QString& text, int chars);

struct FingerCode {
    const char* code;      // SNOMED CT
    const char* meaning;
    char laterality;       // 'L', 'R'
};
// "" or anything else that is not a finger: false.
bool ParseFinger(const QString& finger, FingerCode& out);

// nullptr and *error when the input cannot make a valid object (a picture
// of another size than 1280 x 720 or 640 x 480, no RGB rows of that size).
std::unique_ptr<DcmFileFormat> MakePictureObject(const DicomPatient& patient, const DicomExamination& exam,
                                                 const DicomSource& source, const DicomPicture& picture,
                                                 QString* error = nullptr);
std::unique_ptr<DcmFileFormat> MakePdfObject(const DicomPatient& patient, const DicomExamination& exam,
                                             const DicomSource& source, const QByteArray& pdf,
                                             const QString& title, const QDateTime& made,
                                             QString* error = nullptr);

// A string attribute of the dataset as UTF-8 text ("" when absent).
QString Text(DcmItem& item, unsigned group, unsigned element);

}
