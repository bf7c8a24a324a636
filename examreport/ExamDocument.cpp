#include "examreport/ExamDocument.h"

#include "analysis/Align.h"
#include "report/ReportDocument.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstring>

namespace exam {
namespace {

constexpr double kPageWidthCm = 21.0, kPageHeightCm = 29.7;
constexpr double kMarginCm = 2.0;
constexpr double kTextWidthCm = kPageWidthCm - 2 * kMarginCm;

QString Cm(double v) { return QString::number(v, 'f', 3) + QLatin1String("cm"); }

QString Number(std::optional<double> v)
{
    return v ? QString::number(ShownDensity(*v), 'f', 1) : QString();
}

// The body of the document, written in reading order.
class Writer {
public:
    explicit Writer(const TextLookup& text) : m_text(text) {}
    QString T(const char* key) const { return CleanReportText(m_text(key)); }

    void Para(const QString& style, const QString& text)
    {
        m_x += QStringLiteral("<text:p text:style-name=\"%1\">").arg(style) + OdfRunXml(CleanReportText(text)) +
               QLatin1String("</text:p>\n");
    }
    // "Label: value" with the label bold; the value as typed.
    void Field(const QString& label, const QString& value)
    {
        m_x += QLatin1String("<text:p text:style-name=\"Body\"><text:span text:style-name=\"Strong\">") +
               OdfRunXml(CleanReportText(label)) + QLatin1String(":</text:span> ") +
               OdfRunXml(CleanReportText(value)) + QLatin1String("</text:p>\n");
    }
    void Heading(const char* key) { Para(QStringLiteral("Heading"), T(key)); }

    // A table whose columns have these widths (cm); `cells` false: no borders.
    void BeginTable(const std::vector<double>& widthsCm, bool borders = true)
    {
        const int t = ++m_tables;
        m_cellStyle = QLatin1String(borders ? "Cell" : "Plain");
        double total = 0;
        for (double w : widthsCm)
            total += w;
        m_styles += QStringLiteral("<style:style style:name=\"Tab%1\" style:family=\"table\"><style:table-properties"
                                   " style:width=\"%2\" table:align=\"left\" fo:margin-top=\"0.1cm\" fo:margin-bottom=\"0.2cm\"/></style:style>\n")
                        .arg(t)
                        .arg(Cm(total));
        m_x += QStringLiteral("<table:table table:name=\"Table%1\" table:style-name=\"Tab%1\">").arg(t);
        for (size_t i = 0; i < widthsCm.size(); ++i) {
            m_styles += QStringLiteral("<style:style style:name=\"Tab%1.C%2\" style:family=\"table-column\">"
                                       "<style:table-column-properties style:column-width=\"%3\"/></style:style>\n")
                            .arg(t)
                            .arg(i)
                            .arg(Cm(widthsCm[i]));
            m_x += QStringLiteral("<table:table-column table:style-name=\"Tab%1.C%2\"/>").arg(t).arg(i);
        }
        m_x += QLatin1Char('\n');
    }
    void Row(const QStringList& cells, bool header = false)
    {
        m_x += QLatin1String("<table:table-row>");
        for (const QString& c : cells)
            m_x += QStringLiteral("<table:table-cell table:style-name=\"%1\" office:value-type=\"string\">"
                                  "<text:p text:style-name=\"%2\">")
                       .arg(m_cellStyle, QLatin1String(header ? "CellHead" : "CellText")) +
                   OdfRunXml(CleanReportText(c)) + QLatin1String("</text:p></table:table-cell>");
        m_x += QLatin1String("</table:table-row>\n");
    }
    // The first cell, then one text across the other `span` columns.
    void SpannedRow(const QString& first, const QString& rest, int span)
    {
        m_x += QStringLiteral("<table:table-row><table:table-cell table:style-name=\"%1\" office:value-type=\"string\">"
                              "<text:p text:style-name=\"CellText\">")
                   .arg(m_cellStyle) +
               OdfRunXml(CleanReportText(first)) +
               QStringLiteral("</text:p></table:table-cell><table:table-cell table:style-name=\"%1\""
                              " table:number-columns-spanned=\"%2\" office:value-type=\"string\"><text:p text:style-name=\"CellText\">")
                   .arg(m_cellStyle)
                   .arg(span) +
               OdfRunXml(CleanReportText(rest)) + QLatin1String("</text:p></table:table-cell>");
        for (int i = 1; i < span; ++i)
            m_x += QLatin1String("<table:covered-table-cell/>");
        m_x += QLatin1String("</table:table-row>\n");
    }
    void EndTable() { m_x += QLatin1String("</table:table>\n"); }

