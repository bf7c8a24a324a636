// The examination report's document: built for two examinations of one
// customer, turned into a .doc by the real office program and read back with
// its own text dump, in every language pack. Every finding must be there as
// typed, and every label in the pack's own words.
#include "app/Ini.h"
#include "analysis/Synthetic.h"
#include "examreport/ExamDocument.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

const char* const kPacks[] = {"English.ini", "Español.ini", "简体中文.ini", "繁體中文.ini", "한국의.ini"};

QImage Picture(QColor c)
{
    QImage img(640, 360, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

exam::ExamReportContent TwoExaminations()
{
    using namespace exam;
    ExamReportContent c;
    c.number = QStringLiteral("0005");
    c.fullName = QStringLiteral("María-José Éléonore Pérez Sanz");
    c.birthDate = QStringLiteral("1971-04-09");
    c.sex = QStringLiteral("F");
    c.institution = QStringLiteral("Klinik am See <Raum 3>");
    c.operatorName = QStringLiteral("Dr. Õnnela & 金秀");
    c.date = QStringLiteral("2026-12-21");
    c.acclimatised = Answer::Yes;
    c.noSmokingCaffeine = Answer::No;
    c.camera = QStringLiteral("usb#vid_1d6b&pid_3d21");
    c.magnification = QStringLiteral("200X");
    c.captureSize = QStringLiteral("1280 x 720");
    c.calibrationId = QStringLiteral("cal-200X-1280x720-7f3a");
    c.umPerPx = 1.2345;
    const char* keys[] = {"R2", "R3", "R4", "R5", "L2", "L3", "L4", "L5"};
    for (int i = 0; i < 8; ++i) {
        ExamFinger f;
        f.key = QString::fromLatin1(keys[i]);
        f.examined = i != 7;
        f.findings.densityPerMm = 4.0 + i * 0.7;   // 4.0, 4.7 ... 8.2
        f.findings.normal = 10 + i;
        f.findings.dilated = 20 + i;
        f.findings.giant = i == 2 ? 31 : 0;
        f.findings.morphology = i == 1 ? Morphology::Abnormal : Morphology::Normal;
        f.haemorrhages = 40 + i;
        f.avascular = i == 3;
        f.note = QStringLiteral("note-%1 ünïcödé 毛细").arg(i);
        if (i == 0)
            f.pictures = {ExamPicture{Picture(QColor(200, 120, 130)), 1.2345, {}}};
        c.fingers.push_back(f);
    }
    c.fingers[4].findings.densityPerMm.reset();   // density not evaluable
    c.chosen = Pattern::SclerodermaActive;
    c.conclusionText = QStringLiteral("Free text of the clinician: «active» & 活动期");
    c.earlierDate = QStringLiteral("2026-06-02");
    for (int i = 0; i < 8; ++i) {
        FollowUpFinger f;
        f.key = QString::fromLatin1(keys[i]);
        f.examinedThen = f.examinedNow = i != 7;
        f.densityThen = 6.1 + i;
        f.densityNow = c.fingers[size_t(i)].findings.densityPerMm;
        f.giantsThen = 50 + i;
        f.giantsNow = c.fingers[size_t(i)].findings.giant;
        c.followUp.push_back(f);
    }
    c.followUp[0].earlier = Picture(QColor(150, 90, 100));
    c.followUp[0].current = Picture(QColor(200, 120, 130));
    c.followUp[0].aligned = true;
    return c;
}

QString Profile()
{
    static QTemporaryDir dir;
    return dir.path();
}

QString Office(const QStringList& args, const QString& cwd)
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(QStringLiteral("soffice"),
            QStringList{"--headless", "--norestore", "-env:UserInstallation=" + QUrl::fromLocalFile(Profile()).toString()} +
                args);
    if (!p.waitForFinished(180000))
        return QString();
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    text.remove(QChar(0xFEFF));
    return text;
}

TEST(ExamDocument, EveryFindingAndLabelReadsBackFromTheDocInEveryPack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "no soffice";
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const exam::ExamReportContent c = TwoExaminations();
    std::vector<IniFile> packs(std::size(kPacks));
    QStringList sources;
    for (size_t i = 0; i < std::size(kPacks); ++i) {
        ASSERT_TRUE(packs[i].Load(QStringLiteral(QUORVEL_TEST_SOURCE "/res/Language/") + QString::fromUtf8(kPacks[i])));
        const exam::TextLookup text = [&, i](const char* key) {
            return packs[i].Value(QStringLiteral("Setting"), QString::fromLatin1(key), QString());
        };
        const QByteArray doc = exam::BuildExamFodt(c, text);
        const QString name = QStringLiteral("exam%1.fodt").arg(i);
        QFile f(out.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(doc);
        f.close();
        sources << name;
    }
    Office(QStringList{"--convert-to", "doc", "--outdir", out.path()} + sources, out.path());
    for (size_t i = 0; i < std::size(kPacks); ++i) {
        SCOPED_TRACE(kPacks[i]);
        const QString doc = out.filePath(QStringLiteral("exam%1.doc").arg(i));
        ASSERT_TRUE(QFileInfo(doc).size() > 0) << "no .doc";
        const QString text = Office({QStringLiteral("--cat"), doc}, out.path());
        auto pack = [&](const char* key) { return packs[i].Value(QStringLiteral("Setting"), QString::fromLatin1(key), QString()); };
        // the customer and context as typed
        for (const QString& s : {c.number, c.fullName, c.birthDate, c.institution, c.operatorName, c.date, c.camera,
                                 c.magnification, c.captureSize, c.calibrationId, QStringLiteral("1.2345"),
                                 c.conclusionText, c.earlierDate})
            EXPECT_TRUE(text.contains(s)) << s.toStdString();
        // every finding of every examined finger
        for (const exam::ExamFinger& f : c.fingers) {
            if (!f.examined)
                continue;
            for (const QString& s : {QString::number(f.findings.normal), QString::number(f.findings.dilated),
                                     QString::number(f.haemorrhages), f.note})
                EXPECT_TRUE(text.contains(s)) << s.toStdString();
            if (f.findings.densityPerMm) {
                EXPECT_TRUE(text.contains(QString::number(*f.findings.densityPerMm, 'f', 1)));
            }
        }
        EXPECT_TRUE(text.contains(QStringLiteral("31")));   // the giants
        for (const exam::FollowUpFinger& f : c.followUp)
            if (f.examinedThen) {
                EXPECT_TRUE(text.contains(QString::number(*f.densityThen, 'f', 1)));
                EXPECT_TRUE(text.contains(QString::number(f.giantsThen)));
            }
        // the pack's own words, and the verdict: giants on R4 decide
        for (const char* key : {"IDS_EXAM_TITLE", "IDS_EXAM_PREPARATION", "IDS_EXAM_FINDINGS", "IDS_EXAM_CONCLUSION",
                                "IDS_EXAM_FOLLOWUP", "IDS_EXAM_SIGNATURE", "IDS_EXAM_VERDICT_SSC", "IDS_EXAM_RULE_GIANTS",
                                "IDS_EXAM_FINGER_R4", "IDS_EXAM_PATTERN_ACTIVE", "IDS_EXAM_NOT_EXAMINED",
                                "IDS_EXAM_NOT_EVALUABLE", "IDS_EXAM_MORPH_ABNORMAL", "IDS_EXAM_PREP_ACCLIMATISED",
                                "IDS_EXAM_NOT_ASKED"}) {
            const QString t = pack(key);
            EXPECT_FALSE(t.isEmpty()) << key;
            EXPECT_TRUE(text.contains(t)) << key << " " << t.toStdString();
        }
        // the verdict's reason in the pack's own punctuation
        const QString verdict = pack("IDS_EXAM_ASIDE_DECIDED")
                                    .arg(pack("IDS_EXAM_VERDICT_SSC"), pack("IDS_EXAM_RULE_GIANTS"),
                                         pack("IDS_EXAM_DECIDING_FINGER"), pack("IDS_EXAM_FINGER_R4"));
        EXPECT_TRUE(text.contains(verdict)) << verdict.toStdString();
    }
}

TEST(ExamDocument, ScaleBarIsARoundLengthDrawnToScale)
{
    exam::ExamPicture p{Picture(Qt::black), 1.25, {}};
    const QImage img = exam::DrawReportPicture(p, QStringLiteral("%1 µm"));
    ASSERT_EQ(img.size(), p.image.size());
    // a fifth of 640 px at 1.25 µm is 160 µm: the bar is 100 µm, 80 px of white
    int white = 0;
    const int y = img.height() - 27;
    for (int x = 0; x < img.width(); ++x)
        white += img.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_NEAR(white, 80, 2);
    // no scale: nothing drawn
    exam::ExamPicture none{Picture(Qt::black), 0, {}};
    EXPECT_EQ(exam::DrawReportPicture(none, QStringLiteral("%1 µm")), none.image.convertToFormat(QImage::Format_RGB32));
}

TEST(ExamDocument, VerdictSkipsFingersNotExamined)
{
    exam::ExamReportContent c = TwoExaminations();
    EXPECT_EQ(exam::ExamVerdict(c).verdict, exam::Verdict::Scleroderma);
    EXPECT_EQ(exam::ExamVerdict(c).finger, 2);
    for (auto& f : c.fingers)
        f.examined = false;
    EXPECT_EQ(exam::ExamVerdict(c).verdict, exam::Verdict::NotEvaluable);
}

TEST(ExamDocument, FollowUpLaysTheEarlierPictureOntoTheCurrentOne)
{
    const cv::Mat scene = qa::MakeField(cv::Size(1600, 1200), 5);
    auto toImage = [](const cv::Mat& m) {
        return QImage(m.data, m.cols, m.rows, int(m.step), QImage::Format_BGR888).copy();
    };
    const QImage current = toImage(scene(cv::Rect(160, 240, 1280, 720)).clone());
    const QImage earlier = toImage(scene(cv::Rect(200, 270, 1280, 720)).clone());   // 40 px right, 30 down
    exam::ExamFinger then, now;
    then.key = now.key = QStringLiteral("L3");
    then.examined = now.examined = true;
    then.findings.densityPerMm = 8.0;
    now.findings.densityPerMm = 5.0;
    now.findings.giant = 1;

    const exam::FollowUpFinger plain = exam::MakeFollowUp(then, now, earlier, current, false);
    EXPECT_FALSE(plain.aligned);
    EXPECT_EQ(plain.earlier, earlier);
    EXPECT_EQ(plain.densityThen, 8.0);
    EXPECT_EQ(plain.densityNow, 5.0);
    EXPECT_EQ(plain.giantsNow, 1);

    const exam::FollowUpFinger f = exam::MakeFollowUp(then, now, earlier, current, true);
    ASSERT_TRUE(f.aligned);
    ASSERT_EQ(f.earlier.size(), current.size());
    // the earlier picture's pixel (x, y) now sits at (x + 40, y + 30)
    const QRect inner(100, 100, 1000, 500);
    double diffAligned = 0, diffPlain = 0;
    for (int y = inner.top(); y < inner.bottom(); y += 7)
        for (int x = inner.left(); x < inner.right(); x += 7) {
            diffAligned += std::abs(qGreen(f.earlier.pixel(x, y)) - qGreen(current.pixel(x, y)));
            diffPlain += std::abs(qGreen(earlier.pixel(x, y)) - qGreen(current.pixel(x, y)));
        }
    EXPECT_LT(diffAligned * 5, diffPlain);

    // unrelated pictures are shown as they were
    QImage noise(1280, 720, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * 31 + y * 17) % 253, (x ^ y) & 255));
    const exam::FollowUpFinger refused = exam::MakeFollowUp(then, now, noise, current, true);
    EXPECT_FALSE(refused.aligned);
    EXPECT_EQ(refused.earlier, noise);
}

}  // namespace
