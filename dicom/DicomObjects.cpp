/*
 * Builds DICOM objects in memory for pictures and PDF reports, and supplies the UID and text
 * helpers they need. Both builders check their input first, then prepare the library, write the
 * shared patient, study and equipment part through PutCommon, and add their own series and
 * content. Study and series UIDs are computed from names, not stored, so objects made at different
 * times for one examination still meet in the same study. The instance UID is random, so building
 * the same picture twice gives two distinct objects. The caller owns the returned object; a
 * refusal returns null with a reason.
 */
#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>

#include <mutex>

namespace dicom {

// The network code and both builders call this, possibly from different threads; call_once makes
// the later ones wait for the first and then pass straight through.
void InitDicomLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Failures reach the operator through our own texts.
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        (void)dcmDataDict.isDictionaryLoaded();
    });
}

// Writes the UUID as one 128-bit decimal number under the 2.25 root. A UUID whose bytes are all
// zero but a last 0xff gives 2.25.255. The largest value has 39 digits, so the result is at most
// 44 characters, within the 64 a UID may have.
QString UidFromUuid(const QUuid& uuid)
{
    const QByteArray b = uuid.toRfc4122();
    unsigned __int128 v = 0;
    // The RFC 4122 bytes come most significant first, so each one shifts the earlier ones up.
    for (const char c : b)
        v = (v << 8) | static_cast<unsigned char>(c);
    char digits[48];
    int n = 0;
    // The digits come out lowest first and are read back in reverse below. Testing at the end
    // gives the value 0 its one digit.
    do {
        digits[n++] = char('0' + int(v % 10));
        v /= 10;
    } while (v);
    QString out = QStringLiteral("2.25.");
    while (n)
        out += QChar(digits[--n]);
    return out;
}

QString NewUid()
{
    return UidFromUuid(QUuid::createUuid());
}

namespace {
// Our own namespace for name-based UUIDs of studies and series.
const QUuid kNamespace("{6d0c3b8e-5f0a-4b1e-9a55-2f1f6c0de829}");
}

// A study UID the examination already carries wins. Otherwise the UID depends on the installation
// and the examination id, so equal ids on two installations stay apart. Changing the text that is
// hashed would split existing examinations into new studies.
QString StudyUid(const DicomExamination& exam, const QString& installationId)
{
    if (!exam.studyUid.isEmpty())
        return exam.studyUid;
    return UidFromUuid(QUuid::createUuidV5(kNamespace, "study:" + installationId + ":" + exam.id));
}

// The kind keeps the series of one study apart: "image" and "report" give different UIDs, and the
// same kind gives the same UID again.
QString SeriesUid(const QString& studyUid, const char* kind)
{
    return UidFromUuid(QUuid::createUuidV5(kNamespace, "series:" + studyUid + ":" + QLatin1String(kind)));
}

// Control characters and backslashes become blanks, since a backslash separates values in DICOM
// text. The limit counts UTF-16 units, and trimming comes last, so the result may be shorter than
// the limit.
QString ClipText(const QString& text, int chars)
{
    QString t = text;
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\')
            c = u' ';
    if (t.size() > chars) {
        // A cut must not part a surrogate pair: with a limit of 16 and a high surrogate at index
        // 15, only 15 units are kept.
        int cut = chars;
        if (cut > 0 && t.at(cut - 1).isHighSurrogate())
            --cut;
        t.truncate(cut);
    }
    return t.trimmed();
}

// The caret separates the parts of a DICOM person name and the equals sign its groups, so in free
// text both become blanks, and the whole is stored as a single part.
QString PersonNameFromText(const QString& text)
{
    QString t = text;
    t.replace(u'^', u' ').replace(u'=', u' ');
    return ClipText(t, 64);
}

// Takes a side and a digit from 1 (thumb) to 5 (little finger), in either case and with blanks
// around. " l2 " becomes L2, picks entry 1, the index finger, and sets laterality L. On other text
// it returns false and leaves out untouched.
bool ParseFinger(const QString& finger, FingerCode& out)
{
    static const FingerCode kDigits[5] = {
        {"76505004", "Thumb", 0},         {"83738005", "Index finger", 0},
        {"65531009", "Middle finger", 0}, {"82002001", "Ring finger", 0},
        {"12406000", "Little finger", 0},
    };
    const QString f = finger.trimmed().toUpper();
    if (f.size() != 2 || (f[0] != u'L' && f[0] != u'R') || f[1] < u'1' || f[1] > u'5')
        return false;
    out = kDigits[f[1].unicode() - '1'];
    out.laterality = char(f[0].unicode());
    return true;
}

