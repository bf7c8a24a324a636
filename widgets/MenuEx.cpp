#include "widgets/MenuEx.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

CMenuEx* CMenuEx::s_pRootMenu = nullptr;

CMenuEx::CMenuEx(QWidget* parent) : QWidget(parent)
{
    if (!s_pRootMenu)
        s_pRootMenu = this;
    hide();
}

CMenuEx::~CMenuEx()
{
    if (s_pRootMenu == this)
        s_pRootMenu = nullptr;
}

unsigned CMenuEx::ItemBackground(int style) { return style == 1 ? 0xFFFFFF : 0x22123B; }
unsigned CMenuEx::HoverBackground(int style) { return style == 1 ? 0xDCDCDC : 0x57329A; }
unsigned CMenuEx::ItemText(int style) { return style == 1 ? 0x000000 : 0xFFFFFF; }

unsigned CMenuEx::HoverText(int index) const
{
    unsigned cr = m_crText;
    if (index >= 0 && index < GetItemCount() && !m_items[size_t(index)].bEnabled)
        cr = m_crDisabledText;
    if (m_bInvertHoverText)
        cr = ~cr & 0xFFFFFF;
    return cr & 0xFFFFFF;
}

bool CMenuEx::CreatePopup(int nStyle, QWidget* pOwner, int nID, int nBorder, int nInset,
                          unsigned crText, unsigned crDisabledText, unsigned crExtra1,
                          unsigned crFrame, unsigned crExtra2, int bInvertHoverText)
{
    m_nStyle = nStyle;
    m_pOwner = pOwner;
    m_nMenuID = nID;
    m_nBorder = nBorder;
    m_nInset = nInset;
    m_crText = crText;
    m_crDisabledText = crDisabledText;
    m_crExtra1 = crExtra1;
    m_crFrame = crFrame;
    m_crExtra2 = crExtra2;
    m_bInvertHoverText = bInvertHoverText;
    m_brFrame = ColorRef(m_crFrame);
    m_brExtra = ColorRef(m_crExtra2);

    setParent(pOwner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setWindowTitle(QStringLiteral("menu"));
    setObjectName(QStringLiteral("menu"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 50, 50);

    // A menu owned by a menu: commands travel up, and the owner hears when
    // this one closes.
    if (auto* parentMenu = qobject_cast<CMenuEx*>(pOwner)) {
        connect(this, &CMenuEx::menuCommand, parentMenu, [parentMenu](int id) {
            parentMenu->OnCommand(quintptr(id), 0);
        });
        connect(this, &CMenuEx::menuHidden, parentMenu, &CMenuEx::OnSubMenuClosed);
    }
    // Switching to another program takes the focus from the menu.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive && isVisible())
            OnKillFocus();
    });
    RecalcLayout();
    return true;
}

int CMenuEx::AddItem(const QString& text, int nID, int bEnabled, int index, int)
{
    return InsertItem(text, nID, bEnabled, index);
}

int CMenuEx::InsertItem(const QString& text, int nID, int bEnabled, int index)
{
    if (index < 0 || index > GetItemCount())
        index = GetItemCount();
    m_items.insert(m_items.begin() + index, _MENU_NODE{text, nID, bEnabled, nullptr});
    RecalcLayout();
    return 1;
}

QSize CMenuEx::MenuSize() const
{
    return QSize(kItemWidth + 2 * m_nBorder, kItemHeight * GetItemCount() + 2 * m_nBorder);
}

void CMenuEx::RecalcLayout()
{
    m_rcItem = QRect(m_nBorder, m_nBorder, kItemWidth, kItemHeight);
    // Size and rounded shape follow the item list.
    const QSize sz = MenuSize();
    resize(sz);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, sz.width(), sz.height()), m_nBorder / 2.0, m_nBorder / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    update();
}

QRect CMenuEx::ItemRect(int index) const
{
    return m_rcItem.translated(0, index * kItemHeight);
}

int CMenuEx::HitTest(int x, int y) const
{
    for (int i = 0; i < GetItemCount(); ++i)
        if (ItemRect(i).contains(x, y))
            return i;
    return -1;
}

void CMenuEx::ShowMenu(int x, int y, bool bShow)
{
    if (bShow) {
        move(x, y);
        show();
        raise();
        activateWindow();
        setFocus(Qt::PopupFocusReason);
        return;
    }
    m_bHiding = true;
    hide();
    m_bHiding = false;
    HideSteps();
}

void CMenuEx::HideSteps()
{
    m_nHover = -1;
    if (this != s_pRootMenu)
        emit menuHidden();
}

