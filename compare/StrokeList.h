#pragma once
// The pen strokes over the compare window's live pane: at most 128 strokes,
// each a list of points in pane coordinates, drawn red, 2 px wide.
//
// Threads: UI thread only. The strokes are painted by the live pane itself
// over whatever picture it shows (preview, processed frame or the paused
// picture), so the capture threads never read them.
#include <QPoint>
#include <QVector>
#include <array>

class QPainter;

class CStrokeList {
public:
    static constexpr int kMaxStrokes = 128;

    // Starts stroke number m_nCount with the point; a press when 128 strokes
    // exist starts none (false).
    bool StartStroke(const QPoint& point);
    // Appends to the newest stroke (none: nothing).
    void AddPoint(const QPoint& point);
    void Clear();
    // Red, 2 px, each stroke from its first point through every point.
    void Draw(QPainter& dc) const;

    int Count() const { return m_nCount; }
    const QVector<QPoint>& Stroke(int i) const { return m_lists[i]; }

private:
    std::array<QVector<QPoint>, kMaxStrokes> m_lists;
    int m_nCount = 0;
};