    // Pictures side by side, each in a cell of its own with its caption under it.
    void Pictures(const std::vector<std::pair<QImage, QString>>& pics, double widthCm)
    {
        if (pics.empty())
            return;
        BeginTable(std::vector<double>(pics.size(), widthCm + 0.3), false);
        m_x += QLatin1String("<table:table-row>");
        for (const auto& [img, caption] : pics) {
            m_x += QLatin1String("<table:table-cell table:style-name=\"Plain\" office:value-type=\"string\">"
                                 "<text:p text:style-name=\"Caption\">");
            if (!img.isNull()) {
                const double h = widthCm * img.height() / double(img.width());
                QByteArray jpeg;
                QBuffer buf(&jpeg);
                buf.open(QIODevice::WriteOnly);
                img.convertToFormat(QImage::Format_RGB888).save(&buf, "JPEG", 88);
                m_x += QStringLiteral("<draw:frame draw:style-name=\"Frame\" draw:name=\"Picture%1\" text:anchor-type=\"as-char\""
                                      " svg:width=\"%2\" svg:height=\"%3\" draw:z-index=\"0\"><draw:image><office:binary-data>")
                           .arg(++m_pictures)
                           .arg(Cm(widthCm), Cm(h));
                m_x += QString::fromLatin1(jpeg.toBase64());
                m_x += QLatin1String("</office:binary-data></draw:image></draw:frame>");
            }
            m_x += QLatin1String("</text:p>");
            if (!caption.isEmpty())
                m_x += QLatin1String("<text:p text:style-name=\"Caption\">") + OdfRunXml(CleanReportText(caption)) +
                       QLatin1String("</text:p>");
            m_x += QLatin1String("</table:table-cell>");
        }
        m_x += QLatin1String("</table:table-row>\n");
        EndTable();
    }

    // The table just written goes over to the next page with what follows
    // rather than leave it alone there.
    void KeepLastTableWithNext()
    {
        if (!m_x.endsWith(QLatin1String("</table:table>\n")))
            return;
        const QString head = QStringLiteral("style:name=\"Tab%1\" style:family=\"table\"><style:table-properties").arg(m_tables);
        m_styles.replace(head, head + QLatin1String(" fo:keep-with-next=\"always\""));
    }

