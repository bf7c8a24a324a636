#pragma once
// The operator's capillary count on the video pane: a 1 mm bracket along
// the distal row (drag it by its line, turn it by an end), the detected
// apices inside it marked, a click on a mark takes it out, a click beside
// the row adds one, Ctrl+Z undoes, and "Not evaluable" is an answer of its
// own. On a live picture the marks follow the picture twice a second.
// Coordinates are the camera picture's px; drawn over the pane only.
#include "analysis/OperatorCount.h"

#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class FramePane;
class QCheckBox;
class QLabel;
class QPushButton;

class CCountOverlay : public QWidget {
    Q_OBJECT
public:
    CCountOverlay(FramePane* pane, std::function<bool()> live);

    // Counting on the pane's picture with the camera picture's scale;
    // false: no picture.
    bool Start(const qa::Scale& cameraScale);
    void Stop();
    bool Counting() const { return m_bCounting; }
    // Whether a count was made (kept for the next snapshot until cleared).
    bool HasCount() const { return m_count.HasPicture(); }
    void Clear();

    qa::OperatorCount& Count() { return m_count; }
    // Picture px of the count (the shown picture) to the camera's.
    QPointF ToCamera(cv::Point2d shownPx) const;
    cv::Point2d FromCamera(QPointF cameraPx) const;
    // The count for a snapshot's sidecar, in the camera picture's px.
    QJsonObject ToJson() const;
    QString DensityText() const;
    // Takes the pane's current picture (the live timer does this).
    void Refresh();
    quint64 Refreshes() const { return m_nRefreshes; }

signals:
    void Changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointF ToWidget(cv::Point2d shownPx) const;
    cv::Point2d ToShown(QPointF widgetPos) const;
    void UpdateControls();
    void Place();

    FramePane* m_pPane;
    std::function<bool()> m_live;
    qa::OperatorCount m_count;        // UI thread only, like all below
    qa::Scale m_cameraScale;
    QSize m_shownSize, m_cameraSize;  // of the picture counted on
    bool m_bCounting = false;
    quint64 m_nRefreshes = 0;
    enum class Drag { None, Move, Turn } m_drag = Drag::None;
    QPointF m_pressAt;
    cv::Point2d m_grabOffset;
    bool m_bMoved = false;
    QTimer m_liveTimer;
    QLabel* m_pDensity = nullptr;
    QPushButton* m_pUndo = nullptr;
    QCheckBox* m_pNotEvaluable = nullptr;
    QPushButton* m_pDone = nullptr;
};
