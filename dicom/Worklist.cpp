#include "dicom/Worklist.h"

#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <set>
#include <string>

namespace {

// Every length an answer declares must fit in the bytes that came: the
// library reserves a value's declared length before it reads it, so a few
// bytes declaring gigabytes would otherwise reserve gigabytes. Explicit VR
// little endian; sequences and items are walked into, not skipped.
bool DeclaredLengthsFit(const uint8_t* data, size_t size)
{
    static const std::set<std::string> kShort = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                                 "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    static const std::set<std::string> kLong = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR",
                                                "UT", "UV"};
    constexpr uint32_t kUndefined = 0xffffffffu;
    auto u16 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t at = 0;
    while (at < size) {
        if (size - at < 8)
            return false;
        const uint32_t group = u16(at);
        if (group == 0xfffe) {   // item or delimiter: tag and length, no VR
            const uint32_t len = u32(at + 4);
            at += 8;
            if (len != kUndefined && len > size - at)
                return false;
            continue;   // an item's elements follow
        }
        const std::string vr(reinterpret_cast<const char*>(data + at + 4), 2);
        uint32_t len;
        if (kShort.count(vr)) {
            len = u16(at + 6);
            at += 8;
        } else if (kLong.count(vr)) {
            if (size - at < 12)
                return false;
            len = u32(at + 8);
            at += 12;
        } else {
            return false;
        }
        if (vr == "SQ") {
            if (len != kUndefined && len > size - at)
                return false;
            continue;   // its items follow
        }
        if (len == kUndefined || len > size - at)
            return false;
        at += len;
    }
    return true;
}

bool HasControl(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            return true;
    return false;
}

QString Cut(const QString& s, int chars)
{
    if (s.size() <= chars)
        return s;
    int cut = chars;
    if (cut > 0 && s.at(cut - 1).isHighSurrogate())
        --cut;
    return s.left(cut);
}

bool IsUid(const QString& s)
{
    if (s.isEmpty() || s.size() > 64 || s.startsWith('.') || s.endsWith('.') || s.contains(".."))
        return false;
    for (const QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128) && c != u'.')
            return false;
    return true;
}

QDate ParseDa(const QString& s)
{
    if (s.size() != 8)
        return {};
    for (const QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128))
            return {};
    const QDate d(s.left(4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt());
    return d.isValid() && d.year() >= 1850 ? d : QDate();
}

}

QString RegisterNameFromPersonName(const QString& pn)
{
    const QStringList groups = pn.split(u'=');
    auto parts = [](const QString& group) {
        QStringList p = group.split(u'^');
        for (QString& s : p)
            s = s.simplified();
        return p;
    };
    QString name;
    if (groups.size() > 1) {
        const QStringList ideo = parts(groups[1]);
        // Family and given name, as written in that script: no blanks.
        name = (ideo.value(0) + ideo.value(1) + ideo.value(2)).simplified();
    }
    if (name.isEmpty()) {
        const QStringList a = parts(groups[0]);
        QStringList order;
        for (const QString& s : {a.value(3), a.value(1), a.value(2), a.value(0), a.value(4)})
            if (!s.isEmpty())
                order << s;
        name = order.join(u' ');
    }
    return Cut(name, 50).trimmed();
}

std::optional<WorklistEntry> ParseWorklistAnswer(const DcmDataset& answer)
{
    dicom::InitDicomLibrary();
    // A copy: the answer as received stays as it was.
    DcmDataset ds(answer);
    if (ds.convertToUTF8().bad())
        return std::nullopt;   // a character set we cannot read: better nothing than a wrong name
    WorklistEntry e;
    e.patientId = dicom::Text(ds, 0x0010, 0x0020).trimmed();
    if (e.patientId.isEmpty() || e.patientId.size() > 64 || HasControl(e.patientId))
        return std::nullopt;
    const QString pn = dicom::Text(ds, 0x0010, 0x0010).trimmed();
    if (pn.size() > 3 * 64 + 2 || HasControl(pn))
        return std::nullopt;
    e.patientName = pn;
    e.displayName = RegisterNameFromPersonName(pn);
    if (e.displayName.isEmpty())
        return std::nullopt;
    const QString sex = dicom::Text(ds, 0x0010, 0x0040).trimmed().toUpper();
    if (sex == "M" || sex == "F" || sex == "O")
        e.sex = sex[0];
    e.birthDate = ParseDa(dicom::Text(ds, 0x0010, 0x0030).trimmed());
    const QString study = dicom::Text(ds, 0x0020, 0x000D).trimmed();
    if (IsUid(study))
        e.studyUid = study;
    const QString acc = dicom::Text(ds, 0x0008, 0x0050).trimmed();
    if (acc.size() <= 16 && !HasControl(acc))
        e.accession = acc;
    return e;
}

std::optional<WorklistEntry> ParseWorklistAnswerBytes(const uint8_t* data, size_t size)
{
    if (!data || size == 0 || size > 16 * 1024 * 1024 || !DeclaredLengthsFit(data, size))
        return std::nullopt;
    dicom::InitDicomLibrary();
    DcmInputBufferStream in;
    in.setBuffer(data, offile_off_t(size));
    in.setEos();
    DcmDataset ds;
    ds.transferInit();
    const OFCondition c = ds.read(in, EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength);
    ds.transferEnd();
    if (c.bad())
        return std::nullopt;
    return ParseWorklistAnswer(ds);
}

std::vector<WorklistEntry> ParseWorklistAnswers(const std::vector<const DcmDataset*>& answers)
{
    std::vector<WorklistEntry> out;
    std::set<QString> seen;
    for (const DcmDataset* a : answers) {
        if (!a)
            continue;
        std::optional<WorklistEntry> e = ParseWorklistAnswer(*a);
        if (e && seen.insert(e->patientId).second)
            out.push_back(std::move(*e));
    }
    return out;
}
