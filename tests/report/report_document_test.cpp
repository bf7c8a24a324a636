// The report document: the order, alignment, weight and size of each piece,
// and a flat ODF file that reads back to exactly what was typed whatever the
// operator typed.
#include "report/ReportDocument.h"
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QXmlStreamReader>

namespace {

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

struct Para {
    int align;
    QString text;    // runs joined
    QString format;  // per run: "b26" bold 26 pt, "n10" normal 10 pt ...
    bool picture;
};

std::vector<Para> Flatten(const std::vector<ReportParagraph>& paras)
{
    std::vector<Para> out;
    for (const auto& p : paras) {
        Para f{p.align, {}, {}, p.picture};
        for (const auto& r : p.runs) {
            f.text += r.text;
            f.format += QString(r.bold ? "b" : "n") + QString::number(r.size) + " ";
        }
        f.format = f.format.trimmed();
        out.push_back(f);
    }
    return out;
}

// The paragraphs of a .fodt as a reader sees them: text with spaces, tabs
// and line breaks resolved, and whether a picture is embedded.
struct ReadBack {
    QStringList paragraphs;
    int embedded = 0;
    int linked = 0;
    QString error;
};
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
                folding = true;
            } else if (n == QLatin1String("text:s")) {
                const auto c = x.attributes().value("text:c");
                cur += QString(c.isEmpty() ? 1 : c.toInt(), ' ');
                folding = false;
            } else if (n == QLatin1String("text:tab")) {
                cur += '\t';
                folding = false;
            } else if (n == QLatin1String("text:line-break")) {
                cur += '\n';
                folding = false;
            } else if (n == QLatin1String("office:binary-data")) {
                ++r.embedded;
            } else if (n == QLatin1String("draw:image") && x.attributes().hasAttribute("xlink:href")) {
                ++r.linked;
            }
        } else if (x.isCharacters() && inPara) {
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
    for (bool picture : {true, false}) {
        const auto got = Flatten(LayoutReport(Sample(), picture));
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
        content.reason = c.typed;
        content.name = c.typed;
        const ReadBack r = Read(BuildReportFodt(content, QImage()));
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.paragraphs.size(), 15);
        EXPECT_EQ(r.paragraphs[8], c.expected);
        EXPECT_EQ(r.paragraphs[1], "Name:" + c.expected + "\t\t\tSex:F\t\t\tAge:47");
    }
}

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
        if (a.hasAttribute("fo:font-weight")) {
            ++textStyles;
            EXPECT_EQ(a.value("style:font-weight-asian"), a.value("fo:font-weight"));
            EXPECT_EQ(a.value("style:font-size-asian"), a.value("fo:font-size"));
            EXPECT_EQ(a.value("style:font-size-complex"), a.value("fo:font-size"));
        }
    }
    EXPECT_EQ(textStyles, 5);   // bold 26, normal 12, bold 12, normal 10, bold 10
    EXPECT_TRUE(x.contains("style:font-name-asian=\"Noto Sans CJK KR\""));
    EXPECT_TRUE(x.contains("style:language-asian=\"ko\" style:country-asian=\"KR\""));
}

TEST(ReportDocument, ThePictureIsEmbeddedNotLinkedAndFitsTheText)
{
    struct Case {
        QSize size;
        double widthCm;
    };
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
                const QImage back = QImage::fromData(QByteArray::fromBase64(x.readElementText().toLatin1()), "PNG");
                EXPECT_EQ(back.size(), c.size);
                EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 120, 200));
            }
        }
    }
}
