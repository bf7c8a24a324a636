// The customer's examination of the day in the detection window: started or
// continued when the window opens, the finger being examined (the strip in
// the title band, the keys 1 to 8), and every snapshot and clip filed with
// its finger: in its sidecar, in the register, and said by mediaFiled.
#include "mainwnd/QuorvelDlg.h"

#include "app/Ini.h"
#include "app/Log.h"
#include "app/QuorvelApp.h"
#include "examination/ExaminationStore.h"
#include "mainwnd/FingerStrip.h"
#include "mainwnd/MeasureTools.h"
#include "mainwnd/PreparationDlg.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QShortcut>

namespace {
const char* const kSection = "examination";

QString SetupFile()
{
    return CQuorvelApp::ProgramFolder() + QStringLiteral("Setup.ini");
}
}  // namespace

QString CQuorvelDlg::RememberedOperator()
{
    return ini::GetPrivateProfileString(QString::fromLatin1(kSection), QStringLiteral("operator"), QString(),
                                        SetupFile());
}

QString CQuorvelDlg::RememberedInstitution()
{
    return ini::GetPrivateProfileString(QString::fromLatin1(kSection), QStringLiteral("institution"), QString(),
                                        SetupFile());
}

void CQuorvelDlg::Remember(const QString& op, const QString& institution)
{
    ini::WritePrivateProfileString(QString::fromLatin1(kSection), QStringLiteral("operator"), op, SetupFile());
    ini::WritePrivateProfileString(QString::fromLatin1(kSection), QStringLiteral("institution"), institution,
                                   SetupFile());
}

void CQuorvelDlg::StartExamination()
{
    // The guest has no record: its pictures are filed nowhere but its folder.
    if (!m_customer.selected || m_customer.member.Number.isEmpty())
        return;
    auto store = std::make_unique<exam::ExaminationStore>();
    if (!store->Open(CQuorvelApp::ProgramFolder() + QStringLiteral("UserData.mdb"))) {
        qCWarning(lcRegister, "no examination for customer %s: %s", qPrintable(m_customer.member.Number),
                  qPrintable(store->Error()));
        return;
    }
    exam::ExaminationStart start;
    start.customer = m_customer.member.Number;
    start.when = QDateTime::currentDateTime();
    start.op = RememberedOperator();
    if (start.op.isEmpty())
        start.op = m_customer.member.Operator;
    start.institution = RememberedInstitution();
    start.capture = QSize(m_feed->m_nFrameWidth.load(), m_feed->m_nFrameHeight.load());
    start.magnification = m_feed->m_nScaleIndex.load() == 1 ? QStringLiteral("200X") : QStringLiteral("50X");
    exam::Examination e;
    bool continued = false;
    if (!store->StartOrContinue(start, &e, &continued)) {
        qCWarning(lcRegister, "no examination for customer %s: %s", qPrintable(m_customer.member.Number),
                  qPrintable(store->Error()));
        return;
    }
    m_feed->SetExamination({e.id, e.uid, e.customer});
    m_exams = std::move(store);
}

void CQuorvelDlg::CreateFingerStrip()
{
    m_pFingers = new FingerStrip(this);
    m_pFingers->setFont(theApp().m_fontText);
    connect(m_pFingers, &FingerStrip::chosen, this, [this](exam::Finger f) { ChooseFinger(f); });
    connect(m_feed.get(), &LiveFeed::fingerChanged, m_pFingers, &FingerStrip::SetFinger);
    // Keys 1 to 8 (the number row and the keypad): the fingers in the strip's order.
    for (int k = 1; k <= 8; ++k)
        for (const QKeyCombination key : {QKeyCombination(Qt::Key(Qt::Key_0 + k)),
                                          QKeyCombination(Qt::KeypadModifier, Qt::Key(Qt::Key_0 + k))}) {
            auto* s = new QShortcut(key, this);
            s->setObjectName(QStringLiteral("fingerKey%1").arg(k));
            s->setContext(Qt::WindowShortcut);
            connect(s, &QShortcut::activated, this, [this, k] { ChooseFinger(exam::FingerForKey(k)); });
        }
    CountPictures();
}

void CQuorvelDlg::ChooseFinger(exam::Finger f)
{
    m_feed->SetFinger(f);
    if (m_pFingers)
        m_pFingers->SetFinger(f);
}

exam::Finger CQuorvelDlg::CurrentFinger() const
{
    return m_feed->Finger();
}

