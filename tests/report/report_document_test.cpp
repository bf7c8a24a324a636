// The report document: the order, alignment, weight and size of each piece,
// and a flat ODF file that reads back to exactly what was typed whatever the
// operator typed.
#include "report/ReportDocument.h"
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// Fills the labels and values the base layout needs, mostly with single letters so that expected
// strings stay short. The Asian font settings, the measurement texts, the picture path and the
// sidecar keep their defaults here. Tests that need those add them to their own copy.
ReportContent Sample()
{
    ReportContent c;
    c.title = "Report";
    c.nameLabel = "Name";
    c.sexLabel = "Sex";
    c.ageLabel = "Age";
    c.typeLabel = "Symptoms";
    c.reasonLabel = "Causes";
    c.suggestLabel = "Advice";
    c.institutionLabel = "Institution";
    c.dateLabel = "Date";
    c.name = "Ann";
    c.sex = "F";
    c.age = "47";
    c.type = "T";
    c.reason = "R";
    c.suggest = "S";
    c.institution = "I";
    c.date = "2014/03/05";
    return c;
}

// One laid-out paragraph reduced to plain values. Since the runs are joined in the text, only the
// format shows how many there were: "Symptoms:T" with "b12 n10" is a bold 12 pt run followed by a
// normal 10 pt one.
struct Para {
    int align;
    QString text;    // runs joined
    QString format;  // per run: "b26" bold 26 pt, "n10" normal 10 pt ...
    bool picture;
};

// Turns the layout into values that can be compared field by field, in the same order. A run with
// empty text still leaves its entry in the format, so an empty format means that the paragraph has
// no runs at all.
std::vector<Para> Flatten(const std::vector<ReportParagraph>& paras)
{
    std::vector<Para> out;
    for (const auto& p : paras) {
        Para f{p.align, {}, {}, p.picture};
        for (const auto& r : p.runs) {
            f.text += r.text;
            f.format += QString(r.bold ? "b" : "n") + QString::number(r.size) + " ";
        }
        // Each run adds a trailing space. Without the trim, "b26 " would not equal the expected
        // "b26".
        f.format = f.format.trimmed();
        out.push_back(f);
    }
    return out;
}

// The paragraphs of a .fodt as a reader sees them: text with spaces, tabs
// and line breaks resolved, and whether a picture is embedded.
struct ReadBack {
    // One entry per closed paragraph, in document order and including empty ones, so the tests can
    // address paragraphs by fixed index.
    QStringList paragraphs;
    int embedded = 0;
    int linked = 0;
    QString error;
};
// Streams through the file once and applies ODF's white space rules. A malformed file ends the
// loop early and leaves the paragraphs gathered so far, so callers check the error before they
// rely on the list.
ReadBack Read(const QByteArray& fodt)
{
    ReadBack r;
    QXmlStreamReader x(fodt);
    QString cur;
    bool inPara = false;
    bool folding = true;   // white space typed literally folds, none at a paragraph's start
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const auto n = x.qualifiedName();
            if (n == QLatin1String("text:p")) {
                cur.clear();
                inPara = true;
                // A new paragraph starts folded, so a literal space typed first in it vanishes.
                // Leading spaces come back only if the writer used text:s for them.
                folding = true;
            } else if (n == QLatin1String("text:s")) {
                const auto c = x.attributes().value("text:c");
                // A text:s without a count stands for one space. Because it ends folding, a
                // literal space after it still counts: one text:s of 2 followed by a literal space
                // reads as three.
                cur += QString(c.isEmpty() ? 1 : c.toInt(), ' ');
                folding = false;
            } else if (n == QLatin1String("text:tab")) {
                cur += '\t';
                folding = false;
            } else if (n == QLatin1String("text:line-break")) {
                // The only source of a newline in the result. A raw newline in the character data
                // folds to a space instead, so a writer that left it raw would fail the round
                // trip.
                cur += '\n';
                folding = false;
            } else if (n == QLatin1String("office:binary-data")) {
                ++r.embedded;
            } else if (n == QLatin1String("draw:image") && x.attributes().hasAttribute("xlink:href")) {
                ++r.linked;
            }
        } else if (x.isCharacters() && inPara) {
            // The reader may deliver one stretch of text in several pieces. The folding flag lives
            // outside this loop so that white space across a boundary still collapses to a single
            // space.
            for (QChar ch : x.text()) {
                if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
                    if (!folding)
                        cur += ' ';
                    folding = true;
                } else {
                    cur += ch;
                    folding = false;
                }
            }
        } else if (x.isEndElement() && x.qualifiedName() == QLatin1String("text:p")) {
            r.paragraphs << cur;
            inPara = false;
        }
    }
    // A parse error also makes atEnd() true, so this is the first point where a broken file can be
    // told from a finished one.
    if (x.hasError())
        r.error = x.errorString();
    return r;
}

} // namespace

