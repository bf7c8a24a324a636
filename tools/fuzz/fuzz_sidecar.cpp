// A snapshot's sidecar and the report document built from it: a sidecar is
// either refused with its reason or holds plausible values only, and the
// document is well-formed XML whatever the sidecar said.
#include "analysis/Limits.h"
#include "report/ReportDocument.h"

#include <QImage>
#include <QXmlStreamReader>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PictureSidecar s = ParsePictureSidecar(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!s.refused.isEmpty() && !s.measures.empty())
        std::abort();
    if (s.refused.isEmpty() && !s.calibration.isEmpty()) {
        if (!qa::InRange(s.umPerPxX, qa::kMinUmPerPx, qa::kMaxUmPerPx)
            || !qa::InRange(s.umPerPxY, qa::kMinUmPerPx, qa::kMaxUmPerPx))
            std::abort();
        for (const PictureMeasure& m : s.measures)
            if (m.kind == PictureMeasure::Width ? !qa::InRange(m.um, qa::kMinWidthUm, qa::kMaxWidthUm)
                                                : !qa::InRange(m.um, 0, qa::kMaxLengthUm))
                std::abort();
    }
    static const QImage picture = [] {
        QImage img(4, 3, QImage::Format_RGB888);
        img.fill(Qt::blue);
        return img;
    }();
    ReportContent c;
    c.name = QStringLiteral("Name");
    c.sidecar = s;
    c.distanceLabel = QStringLiteral("Distance");
    c.pathLabel = QStringLiteral("Path");
    c.widthLabel = QStringLiteral("Width");
    c.normalLabel = QStringLiteral("normal");
    c.dilatedLabel = QStringLiteral("dilated");
    c.giantLabel = QStringLiteral("giant");
    c.scaleFormat = QStringLiteral("Scale: %1 per pixel, %2");
    const QByteArray doc = BuildReportFodt(c, picture);
    QXmlStreamReader xml(doc);
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        std::abort();
    return 0;
}
