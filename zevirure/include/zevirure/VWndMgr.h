// The control manager of one host window: the root container, the pointer
// position of the message being routed, the left-button state, the renderer,
// the tooltip window and the manager timers. Embedded in its CVirSkinWnd.
//
// UI thread only. The manager owns the root (deleted at teardown) and the
// tooltip window (destroyed at teardown).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "zevirure/VContainer.h"

class CVirSkinWnd;

namespace zevirure {

class CDrawRender;

class CVWndMgr {
 public:
  explicit CVWndMgr(CVirSkinWnd* pOwner);
  // Kills this manager's timers, deletes the root, destroys the tooltip.
  ~CVWndMgr();
  CVWndMgr(const CVWndMgr&) = delete;
  CVWndMgr& operator=(const CVWndMgr&) = delete;

  // Attaches pRoot (owned from here on) and picks the renderer.
  void Init(BOOL bLayered, CVContainer* pRoot);

  // Host key handling of WM_KEYDOWN: Tab moves focus (wrapping), other keys
  // go to the root's OnKeyDown.
  void OnKeyDown(UINT vk, LPARAM lParam);
  // Shows the tooltip window with pszText over the host's client area.
  void ShowToolTip(LPCWSTR pszText);
  // Deactivates the tooltip, if there is one.
  void HideToolTip();
  // Asks the owner window to invalidate rc (client pixels) without erasing.
  void InvalidateRect(const RECT* pRect);
  // Paints pending invalid areas of the host at once.
  void UpdateWindow();

  // Manager timers: fn runs on the UI thread every uElapse ms until killed.
  // Returns the timer id (0 on failure). Process-wide ids.
  UINT_PTR SetTimer(CVWndBase* pOwner, UINT uElapse, std::function<void()> fn);
  // Whether the id was found. A kill while timer callbacks are dispatched is
  // carried out when the dispatch ends.
  BOOL KillTimer(CVWndBase* pOwner, UINT_PTR nTimerID);
  static size_t GetLiveTimerCountForTesting();

  CVirSkinWnd* GetOwner() const { return m_pOwner; }
  HWND GetHWnd() const;
  CVContainer* GetRoot() const { return m_pRoot; }
  CDrawRender* GetRender() const { return m_pRender; }
  const POINT& GetMousePoint() const { return m_ptMouse; }
  void SetMousePoint(const POINT& pt) { m_ptMouse = pt; }
  BOOL IsLButtonDown() const { return m_bLButtonDown; }
  void SetLButtonDown(BOOL b) { m_bLButtonDown = b; }
  HWND GetToolTipWnd() const { return m_hToolTip; }

 private:
  struct TimerRecord {
    std::vector<CVWndBase*> owners;
    std::vector<UINT_PTR> ids;
  };
  static void CALLBACK TimerProc(HWND hWnd, UINT uMsg, UINT_PTR nId, DWORD dwTime);

  CVirSkinWnd* m_pOwner;
  CVContainer* m_pRoot = nullptr;
  POINT m_ptMouse{0, 0};
  BOOL m_bLButtonDown = FALSE;
  RECT m_rcToolTip{0, 0, 0, 0};
  CDrawRender* m_pRender = nullptr;
  HWND m_hToolTip = nullptr;
  TimerRecord* m_pTimerRecord = nullptr;
};

}  // namespace zevirure