TEST(ReportDocument, TypedInTheOrderWithAlignmentWeightAndSize)
{
    // alignment 0 left, 1 centred, 2 right
    const std::vector<Para> withPicture = {
        {1, "Report", "b26", false},
        {1, "Name:Ann\t\t\tSex:F\t\t\tAge:47", "n12", false},
        {1, "", "", false},
        {0, "Symptoms:T", "b12 n10", false},
        {0, "", "", true},   // the picture, then a paragraph break
        {0, "", "", false},
        {0, "", "", false},
        {0, "Causes:", "b12", false},
        {0, "R", "n10", false},
        {0, "", "", false},
        {0, "Advice:", "b12", false},
        {0, "S", "n10", false},
        {0, "", "", false},
        {0, "Institution:I", "b10 n10", false},
        {2, "Date:2014/03/05", "b10 n10", false},
    };
    // Both passes share one table, as the picture only changes the flag of paragraph 4 and never
    // the number of paragraphs.
    for (bool picture : {true, false}) {
        const auto got = Flatten(LayoutReport(Sample(), picture));
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), withPicture.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].align, withPicture[i].align);
            EXPECT_EQ(got[i].text, withPicture[i].text);
            EXPECT_EQ(got[i].format, withPicture[i].format);
            // without a picture the same empty paragraph stays
            EXPECT_EQ(got[i].picture, picture && withPicture[i].picture);
        }
    }
}

// Empty values must not remove paragraphs. The headings stay and the empty reason keeps its own
// paragraph at index 8, so the count is 15 in both the layout and the written file.
TEST(ReportDocument, AnEmptyFormKeepsItsHeadingsAndBreaks)
{
    ReportContent c = Sample();
    c.type = c.reason = c.suggest = c.institution = QString();
    const auto got = Flatten(LayoutReport(c, false));
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[3].text, "Symptoms:");
    EXPECT_EQ(got[7].text, "Causes:");
    EXPECT_EQ(got[8].text, "");
    EXPECT_EQ(got[10].text, "Advice:");
    EXPECT_EQ(got[13].text, "Institution:");
    const ReadBack r = Read(BuildReportFodt(c, QImage()));
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.paragraphs.size(), 15);
    EXPECT_EQ(r.embedded, 0);
}