void CQuorvelDlg::CountPictures()
{
    if (!m_pFingers || !m_exams)
        return;
    // After every snapshot: counted by the register, so a long day's
    // examination costs no more than a short one's.
    std::array<int, int(exam::Finger::L5) + 1> counts{};
    if (!m_exams->PictureCounts(m_feed->Examination().id, &counts))
        return;
    for (exam::Finger f : exam::kExaminedFingers)
        m_pFingers->SetPictureCount(f, counts[size_t(f)]);
}

int CQuorvelDlg::PlaceFingerStrip(int left, int right, int nameWidth, const QRect& title)
{
    // Right of the customer's name, the band's height less a margin. The
    // name comes first: the strip narrows to its least width before the
    // name is cut.
    if (!m_pFingers)
        return right;
    const int h = std::max(16, title.height() - 8);
    const int room = std::max(0, right - left);
    const int w = std::min({m_pFingers->WidthFor(h), room,
                            std::max(m_pFingers->LeastWidth(h), room - nameWidth - 12)});
    m_pFingers->setGeometry(right - w, title.y() + (title.height() - h) / 2, w, h);
    m_pFingers->show();
    m_pFingers->raise();
    return right - w - 12;
}

QJsonObject CQuorvelDlg::RecordFields(exam::Finger finger) const
{
    QJsonObject o;
    o["finger"] = finger == exam::Finger::None ? QJsonValue() : QJsonValue(exam::FingerCode(finger));
    const exam::CurrentExamination& e = m_feed->Examination();
    o["examination"] = e.IsNone() ? QJsonValue() : QJsonValue(e.uid);
    return o;
}

void CQuorvelDlg::FileMedia(const QString& path, exam::MediaKind kind, exam::Finger finger)
{
    const QSize size(m_feed->m_nFrameWidth.load(), m_feed->m_nFrameHeight.load());
    exam::FiledMedia filed;
    filed.path = path;
    filed.kind = kind;
    filed.finger = finger;
    const exam::CurrentExamination& e = m_feed->Examination();
    if (m_exams && !e.IsNone()) {
        exam::MediaRecord rec;
        rec.examination = e.id;
        rec.kind = kind;
        rec.finger = finger;
        rec.file = QFileInfo(path).fileName();
        rec.taken = QFileInfo(path).lastModified();
        rec.size = size;
        if (m_pMeasure)
            m_pMeasure->ScaleFor(size, &rec.umPerPxX, &rec.umPerPxY, &rec.calibration);
        if (m_exams->AddMedia(rec)) {
            // The examination starts before a camera gives pictures; the
            // first picture tells which camera and scale it was taken with.
            if (kind == exam::MediaKind::Picture) {
                const CameraSession::Source source = m_session.ActiveSource();
                const QString camera = source == CameraSession::Source::Usb    ? m_session.UsbDevice()
                                       : source == CameraSession::Source::Wifi ? QStringLiteral("Wi-Fi")
                                                                               : QString();
                if (!m_exams->NoteDevice(e.id, camera, size, rec.calibration))
                    qCWarning(lcRegister, "examination %lld: camera not noted: %s", e.id,
                              qPrintable(m_exams->Error()));
            }
            filed.examination = e.id;
            filed.examinationUid = e.uid;
            filed.row = rec.id;
        } else {
            qCWarning(lcRegister, "%s not filed with its examination: %s", qPrintable(path),
                      qPrintable(m_exams->Error()));
        }
    }
    if (kind == exam::MediaKind::Picture && filed.row)
        CountPictures();
    m_feed->NoteFiled(filed);
}

void CQuorvelDlg::OnClipStored(const QString& path)
{
    if (m_bClosing)
        return;
    // The clip's own record beside it, as a snapshot's.
    WriteSidecarThenFile(path, exam::MediaKind::Clip, m_feed->ClipFinger());
}

CPreparationDlg* CQuorvelDlg::OpenPreparation()
{
    const exam::CurrentExamination& now = m_feed->Examination();
    exam::Examination e;
    if (!m_exams || now.IsNone() || !m_exams->Find(now.id, &e))
        return nullptr;
    auto* dlg = new CPreparationDlg(e, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    const qint64 id = now.id;
    connect(dlg, &QDialog::accepted, this, [this, dlg, id] {
        if (!m_exams)
            return;
        if (!m_exams->SetStaff(id, dlg->Operator(), dlg->Institution()) || !m_exams->SetChecklist(id, dlg->Answers()))
            qCWarning(lcRegister, "preparation of examination %lld not stored: %s", id, qPrintable(m_exams->Error()));
        Remember(dlg->Operator(), dlg->Institution());
    });
    dlg->open();
    return dlg;
}
