// The windowless control: a rectangle inside one host window (client
// coordinates, already DPI-scaled) that paints itself through the host's
// renderer and receives mouse and keyboard calls routed down the control tree.
//
// Threads: UI thread only; nothing here is locked.
// Ownership: a container owns its children (deleted through the virtual
// destructor); the manager owns the root. A control never owns its manager,
// its parent, the renderer or images of the skin manager.
// Lifetime: a control may be deleted from inside its own callback (for
// example its parent's ClearAllChild called from its OnClick) as long as the
// callback touches no member afterwards; the routing code of the framework
// touches nothing of a control after the last call it makes into it.
#pragma once

#include <string>

#include "win/user.h"

namespace minilib {
class CBaseIO;
}

namespace zevirure {

class CVWndMgr;
class CVContainer;
class CCanvas;
class CDrawRender;

// Control type codes.
enum ControlType : int {
  VWND_BASE = 0,
  VWND_STATIC = 1,
  VWND_IMAGE = 2,
  VWND_BUTTON = 3,
  VWND_PROGRESSBAR = 7,
  VWND_RICHEDIT = 12,
  VWND_CONTAINER = 100,
};

// State bits of a control's flags.
enum VWndFlag : UINT {
  VWF_VISIBLE = 0x01,  // own setting
  VWF_ENABLED = 0x02,
  VWF_FOCUS = 0x04,      // has keyboard focus
  VWF_TABSTOP = 0x08,    // can take focus by Tab
  VWF_MOUSEIN = 0x10,    // bMouseIn
  VWF_MOUSEDOWN = 0x20,  // bMouseDown
  VWF_CHECKED = 0x40,    // menu items
  VWF_SHOWN = 0x80,      // visible and every ancestor shown
};

constexpr UINT kInitialFlags = VWF_VISIBLE | VWF_ENABLED | VWF_SHOWN;

class CVWndBase {
 public:
  CVWndBase();
  CVWndBase(const CVWndBase&) = delete;
  CVWndBase& operator=(const CVWndBase&) = delete;

  // Slot order is part of the interface (0..33).
  virtual ~CVWndBase();                                                        // 0
  virtual void Offset(int dx, int dy, BOOL bRepaint);                          // 1
  virtual void OnInit() {}                                                     // 2
  virtual void OnReserved3() {}                                                // 3
  virtual void OnMouseEnter() {}                                               // 4
  virtual void OnMouseLeave() {}                                               // 5
  virtual int OnMouseDown() { return 0; }                                      // 6
  virtual int OnMouseUp() { return 0; }                                        // 7
  virtual int OnMouseDrag() { return 0; }                                      // 8
  virtual void OnMouseMove() {}                                                // 9
  virtual BOOL OnMouseWheel(BOOL, const POINT*) { return 0; }                  // 10
  virtual void OnRButtonDown() {}                                              // 11
  virtual int OnRButtonUp() { return 0; }                                      // 12
  virtual void OnKeyDown(UINT, LPARAM) {}                                      // 13
  virtual void OnKeyMessage(UINT, WPARAM, LPARAM) {}                           // 14
  virtual int OnDragEnter(void*, DWORD, const POINT*, DWORD*) { return 0; }    // 15
  virtual int OnDragOver(DWORD, const POINT*, DWORD*, DWORD) { return 0; }     // 16
  virtual int OnDragLeave() { return 0; }                                      // 17
  virtual int OnDrop(void*, DWORD, const POINT*, DWORD*, DWORD) { return 0; }  // 18
  virtual void OnReserved19(WPARAM, LPARAM) {}                                 // 19
  virtual void OnDraw(CCanvas*, const RECT*) {}                                // 20
  virtual void OnSize() {}                                                     // 21
  virtual void OnParentSize() {}                                               // 22
  virtual void OnMoved(int, int) {}                                            // 23
  virtual void OnShow(bool) {}                                                 // 24
  virtual void OnFocus(bool) {}                                                // 25
  virtual void OnShownChanged(bool) {}                                         // 26
  virtual void OnReserved27(WPARAM, LPARAM) {}                                 // 27
  virtual HCURSOR GetCursor() { return nullptr; }                              // 28
  virtual CVWndBase* HitTest(const POINT* pt, BOOL bIncludeDisabled);          // 29
  virtual CVWndBase* ChildFromPoint(const POINT* pt, int nReserved);           // 30
  virtual int NcHitTest(const POINT* pt);                                      // 31
  virtual LRESULT SendNotify(UINT uMsg, WPARAM wParam, LPARAM lParam);         // 32
  virtual void WriteExtraInfo(minilib::CBaseIO* pStream);                      // 33

