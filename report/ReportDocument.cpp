/*
 * Builds the whole report in memory as one flat OpenDocument XML text. LayoutReport types the
 * labels and values into a Typist, which hands back paragraphs made of runs. BuildReportFodt then
 * names a style for each weight and size in use and writes styles first, paragraphs after. The
 * measurements come from a JSON sidecar that is checked as a whole before ReportMeasureLines words
 * them for the layout. Text is filtered by CleanReportText as it enters a run and escaped by
 * OdfRunXml as it leaves, so the layout itself handles plain strings.
 */
#include "report/ReportDocument.h"
#include "analysis/Limits.h"
#include "fileio/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <QMap>
#include <QPair>

namespace {

// Typing into a word processor: alignment belongs to the paragraph the
// insertion point is in, weight and size to the text typed after they were
// set; "\n" ends the paragraph and the next one keeps its alignment.
class Typist {
public:
    // Starts with one empty paragraph, because Align, Picture, Paragraph and Append work on
    // m_paras.back() without testing for an empty list. Take moves the list out, so it has to be
    // the last call.
    Typist() { m_paras.emplace_back(); }
    // Acts on the whole current paragraph, including text already typed into it. To align only
    // what follows, end the paragraph first.
    void Align(int a) { m_paras.back().align = a; }
    void Bold(bool b) { m_bold = b; }
    void Size(double s) { m_size = s; }
    // Texts of the program's own: "\n" is a paragraph break, "\t" a tab.
    void Type(const QString& text)
    {
        // The loop runs one step past the last character so that the final piece is appended too.
        // "a\n" gives the run "a", a new paragraph and then an empty piece that adds nothing,
        // which leaves the insertion point in an empty paragraph.
        int from = 0;
        for (int i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == QLatin1Char('\n')) {
                Append(text.mid(from, i - from));
                if (i < text.size())
                    Paragraph();
                from = i + 1;
            }
        }
    }
    // What the operator typed: their line breaks stay inside the paragraph.
    void TypeValue(const QString& text) { Append(text); }
    void Paragraph()
    {
        // Only the alignment has to be copied. Weight and size belong to the Typist and carry over
        // by themselves, and the picture flag must start false or the picture would be repeated.
        ReportParagraph p;
        p.align = m_paras.back().align;
        m_paras.push_back(p);
    }
    void Picture() { m_paras.back().picture = true; }
    std::vector<ReportParagraph> Take() { return std::move(m_paras); }

private:
    void Append(const QString& raw)
    {
        // Both the program's texts and the operator's pass through here, so no run holds a
        // character that XML 1.0 forbids. A "\n" left in a typed value becomes a line break in
        // OdfRunXml.
        const QString text = CleanReportText(raw);
        // An empty field leaves no run, and so no empty span and no style that nothing uses.
        if (text.isEmpty())
            return;
        // Text of the same weight and size joins the run before it: the name label, its colon and
        // the name become one run. The sizes are compared exactly, which works because they are
        // set from constants and never calculated.
        auto& runs = m_paras.back().runs;
        if (!runs.empty() && runs.back().bold == m_bold && runs.back().size == m_size)
            runs.back().text += text;
        else
            runs.push_back(ReportRun{text, m_bold, m_size});
    }
    std::vector<ReportParagraph> m_paras;
    bool m_bold = false;
    double m_size = 12;
};

} // namespace

// Covers the five characters XML predefines, so the result fits both element text and a quoted
// attribute. Each input character is looked at once, so the "&" of an entity just written is not
// escaped again. Forbidden control characters are not removed here; run text has lost them in
// CleanReportText.
QString OdfEscape(const QString& s)
{
    QString out;
    out.reserve(s.size() + 16);
    for (QChar c : s) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QString OdfRunXml(const QString& text)
{
    QString out;
    const int n = int(text.size());
    int i = 0;
    // Every branch takes at least one character, which is what ends the loop.
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('\t')) {
            out += QLatin1String("<text:tab/>");
            ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("<text:line-break/>");
            ++i;
        } else if (c == QLatin1Char(' ')) {
            // Takes the whole stretch of spaces at once, since a reader folds several spaces into
            // one.
            int j = i;
            while (j < n && text[j] == QLatin1Char(' '))
                ++j;
            const int count = j - i;
            // The start and end of the run count as edges because the neighbouring span is not
            // known here. "a b" keeps its plain space, "a  b" gets an element with a count of 2,
            // and " a" one with a count of 1. The test for i == 0 must come before text[i - 1] is
            // read.
            const bool edge = i == 0 || j == n || text[i - 1] == QLatin1Char('\n') || text[i - 1] == QLatin1Char('\t');
            if (count == 1 && !edge)
                out += QLatin1Char(' ');
            else
                out += QStringLiteral("<text:s text:c=\"%1\"/>").arg(count);
            i = j;
        } else {
            // The current character is none of the three separators, so the stretch is never
            // empty. It is escaped as one piece, and the elements written by the other branches
            // stay outside the escaping.
            int j = i;
            while (j < n && text[j] != QLatin1Char('\t') && text[j] != QLatin1Char('\n') && text[j] != QLatin1Char(' '))
                ++j;
            out += OdfEscape(text.mid(i, j - i));
            i = j;
        }
    }
    return out;
}