bool CMenuEx::OnCommand(quintptr wParam, qintptr)
{
    emit menuCommand(int(wParam & 0xFFFF));
    hide();   // a plain hide; losing the focus then resets the menu
    return true;
}

bool CMenuEx::HasItem(int nID) const
{
    for (const _MENU_NODE& n : m_items)
        if (n.nID == nID || (n.pSubMenu && n.pSubMenu->HasItem(nID)))
            return true;
    return false;
}

void CMenuEx::SetMenuFont(const QFont& font, bool bRedraw)
{
    m_font = font;
    m_bFontSet = true;
    for (const _MENU_NODE& n : m_items)
        if (n.pSubMenu)
            n.pSubMenu->SetMenuFont(font, bRedraw);
    if (bRedraw)
        update();
}

void CMenuEx::EnableItem(const QString&, int nID, int bEnabled)
{
    bool found = false;
    for (_MENU_NODE& n : m_items) {
        if (n.nID == nID) {
            n.bEnabled = bEnabled;
            found = true;
            break;
        }
    }
    if (!found)
        for (_MENU_NODE& n : m_items)
            if (n.pSubMenu && n.pSubMenu->HasItem(nID))
                n.pSubMenu->EnableItem(QString(), nID, bEnabled);
    update();
}

int CMenuEx::OnSubMenuClosed()
{
    if (m_pOpenSubMenu) {
        m_pOpenSubMenu = nullptr;
        if (!geometry().contains(QCursor::pos()))
            ShowMenu(0, 0, false);
    }
    return 0;
}

void CMenuEx::OnEraseBkgnd(QPainter& p)
{
    // The frame: the shape filled in the frame colour, the items inside it.
    p.fillRect(rect(), m_brFrame);
    p.setFont(m_bFontSet ? m_font : font());
    p.setPen(ColorRef(ItemText(m_nStyle)));
    for (int i = 0; i < GetItemCount(); ++i) {
        const QRect r = ItemRect(i);
        p.fillRect(r, ColorRef(ItemBackground(m_nStyle)));
        const QRect t = r.adjusted(m_nInset, 0, -m_nInset, 0);
        p.drawText(t, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_items[size_t(i)].strText);
    }
}

void CMenuEx::OnPaint(QPainter& p)
{
    if (m_nHover < 0 || m_nHover >= GetItemCount())
        return;
    const QRect r = ItemRect(m_nHover);
    QImage row(r.size(), QImage::Format_RGB32);
    row.fill(ColorRef(HoverBackground(m_nStyle)));
    {
        QPainter rp(&row);
        rp.setFont(m_bFontSet ? m_font : font());
        rp.setPen(ColorRef(HoverText(m_nHover)));
        rp.drawText(QRect(m_nInset, 0, r.width() - m_nInset, kItemHeight),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    m_items[size_t(m_nHover)].strText);
    }
    p.drawImage(r.topLeft(), row);
}

void CMenuEx::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    OnEraseBkgnd(p);
    OnPaint(p);
}

void CMenuEx::OnMouseMove(const QPoint& point)
{
    const int old = m_nHover;
    m_nHover = HitTest(point.x(), point.y());
    if (old != m_nHover) {
        if (old >= 0)
            update(ItemRect(old));
        if (m_nHover >= 0)
            update(ItemRect(m_nHover));
    }
}

void CMenuEx::OnLButtonUp(const QPoint& point)
{
    m_nHover = HitTest(point.x(), point.y());
    if (m_nHover >= 0 && m_items[size_t(m_nHover)].bEnabled)
        OnCommand(quintptr(unsigned(m_items[size_t(m_nHover)].nID)), 0);
}

void CMenuEx::OnKillFocus()
{
    ShowMenu(0, 0, false);
}

void CMenuEx::mouseMoveEvent(QMouseEvent* e)
{
    // The popup also hears moves outside itself; the menu follows only its own.
    if (rect().contains(e->position().toPoint()))
        OnMouseMove(e->position().toPoint());
    QWidget::mouseMoveEvent(e);
}

void CMenuEx::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(e->position().toPoint());
}

void CMenuEx::mousePressEvent(QMouseEvent* e)
{
    // A press elsewhere takes the focus from the menu.
    if (!rect().contains(e->position().toPoint()))
        OnKillFocus();
}

void CMenuEx::keyPressEvent(QKeyEvent* e)
{
    e->accept();  // mouse only
}

void CMenuEx::focusOutEvent(QFocusEvent*)
{
    if (isVisible() && !m_bHiding)
        OnKillFocus();
}

void CMenuEx::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // Hidden by someone else (a plain hide, the system closing the popup):
    // the focus is gone, so the menu resets as on a kill-focus.
    if (!m_bHiding && !e->spontaneous())
        HideSteps();
}
