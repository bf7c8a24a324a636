#pragma once
// The report as a flat OpenDocument text (.fodt): what the window shows,
// typed in a fixed order with the paragraph alignment, weight and size of
// each piece. The office program turns it into the .doc and the .pdf.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

// What a snapshot's sidecar (<picture>.json) says about its picture: the
// scale, the calibration it came from and the measurements taken on it.
struct PictureMeasure {
    enum Kind { Distance, Path, Width } kind = Distance;
    double um = 0;
};
struct PictureSidecar {
    double umPerPxX = 0, umPerPxY = 0;
    QString calibration;   // a calibration's id, or "builtin-<magnification>"
    std::vector<PictureMeasure> measures;
    QString refused;   // why a sidecar that is there was not used ("" = used or none)
};

// Reads the sidecar beside `picturePath`. A missing, unreadable, oversized or
// malformed one (not JSON, a wrong type, a value out of range) gives an empty
// result with the reason in `refused`: the report then lists nothing, and
// never fails for it. Never blocks: only a regular file is opened.
PictureSidecar ReadPictureSidecar(const QString& picturePath);
// The same from the sidecar's bytes.
PictureSidecar ParsePictureSidecar(const QByteArray& bytes);

struct ReportContent {
    // Labels (language texts, without the colon the document adds).
    QString title, nameLabel, sexLabel, ageLabel, typeLabel, reasonLabel, suggestLabel,
        institutionLabel, dateLabel;
    // What the window shows and the operator typed.
    QString name, sex, age, type, reason, suggest, institution, date;
    QString picturePath;   // "" = no picture
    // The measurements on the picture, listed after it with the scale line;
    // none = no lines. The kind and class names and the scale line's format
    // ("%1" µm per pixel, "%2" the calibration) are language texts.
    PictureSidecar sidecar;
    QString distanceLabel, pathLabel, widthLabel, normalLabel, dilatedLabel, giantLabel, scaleFormat;
    // Font and language of Chinese, Japanese and Korean text.
    QString asianFont = QStringLiteral("Noto Sans CJK SC");
    QString asianLanguage = QStringLiteral("zh"), asianCountry = QStringLiteral("CN");
};

// One formatted piece of the document, in typing order.
struct ReportRun {
    QString text;        // may hold '\t' and '\n' (a line break inside the paragraph)
    bool bold = false;
    double size = 12;
};
struct ReportParagraph {
    int align = 0;       // 0 left, 1 centred, 2 right
    std::vector<ReportRun> runs;
    bool picture = false;   // the paragraph starts with the picture
};

// One line per measurement, then the scale line; empty when the sidecar
// holds no measurements.
QStringList ReportMeasureLines(const ReportContent& c);

// The paragraphs of the report. `picture` says whether a picture goes in
// (the caller decoded it).
std::vector<ReportParagraph> LayoutReport(const ReportContent& c, bool picture);

// The whole .fodt. A null picture means none. The picture is embedded as
// PNG, not linked, at its size at 96 dpi shrunk to the text width.
QByteArray BuildReportFodt(const ReportContent& c, const QImage& picture);

// XML character data and attribute values.
QString OdfEscape(const QString& s);
// Character data of one run: tabs, line breaks and every space that the
// reader would otherwise fold (a run of them, or one at a line's start or
// end) written as elements.
QString OdfRunXml(const QString& text);

// Text safe for XML 1.0 character data: control characters other than tab
// and line feed are dropped, "\r\n" and a lone "\r" become "\n", unpaired
// surrogates and U+FFFE/U+FFFF are dropped.
QString CleanReportText(const QString& text);