namespace {

// The 'g' format drops trailing zeros: 12 gives "12pt" and 10.5 gives "10.5pt". QString::number
// ignores the user's locale, so the decimal sign is a point, as the format needs.
QString Pt(double v) { return QString::number(v, 'g', 6) + QLatin1String("pt"); }
QString Cm(double v) { return QString::number(v, 'f', 3) + QLatin1String("cm"); }

// A4 with the word processor's usual margins.
constexpr double kPageWidthCm = 21.0, kPageHeightCm = 29.7;
constexpr double kMarginTopCm = 2.54, kMarginSideCm = 3.17;
// 21.0 - 2 × 3.17 = 14.66 cm, the widest a picture may be.
constexpr double kTextWidthCm = kPageWidthCm - 2 * kMarginSideCm;

} // namespace

// One pass over the UTF-16 units. The result is never longer than the input, so the space reserved
// is enough.
QString CleanReportText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // "a\r\nb" and "a\rb" both become "a\nb"; the second half of a "\r\n" is skipped so that
        // it does not count as another line.
        if (c == '\r') {
            out += QLatin1Char('\n');
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == '\t' || c == '\n') {
            out += QChar(c);
            continue;
        }
        // Tab and both line endings were dealt with above, so whatever is still below 0x20 can be
        // dropped without a further test.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            continue;
        // A valid pair is copied whole and the index moves past its low half. A high surrogate
        // without a partner is dropped alone, and the unit after it is judged on its own in the
        // next turn.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += QChar(c);
                out += text[++i];
            }
            continue;
        }
        // The low half of a valid pair was consumed above, so one that gets here has no partner.
        if (QChar::isLowSurrogate(c))
            continue;
        out += QChar(c);
    }
    return out;
}

PictureSidecar ReadPictureSidecar(const QString& picturePath)
{
    // Bounds well past anything the snapshot code writes.
    constexpr size_t kMaxBytes = 256 * 1024;
    // No picture means no sidecar and no reason either: `refused` stays empty.
    if (picturePath.isEmpty())
        return {};
    auto refuse = [](const QString& why) {
        PictureSidecar r;
        r.refused = why;
        return r;
    };
    // Only the last suffix is replaced: "shots/a.b.png" leads to "shots/a.b.json".
    const QFileInfo fi(picturePath);
    // Opened only as a regular file of bounded size, never waiting (a FIFO
    // or a device put in its place).
    const fileio::ReadResult file = fileio::ReadRegularFile(
        QFile::encodeName(fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".json")).toStdString(),
        kMaxBytes);
    // A picture without a sidecar is an ordinary case and comes back empty with no reason. Other
    // read failures carry their reason in `refused`.
    if (file.status == fileio::ReadStatus::Missing)
        return {};
    if (!file.ok())
        return refuse(QString::fromStdString(file.reason));
    return ParsePictureSidecar(QByteArray::fromStdString(file.bytes));
}