    QString Styles() const { return m_styles; }
    QString Take() { return std::move(m_x); }

private:
    const TextLookup& m_text;
    QString m_x, m_styles;
    QString m_cellStyle = QStringLiteral("Cell");
    int m_tables = 0, m_pictures = 0;
};

QString FingerName(const Writer& w, const QString& key)
{
    const QString t = w.T(FingerTextKey(key));
    return t.isEmpty() ? key : t;
}

QString DensityText(const Writer& w, const ExamFinger& f)
{
    if (!f.findings.evaluable || !f.findings.densityPerMm)
        return w.T("IDS_EXAM_NOT_EVALUABLE");
    return Number(f.findings.densityPerMm);
}

QString YesNo(const Writer& w, bool v) { return w.T(v ? "IDS_EXAM_YES" : "IDS_EXAM_NO"); }

}  // namespace

const char* FingerTextKey(const QString& key)
{
    static const char* const kKeys[] = {"IDS_EXAM_FINGER_R1", "IDS_EXAM_FINGER_R2", "IDS_EXAM_FINGER_R3",
                                        "IDS_EXAM_FINGER_R4", "IDS_EXAM_FINGER_R5", "IDS_EXAM_FINGER_L1",
                                        "IDS_EXAM_FINGER_L2", "IDS_EXAM_FINGER_L3", "IDS_EXAM_FINGER_L4",
                                        "IDS_EXAM_FINGER_L5"};
    if (key.size() == 2 && (key[0] == QLatin1Char('R') || key[0] == QLatin1Char('L')) && key[1] >= QLatin1Char('1') &&
        key[1] <= QLatin1Char('5'))
        return kKeys[(key[0] == QLatin1Char('L') ? 5 : 0) + key[1].unicode() - '1'];
    return "";
}

const char* AnswerTextKey(Answer a)
{
    switch (a) {
    case Answer::Yes: return "IDS_EXAM_YES";
    case Answer::No: return "IDS_EXAM_NO";
    case Answer::NotAsked: break;
    }
    return "IDS_EXAM_NOT_ASKED";
}

const char* PatternTextKey(Pattern p)
{
    switch (p) {
    case Pattern::Normal: return "IDS_EXAM_PATTERN_NORMAL";
    case Pattern::NonSpecific: return "IDS_EXAM_PATTERN_NONSPECIFIC";
    case Pattern::SclerodermaEarly: return "IDS_EXAM_PATTERN_EARLY";
    case Pattern::SclerodermaActive: return "IDS_EXAM_PATTERN_ACTIVE";
    case Pattern::SclerodermaLate: return "IDS_EXAM_PATTERN_LATE";
    case Pattern::NotEvaluable: return "IDS_EXAM_PATTERN_NOT_EVALUABLE";
    case Pattern::NotChosen: break;
    }
    return "IDS_EXAM_PATTERN_NOT_CHOSEN";
}

const char* VerdictTextKey(Verdict v)
{
    switch (v) {
    case Verdict::Scleroderma: return "IDS_EXAM_VERDICT_SSC";
    case Verdict::NonScleroderma: return "IDS_EXAM_VERDICT_NON_SSC";
    case Verdict::NotEvaluable: break;
    }
    return "IDS_EXAM_VERDICT_NOT_EVALUABLE";
}

const char* RuleTextKey(Rule r)
{
    switch (r) {
    case Rule::DensityAndNoGiants: return "IDS_EXAM_RULE_DENSITY_NO_GIANTS";
    case Rule::Giants: return "IDS_EXAM_RULE_GIANTS";
    case Rule::LowDensityAbnormalShapes: return "IDS_EXAM_RULE_LOW_ABNORMAL";
    case Rule::LowDensity: return "IDS_EXAM_RULE_LOW_DENSITY";
    case Rule::DensityUnknown: return "IDS_EXAM_RULE_DENSITY_UNKNOWN";
    case Rule::NotEvaluable: break;
    }
    return "IDS_EXAM_RULE_NOT_EVALUABLE";
}

const char* MorphologyTextKey(Morphology m)
{
    switch (m) {
    case Morphology::NonSpecific: return "IDS_EXAM_MORPH_NONSPECIFIC";
    case Morphology::Abnormal: return "IDS_EXAM_MORPH_ABNORMAL";
    case Morphology::Normal: break;
    }
    return "IDS_EXAM_MORPH_NORMAL";
}

QString VerdictLine(const TextLookup& text, const FastTrackResult& r, const QString& decidingFinger)
{
    const QString verdict = CleanReportText(text(VerdictTextKey(r.verdict)));
    const QString reason = CleanReportText(text(RuleTextKey(r.rule)));
    if (decidingFinger.isEmpty())
        return CleanReportText(text("IDS_EXAM_ASIDE")).arg(verdict, reason);
    return CleanReportText(text("IDS_EXAM_ASIDE_DECIDED"))
        .arg(verdict, reason, CleanReportText(text("IDS_EXAM_DECIDING_FINGER")), decidingFinger);
}

namespace {
cv::Mat ToBgr(const QImage& img)
{
    const QImage rgb = img.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()))
        .clone();
}
}  // namespace

