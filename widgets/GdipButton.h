#pragma once
// PNG image button: from one PNG (and an optional alternate PNG) it builds a
// normal, pressed (shifted 1 px), hover and grey look once, then every paint
// is one copy plus the caption.
#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QString>
#include <memory>

class CGdipButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CGdipButton(QWidget* parent = nullptr);
    ~CGdipButton() override;

    bool LoadNormalImage(int resourceId, const char* resourceType = "PNG");
    bool LoadAlternateImage(int resourceId, const char* resourceType = "PNG");
    // text offset: left edge of the caption rectangle as a fraction of the
    // width; align 0 left, 1 right, 2 centred, other values: no caption.
    void SetCaption(const QString& text, float textOffset, int fontWidth, int fontHeight,
                    const QString& altText, int align);
    void SetCaptionText(const QString& text);
    void SetState(int state);      // 0 normal, 1 alternate, 2 grey
    void SetToggle(bool on);

    // 0 normal looks, 1 alternate looks and caption, 2 greyed. Owners may set
    // it directly without a repaint.
    int m_nState = 0;
    int m_nTextAlign = 2;
    bool m_bToggle = false;
    bool m_bGrayed = false;
    bool m_bHover = false;

    QString m_strText;
    QString m_strAltText;

protected:
    void paintEvent(QPaintEvent*) override;
};