TEST(ReportDocument, WhatWasTypedReadsBackExactly)
{
    struct Case {
        const char* what;
        QString typed;
        QString expected;   // after the characters XML cannot carry are dropped
    };
    const QString cjk = QStringLiteral("毛细血管袢扭曲 모세혈관 고리 微循環檢測");
    // The control character literals are split because a hex escape takes every hex digit after
    // it: "\x01b" would be one character. XML 1.0 forbids 0x01, 0x0b and 0x1f but allows 0x7f,
    // which therefore stays. Lone surrogates and U+FFFF are dropped, while the proper pair for
    // U+1F600 survives. CR LF counts as one break.
    const Case cases[] = {
        {"xml specials", "< > & \" ' &amp; <![CDATA[x]]> ]]>", "< > & \" ' &amp; <![CDATA[x]]> ]]>"},
        {"control characters", QString("a\x01" "b\x0b" "c\x1f" "d\x7f" "e"), QString("abcd\x7f" "e")},
        {"carriage returns", "one\r\ntwo\rthree\nfour", "one\ntwo\nthree\nfour"},
        {"spaces", "  lead  inner   trail  ", "  lead  inner   trail  "},
        {"tabs", "\tx\t\ty\t", "\tx\t\ty\t"},
        {"chinese and korean", cjk, cjk},
        {"10,000 characters", QString(10000, 'z'), QString(10000, 'z')},
        {"broken surrogates", QString("a") + QChar(0xD800) + "b" + QChar(0xDC00) + QChar(0xFFFF) + "c" +
                                  QString::fromUtf16(u"\U0001F600"),
         QString("abc") + QString::fromUtf16(u"\U0001F600")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportContent content = Sample();
        // The reason fills a paragraph of its own, which puts typed spaces at its very start and
        // end. The name sits between a label and tabs, which tests the same text in the middle of
        // a paragraph.
        content.reason = c.typed;
        content.name = c.typed;
        const ReadBack r = Read(BuildReportFodt(content, QImage()));
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        // Typed newlines have to stay inside their paragraph as line breaks. If they opened new
        // paragraphs, the count would rise above 15 and the indexes below would shift.
        ASSERT_EQ(r.paragraphs.size(), 15);
        EXPECT_EQ(r.paragraphs[8], c.expected);
        EXPECT_EQ(r.paragraphs[1], "Name:" + c.expected + "\t\t\tSex:F\t\t\tAge:47");
    }
}

// ODF keeps separate size and weight attributes for Western, Asian and complex scripts. If only
// the fo: ones were written, Chinese or Korean text would not follow the intended format.
TEST(ReportDocument, AsianTextGetsItsOwnSizeWeightAndFont)
{
    ReportContent c = Sample();
    c.asianFont = "Noto Sans CJK KR";
    c.asianLanguage = "ko";
    c.asianCountry = "KR";
    const QString x = QString::fromUtf8(BuildReportFodt(c, QImage()));
    QXmlStreamReader r(x);
    int textStyles = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement() || r.qualifiedName() != QLatin1String("style:text-properties"))
            continue;
        const auto a = r.attributes();
        // Text properties without a weight are skipped, so only the styles made for runs are
        // counted.
        if (a.hasAttribute("fo:font-weight")) {
            ++textStyles;
            EXPECT_EQ(a.value("style:font-weight-asian"), a.value("fo:font-weight"));
            EXPECT_EQ(a.value("style:font-size-asian"), a.value("fo:font-size"));
            EXPECT_EQ(a.value("style:font-size-complex"), a.value("fo:font-size"));
        }
    }
    // One style per distinct pair of weight and size: bold 12 is used by three headings but counts
    // once.
    EXPECT_EQ(textStyles, 5);   // bold 26, normal 12, bold 12, normal 10, bold 10
    EXPECT_TRUE(x.contains("style:font-name-asian=\"Noto Sans CJK KR\""));
    // Matches the raw text, so the two attributes must be written next to each other and in this
    // order.
    EXPECT_TRUE(x.contains("style:language-asian=\"ko\" style:country-asian=\"KR\""));
}

TEST(ReportDocument, ThePictureIsEmbeddedNotLinkedAndFitsTheText)
{
    struct Case {
        QSize size;
        double widthCm;
    };
    // At 96 pixels per inch, 320 pixels are 320 / 96 × 2.54 = 8.467 cm. By the same rule 1280
    // pixels would be 33.87 cm, so the wide picture has to be scaled down to 14.66 cm.
    for (const Case& c : {Case{QSize(320, 180), 8.467}, Case{QSize(1280, 720), 14.66}}) {
        QImage img(c.size, QImage::Format_RGB888);
        img.fill(QColor(10, 120, 200));
        const QByteArray fodt = BuildReportFodt(Sample(), img);
        const ReadBack r = Read(fodt);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.embedded, 1);
        EXPECT_EQ(r.linked, 0);
        QXmlStreamReader x(fodt);
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.qualifiedName() == QLatin1String("draw:frame")) {
                EXPECT_NEAR(x.attributes().value("svg:width").chopped(2).toDouble(), c.widthCm, 0.01);
                EXPECT_EQ(x.attributes().value("text:anchor-type"), QLatin1String("as-char"));
            }
            if (x.isStartElement() && x.qualifiedName() == QLatin1String("office:binary-data")) {
                // PNG is lossless, so the pixel colour can be compared exactly. The size must also
                // be the original one: scaling applies to the frame, not to the embedded data.
                const QImage back = QImage::fromData(QByteArray::fromBase64(x.readElementText().toLatin1()), "PNG");
                EXPECT_EQ(back.size(), c.size);
                EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 120, 200));
            }
        }
    }
}