// An element that cannot be read gives an empty string. Several values come back in one string,
// joined by backslashes, and the bytes are taken as UTF-8.
QString Text(DcmItem& item, unsigned group, unsigned element)
{
    OFString v;
    if (item.findAndGetOFStringArray(DcmTagKey(Uint16(group), Uint16(element)), v).bad())
        return {};
    return QString::fromUtf8(v.c_str(), qsizetype(v.length()));
}

namespace {

// UTF-8 matches the ISO_IR 192 character set that PutCommon declares; the two must change
// together.
void Put(DcmItem& item, const DcmTagKey& tag, const QString& value)
{
    const QByteArray u = value.toUtf8();
    item.putAndInsertString(tag, u.constData());
}

void PutCode(DcmItem& item, const char* value, const char* scheme, const char* meaning)
{
    item.putAndInsertString(DCM_CodeValue, value);
    item.putAndInsertString(DCM_CodingSchemeDesignator, scheme);
    item.putAndInsertString(DCM_CodeMeaning, meaning);
}

QString Da(const QDate& d) { return d.isValid() ? d.toString("yyyyMMdd") : QString(); }
QString Tm(const QTime& t) { return t.isValid() ? t.toString("HHmmss") : QString(); }
QString Dt(const QDateTime& t)
{
    if (!t.isValid())
        return {};
    // The sign is written separately from the absolute minutes. An offset of -12600 seconds is
    // -210 minutes and gives -0330; half an hour west gives -0030, where a signed hour of 0 would
    // lose the minus.
    const int off = t.offsetFromUtc() / 60;
    return t.toString("yyyyMMddHHmmss")
        + QString::asprintf("%c%02d%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
}
QString Tz(const QDateTime& t)
{
    const int off = t.offsetFromUtc() / 60;
    return QString::asprintf("%c%02d%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
}

// Returns false so that it can end a bool function; the builders use the comma operator to drop
// that value and return nullptr instead.
bool Fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Patient, General Study, General Equipment, SOP Common: the part both kinds share.
void PutCommon(DcmItem& ds, const DicomPatient& patient, const DicomExamination& exam,
               const DicomSource& source, const char* sopClass, const QDateTime& made)
{
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    ds.putAndInsertString(DCM_SOPClassUID, sopClass);
    Put(ds, DCM_SOPInstanceUID, NewUid());
    Put(ds, DCM_InstanceCreationDate, Da(made.date()));
    Put(ds, DCM_InstanceCreationTime, Tm(made.time()));
    Put(ds, DCM_TimezoneOffsetFromUTC, Tz(made));

    // Leaves room for three name groups of 64 characters and the two equals signs between them,
    // 194 in all. The carets and equals signs stay, so the name must already be in DICOM form.
    Put(ds, DCM_PatientName, ClipText(patient.name, 64 * 3 + 2));
    Put(ds, DCM_PatientID, ClipText(patient.patientId, 64));
    Put(ds, DCM_PatientBirthDate, Da(patient.birthDate));
    Put(ds, DCM_PatientSex, patient.sex ? QString(QChar(patient.sex)) : QString());

    const QString study = StudyUid(exam, source.installationId);
    // The study keeps the examination's start time, so its pictures and reports agree on it
    // whenever they are made; without a valid start the object's own time stands in.
    const QDateTime started = exam.started.isValid() ? exam.started : made;
    Put(ds, DCM_StudyInstanceUID, study);
    Put(ds, DCM_StudyDate, Da(started.date()));
    Put(ds, DCM_StudyTime, Tm(started.time()));
    // Written empty on purpose: the standard wants this element present even when its value is
    // unknown. The accession number below is the same case.
    ds.putAndInsertString(DCM_ReferringPhysicianName, "");
    // Study ID is a short string: the examination id's last 16 characters.
    Put(ds, DCM_StudyID, ClipText(exam.id.right(16), 16));
    ds.putAndInsertString(DCM_AccessionNumber, "");
    if (!exam.description.isEmpty())
        Put(ds, DCM_StudyDescription, ClipText(exam.description, 64));

    ds.putAndInsertString(DCM_Manufacturer, "Quorvel");
    Put(ds, DCM_ManufacturerModelName, "Quorvel capillary microscope");
    Put(ds, DCM_SoftwareVersions, ClipText(QCoreApplication::applicationVersion().isEmpty()
                                               ? QStringLiteral("1.0")
                                               : QCoreApplication::applicationVersion(), 64));
    // The examination's own institution goes before the configured one, and with neither the
    // element is left out.
    const QString& institution = exam.institution.isEmpty() ? source.institution : exam.institution;
    if (!institution.isEmpty())
        Put(ds, DCM_InstitutionName, ClipText(institution, 64));
    if (!source.station.isEmpty())
        Put(ds, DCM_StationName, ClipText(source.station, 16));
}

void PutOperator(DcmItem& ds, const DicomExamination& exam, const DicomSource& source)
{
    const QString& name = exam.operatorName.isEmpty() ? source.operatorName : exam.operatorName;
    if (!name.isEmpty())
        Put(ds, DCM_OperatorsName, PersonNameFromText(name));
}

}

std::unique_ptr<DcmFileFormat> MakePictureObject(const DicomPatient& patient, const DicomExamination& exam,
                                                 const DicomSource& source, const DicomPicture& picture,
                                                 QString* error)
{
    const bool sizeOk = (picture.width == 1280 && picture.height == 720)
        || (picture.width == 640 && picture.height == 480);
    if (!sizeOk)
        return Fail(error, QString("a %1 x %2 picture is neither 1280 x 720 nor 640 x 480")
                               .arg(picture.width).arg(picture.height)), nullptr;
    // The rows must be packed without padding, three bytes a pixel: 1280 x 720 needs 2764800 bytes
    // and 640 x 480 needs 921600. Rows padded to a multiple of four would shift the picture
    // wherever padding is added.
    if (picture.rgb.size() != qsizetype(picture.width) * picture.height * 3)
        return Fail(error, "the picture's rows do not match its size"), nullptr;

    InitDicomLibrary();
    auto ff = std::make_unique<DcmFileFormat>();
    DcmDataset& ds = *ff->getDataset();
    // Taken once, so that the creation, content and acquisition times of the object agree even
    // when the clock has to stand in.
    const QDateTime taken = picture.taken.isValid() ? picture.taken : QDateTime::currentDateTime();
    PutCommon(ds, patient, exam, source, kVlPhotographicImageStorage, taken);

    // General Series: the examination's pictures are one series.
    ds.putAndInsertString(DCM_Modality, "XC");
    // Computes the same study UID as PutCommon did, because both start from the same examination
    // and installation id.
    Put(ds, DCM_SeriesInstanceUID, SeriesUid(StudyUid(exam, source.installationId), "image"));
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    PutOperator(ds, exam, source);

    FingerCode finger{};
    const bool hasFinger = ParseFinger(exam.finger, finger);
    // With the finger the picture's laterality says the side; without, the series says it is not known.
    if (!hasFinger)
        ds.putAndInsertString(DCM_Laterality, "");

    // General Image / VL Image
    Put(ds, DCM_InstanceNumber, QString::number(taken.time().msecsSinceStartOfDay() / 1000 + 1));
    ds.putAndInsertString(DCM_PatientOrientation, "");
    Put(ds, DCM_ContentDate, Da(taken.date()));
    Put(ds, DCM_ContentTime, Tm(taken.time()));
    Put(ds, DCM_AcquisitionDateTime, Dt(taken));
    ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
    ds.putAndInsertString(DCM_LossyImageCompression, "00");
    ds.putAndInsertString(DCM_BurnedInAnnotation, "YES");   // the time stamp is in the picture
    ds.insertEmptyElement(DCM_AcquisitionContextSequence);
    if (hasFinger) {
        DcmItem* region = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region, -2).good() && region) {
            PutCode(*region, finger.code, "SCT", finger.meaning);
            DcmItem* side = nullptr;
            // The side is nested inside the region item because it qualifies the finger, not the
            // picture as a whole.
            if (region->findOrCreateSequenceItem(DCM_AnatomicRegionModifierSequence, side, -2).good() && side)
                PutCode(*side, finger.laterality == 'L' ? "7771000" : "24028007", "SCT",
                        finger.laterality == 'L' ? "Left" : "Right");
        }
        ds.putAndInsertString(DCM_ImageLaterality, finger.laterality == 'L' ? "L" : "R");
    }
    if (picture.micronsPerPixel > 0) {
        // Pixel Spacing is in mm: between rows (down a column) first, then between columns.
        const double down = picture.micronsPerPixelY > 0 ? picture.micronsPerPixelY : picture.micronsPerPixel;
        // With 2.5 microns across and no separate value down, both numbers are 0.0025. The
        // backslash separates the two values, so this text must not pass through ClipText, which
        // would blank it.
        Put(ds, DCM_PixelSpacing, QString::number(down / 1000.0, 'g', 10) + "\\"
                + QString::number(picture.micronsPerPixel / 1000.0, 'g', 10));
    }