QImage AlignedEarlier(const QImage& earlier, const QImage& current)
{
    if (earlier.isNull() || current.isNull())
        return QImage();
    const cv::Mat e = ToBgr(earlier), c = ToBgr(current);
    const qa::Alignment a = qa::AlignPictures(e, c);
    if (!a.ok)
        return QImage();
    const cv::Mat warped = qa::WarpToCurrent(e, a, c.size());
    return QImage(warped.data, warped.cols, warped.rows, int(warped.step), QImage::Format_BGR888).copy();
}

FollowUpFinger MakeFollowUp(const ExamFinger& earlier, const ExamFinger& current, const QImage& earlierPicture,
                            const QImage& currentPicture, bool align)
{
    FollowUpFinger f;
    f.key = current.key;
    f.examinedThen = earlier.examined;
    f.examinedNow = current.examined;
    if (earlier.findings.evaluable)
        f.densityThen = earlier.findings.densityPerMm;
    if (current.findings.evaluable)
        f.densityNow = current.findings.densityPerMm;
    f.giantsThen = earlier.findings.giant;
    f.giantsNow = current.findings.giant;
    f.current = currentPicture;
    f.earlier = earlierPicture;
    if (align) {
        const QImage aligned = AlignedEarlier(earlierPicture, currentPicture);
        if (!aligned.isNull()) {
            f.earlier = aligned;
            f.aligned = true;
        }
    }
    return f;
}

FastTrackResult ExamVerdict(const ExamReportContent& c)
{
    std::vector<FingerFindings> list;
    std::vector<int> index;
    for (size_t i = 0; i < c.fingers.size(); ++i)
        if (c.fingers[i].examined) {
            list.push_back(c.fingers[i].findings);
            index.push_back(int(i));
        }
    FastTrackResult r = FastTrack(list);
    if (r.finger >= 0)
        r.finger = index[size_t(r.finger)];
    return r;
}

QImage DrawReportPicture(const ExamPicture& p, const QString& barFormat)
{
    QImage img = p.image.convertToFormat(QImage::Format_RGB32);
    if (img.isNull())
        return img;
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    const double unit = img.width() / 640.0;   // line widths follow the picture's size
    for (const PictureMark& m : p.marks) {
        if (m.kind == PictureMark::Apex) {
            g.setPen(QPen(QColor(255, 230, 0), 2 * unit));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(m.a, 7 * unit, 7 * unit);
        } else {
            g.setPen(QPen(QColor(0, 230, 255), 2 * unit));
            g.drawLine(m.a, m.b);
        }
    }
    if (p.umPerPx > 0) {
        // a round length near a fifth of the width: 1, 2 or 5 times a power of ten
        const double target = img.width() * p.umPerPx / 5.0;
        const double pow10 = std::pow(10.0, std::floor(std::log10(target)));
        double um = pow10;
        for (double k : {1.0, 2.0, 5.0, 10.0})
            if (k * pow10 <= target)
                um = k * pow10;
        const double px = um / p.umPerPx;
        const QRectF bar(img.width() - px - 24 * unit, img.height() - 30 * unit, px, 6 * unit);
        QString label = barFormat;
        label.replace(QLatin1String("%1"), QString::number(um, 'g', 6));
        QFont font = g.font();
        font.setPixelSize(int(std::lround(16 * unit)));
        font.setBold(true);
        g.setFont(font);
        const QRectF text(bar.left() - 40 * unit, bar.top() - 24 * unit, bar.width() + 80 * unit, 20 * unit);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0, 0, 0, 150));
        g.drawRoundedRect(QRectF(bar.left() - 8 * unit, text.top() - 2 * unit, bar.width() + 16 * unit,
                                 bar.bottom() - text.top() + 8 * unit),
                          4 * unit, 4 * unit);
        g.setBrush(Qt::white);
        g.drawRect(bar);
        g.setPen(Qt::white);
        g.drawText(text, Qt::AlignHCenter | Qt::AlignBottom, label);
    }
    return img;
}

