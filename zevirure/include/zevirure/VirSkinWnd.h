// The host window of a control tree: owns a CVWndMgr (and through it the root
// container) and a CCanvas, turns Win32 mouse, keyboard and paint messages
// into calls on the root, paints normal and layered windows, and emulates the
// caret of layered windows (timer 101).
//
// Threads: the UI thread that created the window, only. Other threads reach a
// control by posting WM_USER + 6 with the control in lParam.
// Lifetime: deleting the object releases the canvas, tears the manager down
// (root deleted, tooltip destroyed, timers killed) and destroys the window if
// it still exists and auto-delete is off.
#pragma once

#include "zevirure/BaseWnd.h"
#include "zevirure/Canvas.h"
#include "zevirure/VWndMgr.h"

// The posted call of another thread: lParam a control, wParam its two words.
#define WM_VWND_POSTEDCALL (WM_USER + 6)
// Timer of the emulated caret's blink.
#define VWND_CARET_TIMER 101

namespace zevirure {
// The registered messages, registered on first use: "zevirure:VWND_GETINFO"
// and the two slots of "zevirure:WM_HIDEWINDOW" (same value).
UINT GetVWndGetInfoMessage();
UINT GetHideWindowMessage();
UINT GetHideWindowMessage2();
}  // namespace zevirure

class CVirSkinWnd : public miniwnd::BaseWND {
 public:
  explicit CVirSkinWnd(BOOL bLayeredWindow = FALSE);

  // BaseWND:
  const miniwnd::MessageMap* GetMessageMap() const override;
  ~CVirSkinWnd() override;
  BOOL PreCreateWindow(CREATESTRUCTW* pcs) override;
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  virtual zevirure::CVContainer* CreateRootContainer();                    // 9
  virtual int HostCall(WPARAM a, LPARAM b);                                // 10
  virtual int DrawContent(zevirure::CCanvas* pCanvas, const RECT* pClip);  // 11

  // The target of every control invalidation. A layered window collects the
  // rectangles into its dirty rectangle for the next layered update.
  void InvalidateRect(const RECT* pRect, BOOL bErase);

  // Caret: the system caret for a normal window, an emulated one drawn over
  // the controls for a layered window.
  BOOL CreateCaret(HBITMAP hBitmap, int nWidth, int nHeight);
  BOOL ShowCaret(BOOL bShow);
  BOOL SetCaretPos(int x, int y);

  zevirure::CVWndMgr* GetManager() { return &m_manager; }
  zevirure::CVContainer* GetRoot() const { return m_manager.GetRoot(); }
  zevirure::CCanvas* GetCanvas() { return &m_canvas; }
  BOOL IsLayered() const { return m_bLayeredWindow; }
  const RECT& GetClientRectCached() const { return m_rcClient; }
  const RECT& GetDirtyRect() const { return m_rcDirty; }
  BYTE GetAlpha() const { return m_byAlpha; }
  void SetAlpha(BYTE a) { m_byAlpha = a; }
  BOOL IsMouseInWnd() const { return m_bMouseInWnd; }
  BOOL IsCaretShown() const { return m_bCaretShown; }
  BOOL IsCaretBlinkOn() const { return m_bCaretBlinkOn; }
  void SetCaretColor(DWORD c) { m_dwCaretColor = c; }
  BOOL IsD2DEnabled() const { return m_bEnableD2D; }
  // Forces the Direct2D paths (whose render core does not exist). Tests only.
  void SetD2DEnabledForTesting(BOOL b) {
    m_bEnableD2D = b;
    m_canvas.SetWindow(m_hWnd, b);
  }

  static const miniwnd::MessageMap* GetThisMessageMap();

 protected:
  // Handlers of the map.
  LRESULT OnCreate(WPARAM wParam, LPARAM lParam);
  LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);
  LRESULT OnSize(WPARAM wParam, LPARAM lParam);
  LRESULT OnEraseBkgnd(WPARAM wParam, LPARAM lParam);
  LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
  LRESULT OnSetCursor(WPARAM wParam, LPARAM lParam);
  LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
  LRESULT OnLeftButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnLeftButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnRightButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnRightButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
  LRESULT OnKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnHotKey(WPARAM wParam, LPARAM lParam);
  LRESULT OnSysKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetInfo(WPARAM wParam, LPARAM lParam);
  LRESULT OnPostedCall(WPARAM wParam, LPARAM lParam);
  LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam);

  // The caret rectangle (client pixels).
  RECT CaretRect() const;
  void PaintLayered(HDC hdcPaint, const RECT& clip);
  // The Direct2D path (only with m_bEnableD2D, which needs a render core).
  void PaintHardware(HDC hdcPaint, const RECT& clip, const wchar_t* pszFailure);
  void PaintNormal(HDC hdcPaint, const RECT& clip);
  // Stores the client point of a mouse message in the manager.
  void StoreMousePoint(LPARAM lParam);

  zevirure::CVWndMgr m_manager;
  BOOL m_bLayeredWindow;
  RECT m_rcClient{0, 0, 0, 0};
  RECT m_rcDirty{0, 0, 0, 0};
  BYTE m_byAlpha = 255;
  zevirure::CCanvas m_canvas;
  BOOL m_bMouseInWnd = FALSE;
  BOOL m_bLeftDownSeen = FALSE;
  BOOL m_bCaretShown = FALSE;
  int m_nCaretLeft = 0;
  int m_nCaretTop = 0;
  int m_nCaretWidth = 0;
  int m_nCaretHeight = 0;
  BOOL m_bCaretBlinkOn = FALSE;
  DWORD m_dwCaretColor = 0xFF000000;
  BOOL m_bEnableD2D = FALSE;
};