// All or nothing: `refuse` returns a fresh record, so one bad value also discards the scale and
// the measurements already read. A caller never gets part of a list.
PictureSidecar ParsePictureSidecar(const QByteArray& bytes)
{
    constexpr int kMaxMeasures = 200;
    constexpr int kMaxIdLength = 80;
    auto refuse = [](const QString& why) {
        PictureSidecar r;
        r.refused = why;
        return r;
    };
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    auto inRange = [](const QJsonValue& v, double lo, double hi) { return v.isDouble() && qa::InRange(v.toDouble(), lo, hi); };
    if (!inRange(o.value("um_per_px_x"), qa::kMinUmPerPx, qa::kMaxUmPerPx)
        || !inRange(o.value("um_per_px_y"), qa::kMinUmPerPx, qa::kMaxUmPerPx))
        return refuse(QStringLiteral("scale not from %1 to %2 µm per pixel").arg(qa::kMinUmPerPx).arg(qa::kMaxUmPerPx));
    if (!o.value("calibration").isString() || !o.value("measurements").isArray())
        return refuse(QStringLiteral("no calibration or measurement list"));
    PictureSidecar s;
    s.umPerPxX = o.value("um_per_px_x").toDouble();
    s.umPerPxY = o.value("um_per_px_y").toDouble();
    // simplified() also turns inner line breaks into single spaces. The name ends up in the scale
    // line, which goes through Typist::Type, where a "\n" would split the paragraph. The length is
    // checked after this, on the text that will be shown.
    s.calibration = CleanReportText(o.value("calibration").toString()).simplified();
    if (s.calibration.isEmpty() || s.calibration.size() > kMaxIdLength)
        return refuse(QStringLiteral("calibration name empty or too long"));
    const QJsonArray list = o.value("measurements").toArray();
    // Checked before the loop: 200 entries pass, 201 refuse the sidecar.
    if (list.size() > kMaxMeasures)
        return refuse(QStringLiteral("more than %1 measurements").arg(kMaxMeasures));
    for (const QJsonValue& v : list) {
        if (!v.isObject())
            return refuse(QStringLiteral("a measurement is not an object"));
        const QJsonObject m = v.toObject();
        const QJsonValue kind = m.value("kind"), um = m.value("um");
        PictureMeasure pm;
        // A kind that is missing or not a string reads as an empty text, matches none of the names
        // and is refused below.
        const QString k = kind.toString();
        if (k == QLatin1String("distance"))
            pm.kind = PictureMeasure::Distance;
        else if (k == QLatin1String("path"))
            pm.kind = PictureMeasure::Path;
        else if (k == QLatin1String("width"))
            pm.kind = PictureMeasure::Width;
        else
            return refuse(QStringLiteral("a measurement of unknown kind"));
        // A width has a lower and an upper limit of its own, while a distance or a path may be 0.
        const bool width = pm.kind == PictureMeasure::Width;
        if (!inRange(um, width ? qa::kMinWidthUm : 0, width ? qa::kMaxWidthUm : qa::kMaxLengthUm))
            return refuse(width ? QStringLiteral("a width not from %1 to %2 µm").arg(qa::kMinWidthUm).arg(qa::kMaxWidthUm)
                                : QStringLiteral("a length not from 0 to %1 µm").arg(qa::kMaxLengthUm));
        pm.um = um.toDouble();
        s.measures.push_back(pm);
    }
    return s;
}

QStringList ReportMeasureLines(const ReportContent& c)
{
    QStringList lines;
    const PictureSidecar& s = c.sidecar;
    // Without measurements the scale line is left out as well, even if the sidecar holds a valid
    // scale.
    if (s.measures.empty())
        return lines;
    const QString colon = QStringLiteral(": ");
    for (const PictureMeasure& m : s.measures) {
        const QString value = QString::number(m.um, 'f', 1) + QStringLiteral(" µm");
        // The class is chosen from the unrounded value: below 20 normalLabel, from 20 to below 50
        // dilatedLabel, from 50 giantLabel. 19.96 therefore prints as 20.0 and still gets
        // normalLabel.
        if (m.kind == PictureMeasure::Width) {
            // The width's class is worked out here, not taken from the file.
            const QString& cls = m.um < 20 ? c.normalLabel : m.um < 50 ? c.dilatedLabel : c.giantLabel;
            lines << c.widthLabel + colon + value + QStringLiteral(" (") + cls + QLatin1Char(')');
        } else {
            lines << (m.kind == PictureMeasure::Distance ? c.distanceLabel : c.pathLabel) + colon + value;
        }
    }
    QString scale = QString::number(s.umPerPxX, 'g', 5);
    // The second factor appears only when the two differ by more than the tolerance; equal scales
    // give a single number.
    if (std::abs(s.umPerPxX - s.umPerPxY) > 1e-9)
        scale += QStringLiteral(" × ") + QString::number(s.umPerPxY, 'g', 5);
    // A copy, because replace() edits the string in place and the content is const. The
    // calibration name goes in last, so a "%1" inside it stays as it is.
    QString fmt = c.scaleFormat;
    lines << fmt.replace(QLatin1String("%1"), scale).replace(QLatin1String("%2"), s.calibration);
    return lines;
}

