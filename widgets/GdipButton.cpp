// Placeholder so the build links until the real button lands.
#include "GdipButton.h"
CGdipButton::CGdipButton(QWidget* parent) : QAbstractButton(parent) {}
CGdipButton::~CGdipButton() = default;
bool CGdipButton::LoadNormalImage(int, const char*) { return false; }
bool CGdipButton::LoadAlternateImage(int, const char*) { return false; }
void CGdipButton::SetCaption(const QString& t, float, int, int, const QString& a, int al) { m_strText = t; m_strAltText = a; m_nTextAlign = al; update(); }
void CGdipButton::SetCaptionText(const QString& t) { m_strText = t; }
void CGdipButton::SetState(int s) { m_nState = s; m_bGrayed = s == 2; update(); }
void CGdipButton::SetToggle(bool on) { m_bToggle = on; }
void CGdipButton::paintEvent(QPaintEvent*) {}