namespace {

// Adds the texts for measurement lines to the sample. In the scale format, %1 takes the scale,
// which is one number or two joined by ×, and %2 the calibration name.
ReportContent WithMeasureTexts()
{
    ReportContent c = Sample();
    c.distanceLabel = "Distance";
    c.pathLabel = "Path";
    c.widthLabel = "Width";
    c.normalLabel = "normal";
    c.dilatedLabel = "dilated";
    c.giantLabel = "giant";
    c.scaleFormat = "Scale: %1 µm per pixel, calibration %2";
    return c;
}

// A snapshot and its sidecar in a throw-away folder.
struct Snapshot {
    // Declared before the path because members are initialised in this order and the path is built
    // from the folder. The folder is deleted with the object, so the sidecar must be read while
    // the object lives.
    QTemporaryDir dir;
    // Only a path: no picture is written there. The sidecar is found by the same base name with
    // .json, and the image itself is passed in separately.
    QString bmp = dir.filePath("20261220121500.bmp");
    void Sidecar(const QByteArray& bytes) const
    {
        QFile f(dir.filePath("20261220121500.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// A non-null image, which is what makes the document include a picture, and with it the
// measurements.
QImage Blue()
{
    QImage img(64, 48, QImage::Format_RGB888);
    img.fill(QColor(10, 120, 200));
    return img;
}

// The width's class says "normal" although 23.4 lies in the dilated range, so that a copied class
// would show. Other cases replace exact pieces of this text, so its spelling and spacing matter to
// them.
const char kTwoMeasures[] = R"({
  "picture": "20261220121500.bmp", "width": 1280, "height": 720, "magnification": "50X",
  "um_per_px_x": 0.78125, "um_per_px_y": 0.78125, "calibration": "cal-50X-1280x720-20261220",
  "measurements": [
    {"kind": "width", "um": 23.4, "class": "normal", "points": [[1, 2], [3, 4]]},
    {"kind": "distance", "um": 120.3, "points": [[1, 2], [30, 40]]}
  ]
})";

}   // namespace

TEST(ReportDocument, TheMeasurementsOnThePictureFollowItWithTheScale)
{
    Snapshot s;
    s.Sidecar(kTwoMeasures);
    ReportContent c = WithMeasureTexts();
    c.picturePath = s.bmp;
    c.sidecar = ReadPictureSidecar(s.bmp);
    const ReadBack r = Read(BuildReportFodt(c, Blue()));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // The usual 15 paragraphs plus two measurements and one scale line. All that follows the
    // picture moves by three: "Causes:" from 7 to 10 and the institution from 13 to 16.
    ASSERT_EQ(r.paragraphs.size(), 18);
    // the picture's paragraph is [4]; the class comes from the width, not the file
    EXPECT_EQ(r.paragraphs[5], "Width: 23.4 µm (dilated)");
    EXPECT_EQ(r.paragraphs[6], "Distance: 120.3 µm");
    EXPECT_EQ(r.paragraphs[7], "Scale: 0.78125 µm per pixel, calibration cal-50X-1280x720-20261220");
    EXPECT_EQ(r.paragraphs[10], "Causes:");
    EXPECT_EQ(r.paragraphs[16], "Institution:I");

    // without the picture in the document its measurements stay out too
    EXPECT_EQ(Read(BuildReportFodt(c, QImage())).paragraphs.size(), 15);

    // the width classes at their bounds, a path, and an uneven scale
    c.sidecar = {0.5, 0.625, "builtin-50X",
                 {{PictureMeasure::Width, 19.99}, {PictureMeasure::Width, 20}, {PictureMeasure::Width, 49.9},
                  {PictureMeasure::Width, 50}, {PictureMeasure::Path, 310}},
                 QString()};
    EXPECT_EQ(ReportMeasureLines(c),
              QStringList({"Width: 20.0 µm (normal)", "Width: 20.0 µm (dilated)", "Width: 49.9 µm (dilated)",
                           "Width: 50.0 µm (giant)", "Path: 310.0 µm",
                           "Scale: 0.5 × 0.625 µm per pixel, calibration builtin-50X"}));
}

// A sidecar is taken whole or not at all. Where just one measurement is bad, the other one must
// not be listed either, and the report is still built.
TEST(ReportDocument, ABadSidecarListsNothing)
{
    const QByteArray good = kTwoMeasures;
    QByteArray many = R"({"um_per_px_x": 1, "um_per_px_y": 1, "calibration": "c", "measurements": [)";
    // Each entry is valid by itself, so only their number can be the reason for refusal.
    for (int i = 0; i < 201; ++i)
        many += QByteArray(i ? "," : "") + R"({"kind": "distance", "um": 1})";
    many += "]}";
    QByteArray huge = good;
    huge.insert(1, QByteArray(300 * 1024, ' '));   // valid JSON, but far past any real sidecar
    struct Case {
        const char* what;
        // Null and empty differ here: QByteArray() writes no file, while QByteArray("") writes one
        // of zero bytes, which must be refused.
        QByteArray bytes;   // null = no sidecar at all
    };
    // Most rows change one thing in the good sidecar. Each works on a copy, since replace() edits
    // in place. If a search text no longer matched, the sidecar would stay good and the row would
    // fail on its two measurements.
    const Case cases[] = {
        {"missing", QByteArray()},
        {"empty", QByteArray("")},
        {"not JSON", QByteArray("\x89PNG\r\n\x1a\n garbage")},
        {"cut short", good.left(good.size() / 2)},
        {"an array", QByteArray("[1, 2, 3]")},
        {"too big", huge},
        {"too many", many},
        {"um as text", QByteArray(good).replace("23.4", "\"23.4\"")},
        {"um negative", QByteArray(good).replace("23.4", "-23.4")},
        {"um overflows", QByteArray(good).replace("23.4", "1e400")},
        {"unknown kind", QByteArray(good).replace("\"distance\"", "\"area\"")},
        {"kind a number", QByteArray(good).replace("\"distance\"", "7")},
        {"a measurement not an object", QByteArray(good).replace(R"({"kind": "distance", "um": 120.3, "points": [[1, 2], [30, 40]]})", "42")},
        {"measurements an object", QByteArray(good).replace("\"measurements\": [", "\"measurements\": {\"a\": [").replace("]\n}", "]}\n}")},
        {"scale zero", QByteArray(good).replace("\"um_per_px_x\": 0.78125", "\"um_per_px_x\": 0")},
        {"scale missing", QByteArray(good).replace("\"um_per_px_y\"", "\"other\"")},
        {"calibration a number", QByteArray(good).replace("\"cal-50X-1280x720-20261220\"", "5")},
        {"calibration blank", QByteArray(good).replace("\"cal-50X-1280x720-20261220\"", "\"\\u0001 \"")},
        {"calibration huge", QByteArray(good).replace("cal-50X", QByteArray(5000, 'x'))},
        {"a width of a metre", QByteArray(good).replace("23.4", "1e6")},
        {"a width past 1000 um", QByteArray(good).replace("23.4", "1000.5")},
        {"a width below 0.5 um", QByteArray(good).replace("23.4", "0.4")},
        {"a distance past a metre", QByteArray(good).replace("120.3", "1e7")},
        {"scale 1e-300", QByteArray(good).replace("\"um_per_px_x\": 0.78125", "\"um_per_px_x\": 1e-300")},
        {"scale past 100 um per pixel", QByteArray(good).replace("\"um_per_px_y\": 0.78125", "\"um_per_px_y\": 150")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new folder for each case, so the missing case cannot find a sidecar left by an earlier
        // one.
        Snapshot s;
        if (!k.bytes.isNull())
            s.Sidecar(k.bytes);
        ReportContent c = WithMeasureTexts();
        c.picturePath = s.bmp;
        c.sidecar = ReadPictureSidecar(s.bmp);
        EXPECT_TRUE(c.sidecar.measures.empty());
        // The reason is empty exactly when there was no file: a missing sidecar is normal, but one
        // that is present and unusable must say why.
        EXPECT_EQ(c.sidecar.refused.isEmpty(), k.bytes.isNull()) << "a sidecar there is refused with its reason";
        // The scale line goes too, not just the measurements.
        EXPECT_TRUE(ReportMeasureLines(c).isEmpty());
        const ReadBack r = Read(BuildReportFodt(c, Blue()));
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.paragraphs.size(), 15);
    }
    // the plausible ranges' own bounds are kept
    for (const QByteArray& bound :
         {QByteArray(good).replace("23.4", "0.5").replace("0.78125", "0.01"),
          QByteArray(good).replace("23.4", "1000").replace("0.78125", "100")}) {
        Snapshot b;
        b.Sidecar(bound);
        // The limits are inclusive: widths of 0.5 and 1000 µm, and scales of 0.01 and 100 µm per
        // pixel. The scale text occurs twice in the sidecar, so replace() changes both axes.
        EXPECT_EQ(ReadPictureSidecar(b.bmp).measures.size(), 2u) << bound.toStdString();
    }
    // a folder where the sidecar would be
    Snapshot s;
    // The name exists but cannot be read as a file, so an existence check alone would not be
    // enough.
    ASSERT_TRUE(QDir(s.dir.path()).mkdir("20261220121500.json"));
    EXPECT_TRUE(ReadPictureSidecar(s.bmp).measures.empty());
}