// The order of the calls is the order on the page. Alignment, weight and size stay in force until
// changed, so moving a line can change the look of what follows it.
std::vector<ReportParagraph> LayoutReport(const ReportContent& c, bool picture)
{
    const QString colon = QStringLiteral(":");
    Typist t;
    t.Align(1); t.Bold(true); t.Size(26);
    // The break hands the centring on, so the line with name, sex and age is centred too, up to
    // Align(0).
    t.Type(c.title + "\n");
    t.Bold(false); t.Size(12);
    // Labels go through Type and values through TypeValue. Swapped, a line break typed by the
    // operator would start a new paragraph.
    t.Type(c.nameLabel + colon); t.TypeValue(c.name); t.Type("\t\t\t");
    t.Type(c.sexLabel + colon); t.TypeValue(c.sex); t.Type("\t\t\t");
    t.Type(c.ageLabel + colon); t.TypeValue(c.age); t.Type("\n\n");
    t.Align(0); t.Bold(true);
    t.Type(c.typeLabel + colon);
    t.Bold(false); t.Size(10);
    t.TypeValue(c.type); t.Type("\n");
    // Only marks the paragraph opened by the break just before; BuildReportFodt puts the pixels
    // there. Without a picture that paragraph stays as an empty line.
    if (picture)
        t.Picture();
    // Past the picture, then the measurements on it, a paragraph break and
    // two empty lines.
    t.Paragraph();
    // The lines depend on the picture and not on the sidecar alone: if the picture could not be
    // decoded, its measurements are not listed. They are typed in the size 10 and normal weight
    // still set from the type value.
    if (picture)
        for (const QString& line : ReportMeasureLines(c))
            t.Type(line + "\n");
    t.Type("\n\n");
    t.Bold(true); t.Size(12);
    t.Type(c.reasonLabel + colon + "\n");
    t.Bold(false); t.Size(10);
    t.TypeValue(c.reason); t.Type("\n\n");
    t.Bold(true); t.Size(12);
    t.Type(c.suggestLabel + colon + "\n");
    t.Bold(false); t.Size(10);
    t.TypeValue(c.suggest); t.Type("\n\n");
    // The size is not set again, so institution and date stay at 10, labels included.
    t.Bold(true);
    t.Type(c.institutionLabel + colon);
    t.Bold(false);
    t.TypeValue(c.institution); t.Type("\n");
    // The break typed just before has closed the institution's paragraph, so only the date moves
    // to the right.
    t.Bold(true); t.Align(2);
    t.Type(c.dateLabel + colon);
    t.Bold(false);
    t.TypeValue(c.date);
    return t.Take();
}

