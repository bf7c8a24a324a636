#pragma once
// The program's own popup menu: a frameless popup with rounded corners that
// lists text items and hands the chosen item's command id to its owner. It is
// driven by the mouse alone and hides when it loses the focus.
//
// Qt counterparts of the window messages:
// - WM_COMMAND to the owner is the signal menuCommand(id), emitted on the UI
//   thread and handled before the menu hides (owners connect it directly);
// - message 3037 (WM_MENU_HIDDEN) to the owner is the signal menuHidden();
//   a CMenuEx owner gets it in OnSubMenuClosed;
// - the erase step (frame and item backgrounds) and the hover paint are both
//   drawn from paintEvent, for the region Qt asks for;
// - the window's size and rounded shape are set when the item list changes
//   rather than on every erase.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

class CMenuEx;

// One item.
struct _MENU_NODE {
    QString strText;            // drawn unchanged
    int nID = 0;                // command id sent to the owner
    int bEnabled = 1;
    CMenuEx* pSubMenu = nullptr;  // never set: every menu is flat
};

inline constexpr int WM_MENU_HIDDEN = 3037;

// COLORREF (0x00BBGGRR) to a colour.
inline QColor ColorRef(unsigned cr)
{
    return QColor(int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF));
}

class CMenuEx : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemWidth = 112;
    static constexpr int kItemHeight = 26;

    explicit CMenuEx(QWidget* parent = nullptr);
    ~CMenuEx() override;

    virtual int InsertItem(const QString& text, int nID, int bEnabled, int index);
    virtual void RecalcLayout();
    virtual int HitTest(int x, int y) const;
    // style 0 dark, 1 light; colours are COLORREF values.
    virtual bool CreatePopup(int nStyle, QWidget* pOwner, int nID, int nBorder, int nInset,
                             unsigned crText, unsigned crDisabledText, unsigned crExtra1,
                             unsigned crFrame, unsigned crExtra2, int bInvertHoverText);
    // (x, y) in screen coordinates.
    virtual void ShowMenu(int x, int y, bool bShow);
    virtual bool HasItem(int nID) const;
    virtual int GetItemCount() const { return int(m_items.size()); }
    virtual void SetMenuFont(const QFont& font, bool bRedraw);
    virtual int AddItem(const QString& text, int nID, int bEnabled, int index, int ignored = -1);
    virtual void EnableItem(const QString& text, int nID, int bEnabled);
    virtual int OnSubMenuClosed();
    // Forwards a command to the owner, then hides the menu.
    virtual bool OnCommand(quintptr wParam, qintptr lParam);

    // Accessors for the owner and tests.
    int HoverIndex() const { return m_nHover; }
    int Style() const { return m_nStyle; }
    int Border() const { return m_nBorder; }
    QRect ItemRect(int index) const;   // client coordinates
    const _MENU_NODE& Item(int index) const { return m_items[size_t(index)]; }
    QSize MenuSize() const;            // the size the window takes
    static CMenuEx* RootMenu() { return s_pRootMenu; }

    // Colours of the two styles (COLORREF).
    static unsigned ItemBackground(int style);
    static unsigned HoverBackground(int style);
    static unsigned ItemText(int style);
    // Text colour of the item under the mouse.
    unsigned HoverText(int index) const;

signals:
    void menuCommand(int nID);   // the low word of the command's wParam
    void menuHidden();           // WM_MENU_HIDDEN

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    virtual void OnEraseBkgnd(QPainter& p);
    virtual void OnPaint(QPainter& p);
    virtual void OnKillFocus();
    virtual void OnMouseMove(const QPoint& point);
    virtual void OnLButtonUp(const QPoint& point);

private:
    void HideSteps();

    std::vector<_MENU_NODE> m_items;
    int m_nMenuID = 0;
    QWidget* m_pOwner = nullptr;
    QFont m_font;
    bool m_bFontSet = false;     // an unset font leaves the default in use
    unsigned m_crFrame = 0;
    unsigned m_crText = 0;
    unsigned m_crDisabledText = 0;
    unsigned m_crExtra1 = 0, m_crExtra2 = 0;  // kept, not drawn
    int m_bInvertHoverText = 0;
    QColor m_brFrame;
    QColor m_brExtra;
    int m_nBorder = 0;
    int m_nInset = 0;
    int m_nHover = -1;
    CMenuEx* m_pOpenSubMenu = nullptr;
    QRect m_rcItem;
    int m_nStyle = 0;
    bool m_bHiding = false;      // inside our own hide: the hide event adds nothing

    static CMenuEx* s_pRootMenu;
};