QByteArray BuildExamFodt(const ExamReportContent& c, const TextLookup& text)
{
    Writer w(text);
    w.Para(QStringLiteral("Title"), w.T("IDS_EXAM_TITLE"));

    // identity and context
    w.Field(w.T("IDS_EXAM_NUMBER"), c.number);
    w.Field(w.T("IDS_EXAM_NAME"), c.fullName);
    w.Field(w.T("IDS_EXAM_BIRTH"), c.birthDate);
    w.Field(w.T("IDS_EXAM_SEX"), c.sex);
    w.Field(w.T("IDS_EXAM_INSTITUTION"), c.institution);
    w.Field(w.T("IDS_EXAM_OPERATOR"), c.operatorName);
    w.Field(w.T("IDS_EXAM_DATE"), c.date);

    w.Heading("IDS_EXAM_PREPARATION");
    w.BeginTable({11.0, 3.0});
    w.Row({w.T("IDS_EXAM_PREP_ACCLIMATISED"), w.T(AnswerTextKey(c.acclimatised))});
    w.Row({w.T("IDS_EXAM_PREP_NO_SMOKING"), w.T(AnswerTextKey(c.noSmokingCaffeine))});
    w.Row({w.T("IDS_EXAM_PREP_NO_MANICURE"), w.T(AnswerTextKey(c.noManicure))});
    w.EndTable();

    w.Heading("IDS_EXAM_DEVICE");
    w.Field(w.T("IDS_EXAM_CAMERA"), c.camera);
    w.Field(w.T("IDS_EXAM_MAGNIFICATION"), c.magnification);
    w.Field(w.T("IDS_EXAM_CAPTURE_SIZE"), c.captureSize);
    w.Field(w.T("IDS_EXAM_CALIBRATION"), c.calibrationId);
    w.Field(w.T("IDS_EXAM_SCALE"), c.umPerPx > 0 ? QString::number(c.umPerPx, 'g', 6) : QString());

    w.Heading("IDS_EXAM_FINDINGS");
    // the note on a line of its own under its finger: as a tenth column it
    // left the headers too narrow for their words
    w.BeginTable({2.4, 1.6, 1.5, 1.65, 1.45, 1.85, 2.6, 1.9, 2.05});
    w.Row({w.T("IDS_EXAM_FINGER"), w.T("IDS_EXAM_DENSITY"), w.T("IDS_EXAM_NORMAL"), w.T("IDS_EXAM_DILATED"),
           w.T("IDS_EXAM_GIANT"), w.T("IDS_EXAM_MORPHOLOGY"), w.T("IDS_EXAM_HAEMORRHAGES"), w.T("IDS_EXAM_AVASCULAR"),
           w.T("IDS_EXAM_FAST_TRACK")},
          true);
    for (const ExamFinger& f : c.fingers) {
        if (!f.examined) {
            w.SpannedRow(FingerName(w, f.key), w.T("IDS_EXAM_NOT_EXAMINED"), 8);
            continue;
        }
        const FastTrackResult v = FastTrack(f.findings);
        w.Row({FingerName(w, f.key), DensityText(w, f), QString::number(f.findings.normal),
               QString::number(f.findings.dilated), QString::number(f.findings.giant),
               w.T(MorphologyTextKey(f.findings.morphology)), QString::number(f.haemorrhages), YesNo(w, f.avascular),
               w.T(VerdictTextKey(v.verdict))});
        if (!f.note.trimmed().isEmpty())
            w.SpannedRow(w.T("IDS_EXAM_NOTE"), f.note, 8);
    }
    w.EndTable();

    // each finger's chosen pictures, two to a line
    const QString bar = w.T("IDS_EXAM_SCALE_BAR");
    for (const ExamFinger& f : c.fingers) {
        if (!f.examined || f.pictures.empty())
            continue;
        w.Para(QStringLiteral("Subheading"), FingerName(w, f.key));
        std::vector<std::pair<QImage, QString>> line;
        for (const ExamPicture& p : f.pictures) {
            line.emplace_back(DrawReportPicture(p, bar), QString());
            if (line.size() == 2) {
                w.Pictures(line, (kTextWidthCm - 0.6) / 2);
                line.clear();
            }
        }
        w.Pictures(line, (kTextWidthCm - 0.6) / 2);
    }

    // the conclusion: the rule's verdict beside the clinician's, both kept
    w.Heading("IDS_EXAM_CONCLUSION");
    const FastTrackResult verdict = ExamVerdict(c);
    const bool decided = verdict.finger >= 0 && verdict.verdict != Verdict::NotEvaluable;
    w.Field(w.T("IDS_EXAM_COMPUTED"),
            VerdictLine(text, verdict, decided ? FingerName(w, c.fingers[size_t(verdict.finger)].key) : QString()));
    w.Para(QStringLiteral("Small"), w.T("IDS_EXAM_RULE_TEXT"));
    w.Field(w.T("IDS_EXAM_CHOSEN"), w.T(PatternTextKey(c.chosen)));
    w.Field(w.T("IDS_EXAM_COMMENT"), c.conclusionText);

    if (!c.followUp.empty()) {
        w.Heading("IDS_EXAM_FOLLOWUP");
        QString since = w.T("IDS_EXAM_FOLLOWUP_SINCE");
        w.Para(QStringLiteral("Body"), since.replace(QLatin1String("%1"), c.earlierDate));
        w.BeginTable({3.4, 2.6, 2.6, 2.6, 2.6});
        w.Row({w.T("IDS_EXAM_FINGER"), w.T("IDS_EXAM_DENSITY_THEN"), w.T("IDS_EXAM_DENSITY_NOW"),
               w.T("IDS_EXAM_GIANTS_THEN"), w.T("IDS_EXAM_GIANTS_NOW")},
              true);
        const QString notExamined = w.T("IDS_EXAM_NOT_EXAMINED"), notEvaluable = w.T("IDS_EXAM_NOT_EVALUABLE");
        auto density = [&](bool examined, std::optional<double> d) {
            return !examined ? notExamined : d ? Number(d) : notEvaluable;
        };
        for (const FollowUpFinger& f : c.followUp)
            w.Row({FingerName(w, f.key), density(f.examinedThen, f.densityThen), density(f.examinedNow, f.densityNow),
                   f.examinedThen ? QString::number(f.giantsThen) : QString(),
                   f.examinedNow ? QString::number(f.giantsNow) : QString()});
        w.EndTable();
        for (const FollowUpFinger& f : c.followUp) {
            if (f.earlier.isNull() || f.current.isNull())
                continue;
            w.Para(QStringLiteral("Subheading"), FingerName(w, f.key));
            QString earlier = w.T("IDS_EXAM_EARLIER");
            earlier.replace(QLatin1String("%1"), c.earlierDate);
            if (f.aligned)
                earlier = w.T("IDS_EXAM_ASIDE").arg(earlier, w.T("IDS_EXAM_ALIGNED"));
            QString current = w.T("IDS_EXAM_CURRENT");
            current.replace(QLatin1String("%1"), c.date);
            w.Pictures({{f.earlier, earlier}, {f.current, current}}, (kTextWidthCm - 0.6) / 2);
        }
    }

    w.KeepLastTableWithNext();   // a signature never alone on the last page
    w.Para(QStringLiteral("Signature"), w.T("IDS_EXAM_SIGNATURE") + QStringLiteral(": ______________________________"));

    QString x;
    x.reserve(1 << 16);
    x += QLatin1String(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
        " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n");
    const QString asian = OdfEscape(c.asianFont);
    x += QStringLiteral("<office:font-face-decls>"
                        "<style:font-face style:name=\"DejaVu Sans\" svg:font-family=\"&apos;DejaVu Sans&apos;\" style:font-family-generic=\"swiss\"/>"
                        "<style:font-face style:name=\"%1\" svg:font-family=\"&apos;%1&apos;\"/>"
                        "</office:font-face-decls>\n")
             .arg(asian);
    auto textProps = [&](double pt, bool bold) {
        const QString s = QString::number(pt) + QLatin1String("pt"), wgt = QLatin1String(bold ? "bold" : "normal");
        return QStringLiteral("<style:text-properties fo:font-size=\"%1\" style:font-size-asian=\"%1\" style:font-size-complex=\"%1\""
                              " fo:font-weight=\"%2\" style:font-weight-asian=\"%2\" style:font-weight-complex=\"%2\"/>")
            .arg(s, wgt);
    };
    auto para = [&](const char* name, double pt, bool bold, const char* align, double above, double below) {
        // headings stay on the page of what they head
        const QString keep = QLatin1String(bold && std::strcmp(name, "CellHead") != 0 ? " fo:keep-with-next=\"always\"" : "");
        return QStringLiteral("<style:style style:name=\"%1\" style:family=\"paragraph\"><style:paragraph-properties"
                              " fo:text-align=\"%2\" fo:margin-top=\"%3\" fo:margin-bottom=\"%4\"%6/>%5</style:style>\n")
            .arg(QLatin1String(name), QLatin1String(align), Cm(above), Cm(below), textProps(pt, bold), keep);
    };
    x += QStringLiteral(
             "<office:styles><style:default-style style:family=\"paragraph\">"
             "<style:text-properties style:font-name=\"DejaVu Sans\" style:font-name-asian=\"%1\""
             " style:font-name-complex=\"DejaVu Sans\" fo:font-size=\"10pt\" style:font-size-asian=\"10pt\""
             " style:font-size-complex=\"10pt\" fo:language=\"en\" fo:country=\"US\""
             " style:language-asian=\"%2\" style:country-asian=\"%3\"/>"
             "</style:default-style>\n")
             .arg(asian, OdfEscape(c.asianLanguage), OdfEscape(c.asianCountry));
    x += para("Title", 16, true, "center", 0, 0.4);
    x += para("Heading", 12, true, "start", 0.4, 0.15);
    x += para("Subheading", 10.5, true, "start", 0.25, 0.1);
    x += para("Body", 10, false, "start", 0, 0.05);
    x += para("Small", 8.5, false, "start", 0, 0.1);
    x += para("CellText", 8.5, false, "start", 0, 0);
    x += para("CellHead", 8.5, true, "start", 0, 0);
    x += para("Caption", 8.5, false, "center", 0, 0);
    x += para("Pictures", 10, false, "start", 0.1, 0.1);
    x += para("Signature", 10, false, "end", 1.2, 0);
    x += QLatin1String("<style:style style:name=\"Strong\" style:family=\"text\">") + textProps(10, true) +
         QLatin1String("</style:style>\n</office:styles>\n<office:automatic-styles>\n");
    x += w.Styles();
    x += QLatin1String("<style:style style:name=\"Cell\" style:family=\"table-cell\"><style:table-cell-properties"
                       " fo:border=\"0.5pt solid #606060\" fo:padding=\"0.06cm\"/></style:style>\n"
                       "<style:style style:name=\"Plain\" style:family=\"table-cell\"><style:table-cell-properties"
                       " fo:border=\"none\" fo:padding=\"0.05cm\"/></style:style>\n"
                       "<style:style style:name=\"Frame\" style:family=\"graphic\"><style:graphic-properties"
                       " style:vertical-pos=\"top\" style:vertical-rel=\"baseline\" fo:border=\"none\" fo:padding=\"0cm\"/></style:style>\n");
    x += QStringLiteral("<style:page-layout style:name=\"pm1\"><style:page-layout-properties"
                        " fo:page-width=\"%1\" fo:page-height=\"%2\" fo:margin-top=\"%3\" fo:margin-bottom=\"%3\""
                        " fo:margin-left=\"%3\" fo:margin-right=\"%3\" style:print-orientation=\"portrait\"/>"
                        "</style:page-layout>\n")
             .arg(Cm(kPageWidthCm), Cm(kPageHeightCm), Cm(kMarginCm));
    x += QLatin1String("</office:automatic-styles>\n"
                       "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
                       "</office:master-styles>\n<office:body><office:text>\n");
    x += w.Take();
    x += QLatin1String("</office:text></office:body></office:document>\n");
    return x.toUtf8();
}

}  // namespace exam