QByteArray BuildReportFodt(const ReportContent& c, const QImage& picture)
{
    const std::vector<ReportParagraph> paras = LayoutReport(c, !picture.isNull());

    // One automatic style per alignment and per (weight, size).
    QMap<QPair<bool, double>, QString> textStyles;
    // The styles stand before the text in the file, so the runs are gone through once in advance.
    // Names count up by first appearance: with all fields filled, the bold 26 title gets T1 and
    // the normal 12 text after it T2.
    for (const auto& p : paras)
        for (const auto& r : p.runs)
            if (!textStyles.contains({r.bold, r.size}))
                textStyles.insert({r.bold, r.size}, QStringLiteral("T%1").arg(textStyles.size() + 1));
    // Indexed by ReportParagraph::align, which must stay within 0 to 2. The matching style names
    // are P1 to P3, one higher than the index.
    static const char* const kAlign[3] = {"start", "center", "end"};

    QString x;
    x.reserve(8192);
    x += QLatin1String(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
        " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n");
    x += QStringLiteral("<office:font-face-decls>"
                        "<style:font-face style:name=\"Times New Roman\" svg:font-family=\"&apos;Times New Roman&apos;\" style:font-family-generic=\"roman\"/>"
                        "<style:font-face style:name=\"%1\" svg:font-family=\"&apos;%1&apos;\"/>"
                        "</office:font-face-decls>\n")
             .arg(OdfEscape(c.asianFont));
    // The three values go into one arg() call, which fills all places in a single pass. With
    // chained calls, a "%2" inside the font name would be taken for the next place.
    x += QStringLiteral(
             "<office:styles><style:default-style style:family=\"paragraph\">"
             "<style:text-properties style:font-name=\"Times New Roman\" style:font-name-asian=\"%1\""
             " style:font-name-complex=\"Times New Roman\" fo:font-size=\"12pt\" style:font-size-asian=\"12pt\""
             " style:font-size-complex=\"12pt\" fo:language=\"en\" fo:country=\"US\""
             " style:language-asian=\"%2\" style:country-asian=\"%3\"/>"
             "</style:default-style></office:styles>\n")
             .arg(OdfEscape(c.asianFont), OdfEscape(c.asianLanguage), OdfEscape(c.asianCountry));
    x += QLatin1String("<office:automatic-styles>\n");
    // The margins are zero, so the space between blocks comes only from the empty paragraphs
    // LayoutReport types.
    for (int a = 0; a < 3; ++a)
        x += QStringLiteral("<style:style style:name=\"P%1\" style:family=\"paragraph\">"
                            "<style:paragraph-properties fo:text-align=\"%2\" fo:margin-top=\"0cm\" fo:margin-bottom=\"0cm\"/>"
                            "</style:style>\n")
                 .arg(a + 1)
                 .arg(QLatin1String(kAlign[a]));
    // The map runs in key order, normal before bold and then by size, not in the order of the T
    // numbers. Each property is written for Western, Asian and complex scripts, since a reader
    // keeps them apart and Chinese text would otherwise miss the weight and size.
    for (auto it = textStyles.cbegin(); it != textStyles.cend(); ++it) {
        const QString w = QLatin1String(it.key().first ? "bold" : "normal");
        const QString s = Pt(it.key().second);
        x += QStringLiteral("<style:style style:name=\"%1\" style:family=\"text\"><style:text-properties"
                            " fo:font-weight=\"%2\" style:font-weight-asian=\"%2\" style:font-weight-complex=\"%2\""
                            " fo:font-size=\"%3\" style:font-size-asian=\"%3\" style:font-size-complex=\"%3\"/>"
                            "</style:style>\n")
                 .arg(it.value(), w, s);
    }
    x += QLatin1String("<style:style style:name=\"fr1\" style:family=\"graphic\"><style:graphic-properties"
                       " style:vertical-pos=\"top\" style:vertical-rel=\"baseline\" fo:border=\"none\"/></style:style>\n");
    x += QStringLiteral("<style:page-layout style:name=\"pm1\"><style:page-layout-properties"
                        " fo:page-width=\"%1\" fo:page-height=\"%2\" fo:margin-top=\"%3\" fo:margin-bottom=\"%3\""
                        " fo:margin-left=\"%4\" fo:margin-right=\"%4\" style:print-orientation=\"portrait\"/>"
                        "</style:page-layout>\n")
             .arg(Cm(kPageWidthCm), Cm(kPageHeightCm), Cm(kMarginTopCm), Cm(kMarginSideCm));
    x += QLatin1String("</office:automatic-styles>\n"
                       "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
                       "</office:master-styles>\n<office:body><office:text>\n");

    for (const auto& p : paras) {
        x += QStringLiteral("<text:p text:style-name=\"P%1\">").arg(p.align + 1);
        if (p.picture) {
            // Its size at 96 dpi, no wider than the text.
            double w = picture.width() * 2.54 / 96.0, h = picture.height() * 2.54 / 96.0;
            // 1920 × 1080 pixels come to 50.8 × 28.575 cm and shrink to 14.66 × 8.246 cm. The
            // height is scaled first because it needs the old width.
            if (w > kTextWidthCm) {
                h = h * kTextWidthCm / w;
                w = kTextWidthCm;
            }
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            // Saved with all its pixels; the frame size changes only how large it is shown. PNG is
            // lossless, so the 80 affects compression and not the image.
            picture.save(&buf, "PNG", 80);
            x += QStringLiteral("<draw:frame draw:style-name=\"fr1\" draw:name=\"Picture\" text:anchor-type=\"as-char\""
                                " svg:width=\"%1\" svg:height=\"%2\" draw:z-index=\"0\"><draw:image><office:binary-data>")
                     .arg(Cm(w), Cm(h));
            // Base64 uses no character that has a meaning in XML, so it is not escaped.
            x += QString::fromLatin1(png.toBase64());
            x += QLatin1String("</office:binary-data></draw:image></draw:frame>");
        }
        // The lookup finds a name because every run was counted in the first pass. A paragraph
        // without runs still writes its own element and so keeps its empty line.
        for (const auto& r : p.runs)
            x += QStringLiteral("<text:span text:style-name=\"%1\">").arg(textStyles.value({r.bold, r.size}))
                 + OdfRunXml(r.text) + QLatin1String("</text:span>");
        x += QLatin1String("</text:p>\n");
    }
    x += QLatin1String("</office:text></office:body></office:document>\n");
    // Has to match the encoding named in the XML declaration.
    return x.toUtf8();
}