    ds.putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    // 0 means the samples lie as R, G, B for each pixel, the order the three bytes per pixel are
    // handed over in.
    ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds.putAndInsertUint16(DCM_Rows, Uint16(picture.height));
    ds.putAndInsertUint16(DCM_Columns, Uint16(picture.width));
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Both accepted sizes give an even number of bytes, so no padding is needed here, unlike for a
    // report.
    ds.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(picture.rgb.constData()),
                              static_cast<unsigned long>(picture.rgb.size()));
    return ff;
}

std::unique_ptr<DcmFileFormat> MakePdfObject(const DicomPatient& patient, const DicomExamination& exam,
                                             const DicomSource& source, const QByteArray& pdf,
                                             const QString& title, const QDateTime& made, QString* error)
{
    if (!pdf.startsWith("%PDF-"))
        return Fail(error, "the report is not a PDF"), nullptr;
    // The limit is even, so adding a pad byte to an odd report cannot take it past the limit.
    if (pdf.size() > 0x7ffffffe)
        return Fail(error, "the report is too large"), nullptr;
    InitDicomLibrary();
    auto ff = std::make_unique<DcmFileFormat>();
    DcmDataset& ds = *ff->getDataset();
    const QDateTime when = made.isValid() ? made : QDateTime::currentDateTime();
    PutCommon(ds, patient, exam, source, kEncapsulatedPdfStorage, when);

    ds.putAndInsertString(DCM_Modality, "DOC");
    // The report shares the study of the pictures but gets a series of its own, since its kind and
    // modality differ.
    Put(ds, DCM_SeriesInstanceUID, SeriesUid(StudyUid(exam, source.installationId), "report"));
    ds.putAndInsertString(DCM_SeriesNumber, "2");
    PutOperator(ds, exam, source);
    ds.putAndInsertString(DCM_ConversionType, "WSD");

    // The second of the day counted from 1: midnight gives 1 and 10:15:30 gives 36931. Two objects
    // made within the same second share the number; their instance UIDs tell them apart.
    Put(ds, DCM_InstanceNumber, QString::number(when.time().msecsSinceStartOfDay() / 1000 + 1));
    Put(ds, DCM_ContentDate, Da(when.date()));
    Put(ds, DCM_ContentTime, Tm(when.time()));
    Put(ds, DCM_AcquisitionDateTime, Dt(when));
    ds.putAndInsertString(DCM_BurnedInAnnotation, "YES");   // the report names the customer
    Put(ds, DCM_DocumentTitle, ClipText(title, 1024));
    ds.insertEmptyElement(DCM_ConceptNameCodeSequence);
    ds.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // OB values have an even length; the document's own length says where it ends.
    QByteArray body = pdf;
    // A report of 1001 bytes is stored as 1002, while the length element below still says 1001, so
    // a reader can drop the pad byte. The padding goes into a copy, as the caller's bytes are
    // const.
    if (body.size() % 2)
        body.append('\0');
    ds.putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(body.constData()),
                              static_cast<unsigned long>(body.size()));
    ds.putAndInsertUint32(DCM_EncapsulatedDocumentLength, Uint32(pdf.size()));
    return ff;
}

}
