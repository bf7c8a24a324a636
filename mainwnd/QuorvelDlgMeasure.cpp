// Measuring and the quality aid on the video pane (mainwnd/MeasureTools).
#include "mainwnd/QuorvelDlg.h"

#include "app/QuorvelApp.h"
#include "view/FramePane.h"
#include "mainwnd/MeasureTools.h"

#include <QJsonObject>

void CQuorvelDlg::SetupMeasureTools()
{
    MeasureHost host;
    host.window = this;
    host.pane = m_pVideo;
    LiveFeed* feed = m_feed.get();
    host.magnification = [feed] { return feed->m_nScaleIndex.load() == 1 ? QStringLiteral("200X") : QStringLiteral("50X"); };
    host.captureSize = [feed] { return QSize(feed->m_nFrameWidth.load(), feed->m_nFrameHeight.load()); };
    host.live = [this, feed] { return feed->m_bLive.load() != 0 && feed->Camera().Any() && m_pVideo->isVisible(); };
    host.rulerOn = [feed] { return feed->m_bShowRuler.load() != 0; };
    host.bestFrame = &feed->BestFrame();
    host.examination = [feed] { return !feed->Examination().IsNone(); };
    host.examReport = [this] { OpenExamReport(); };
    m_pMeasure = new CMeasureTools(std::move(host), this);
    // a calibration of this magnification and size replaces the built-in scale
    CMeasureTools* measure = m_pMeasure;
    feed->SetRulerScale([measure](int scale, int w, int h, double* mmX, double* mmY) {
        return measure->RulerScale(scale, w, h, mmX, mmY);
    });
    m_pVideo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pVideo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_pMeasure->ShowMenu(m_pVideo->mapToGlobal(p)); });
}

void CQuorvelDlg::WriteSnapshotSidecar(const QString& bmpPath, exam::Finger finger)
{
    if (!m_pMeasure)
        return;
    // the measurements and the count go with the next snapshot, of a live
    // picture too (the operator measured on what the camera showed)
    QString error;
    if (!m_pMeasure->WriteSidecar(bmpPath, QSize(m_feed->m_nFrameWidth.load(), m_feed->m_nFrameHeight.load()), true,
                                  &error, RecordFields(finger)))
        qWarning("snapshot scale file not written beside %s: %s", qPrintable(bmpPath), qPrintable(error));
}