  // Attaches under pParent at (x, y) with size (cx, cy), all in design
  // pixels relative to the parent, then calls OnInit. Returns 1.
  int Create(CVContainer* pParent, int x, int y, int cx, int cy);
  // Design pixels relative to the parent; a control without a parent stays.
  void SetPos(int x, int y);
  void SetSize(int cx, int cy);
  void SetVisible(BOOL bShow);
  void SetEnabled(BOOL bEnable);
  void SetText(LPCWSTR pszText);
  // The control's rectangle, when shown and attached.
  void Invalidate();
  // A rectangle in design pixels (scaled here), when shown.
  void InvalidateRect(const RECT* pRect);

  // Appends the inspection record; with bRecursive the child count and the
  // children's records follow.
  void WriteInfo(minilib::CBaseIO* pStream, BOOL bRecursive);

  const RECT& GetRect() const { return m_rc; }
  // Device pixels, nothing scaled, moved or notified (the host sizing its root).
  void SetRect(const RECT& rc) { m_rc = rc; }
  int GetWidth() const { return m_rc.right - m_rc.left; }
  int GetHeight() const { return m_rc.bottom - m_rc.top; }
  int GetType() const { return m_nType; }
  UINT GetFlags() const { return m_uFlags; }
  UINT GetID() const { return m_uID; }
  void SetID(UINT uID) { m_uID = uID; }
  const std::wstring& GetText() const { return m_strText; }
  UINT GetUserValue() const { return m_uUserValue; }
  void SetUserValue(UINT u) { m_uUserValue = u; }
  CVWndMgr* GetManager() const { return m_pManager; }
  CVContainer* GetParent() const { return m_pParent; }
  BOOL IsVisible() const { return (m_uFlags & VWF_VISIBLE) != 0; }
  BOOL IsEnabled() const { return (m_uFlags & VWF_ENABLED) != 0; }
  BOOL IsShown() const { return (m_uFlags & VWF_SHOWN) != 0; }
  BOOL HasFocus() const { return (m_uFlags & VWF_FOCUS) != 0; }
  BOOL IsTabStop() const { return (m_uFlags & VWF_TABSTOP) != 0; }
  BOOL IsMouseIn() const { return (m_uFlags & VWF_MOUSEIN) != 0; }
  BOOL IsMouseDown() const { return (m_uFlags & VWF_MOUSEDOWN) != 0; }
  BOOL IsChecked() const { return (m_uFlags & VWF_CHECKED) != 0; }
  void SetTabStop(BOOL b) { SetFlag(VWF_TABSTOP, b); }
  void SetChecked(BOOL b) { SetFlag(VWF_CHECKED, b); }
  BOOL IsContainer() const { return m_nType == VWND_CONTAINER; }
  // The host window and renderer of the manager (null while detached).
  HWND GetHWnd() const;
  CDrawRender* GetRender() const;

  // Shown-bit update, applied down the subtree of a container.
  void UpdateShown(bool bShown);

 protected:
  void SetFlag(UINT uBit, BOOL bOn) { m_uFlags = bOn ? (m_uFlags | uBit) : (m_uFlags & ~uBit); }
  BOOL PtIn(const POINT* pt) const;

  RECT m_rc{0, 0, 0, 0};
  int m_nType = VWND_BASE;
  UINT m_uFlags = kInitialFlags;
  UINT m_uID = 0;
  std::wstring m_strText;
  UINT m_uUserValue = 0;
  CVWndMgr* m_pManager = nullptr;
  CVContainer* m_pParent = nullptr;
  int m_nReserved = 1;

  friend class CVContainer;
  friend class CVWndMgr;
};

// Switches DPI scaling off for its lifetime (the values handled meanwhile are
// device pixels already).
class CDpiScalingOff {
 public:
  CDpiScalingOff();
  ~CDpiScalingOff();
  CDpiScalingOff(const CDpiScalingOff&) = delete;
  CDpiScalingOff& operator=(const CDpiScalingOff&) = delete;

 private:
  int m_nSavedMode;
};

}  // namespace zevirure
