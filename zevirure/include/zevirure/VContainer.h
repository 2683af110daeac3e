// A control that owns an ordered list of children and routes mouse, keyboard
// and paint calls to them. Later children lie on top: they are painted last
// and hit first. UI thread only.
//
// The pointers hoverChild, captureChild, focusChild and dragChild always name
// direct children or are null; ClearAllChild clears them before deleting.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "zevirure/VWndBase.h"

namespace zevirure {

// Accelerators (kind 0) and system hot keys (kind 1) of a container. Key
// strings are "kind_modifiers_key". Kind 0: modifiers is the sum of the
// virtual-key codes of the held modifiers (Ctrl 17, Shift 16, Alt 18), key the
// virtual-key code. Kind 1: the low and high words of the WM_HOTKEY lParam
// (MOD_* flags and virtual-key code).
class CKeyTable {
 public:
  typedef std::function<void(WPARAM, WPARAM, WPARAM)> Callback;
  struct Handler {
    Callback fn;
    WPARAM args[3] = {0, 0, 0};
  };

  CKeyTable() = default;
  // Unregisters every hot key from the host window.
  ~CKeyTable();
  CKeyTable(const CKeyTable&) = delete;
  CKeyTable& operator=(const CKeyTable&) = delete;

  static std::string MakeKey(int nKind, UINT uModifiers, UINT uKey);

  // A window-local accelerator: uModifiers is the sum of the modifier keys'
  // codes (never 0: a key without modifiers is never looked up).
  void AddAccelerator(UINT uModifiers, UINT uVk, Callback fn, WPARAM a = 0, WPARAM b = 0, WPARAM c = 0);
  // A system hot key registered with the host window under nId (MOD_* flags).
  // FALSE when the table has no window or the system refuses it.
  BOOL AddHotKey(UINT uModFlags, UINT uVk, int nId, Callback fn, WPARAM a = 0, WPARAM b = 0, WPARAM c = 0);
  // Invokes every handler of the key string in order; FALSE when there is none.
  BOOL Dispatch(const std::string& key);

  void SetHWnd(HWND hWnd) { m_hWnd = hWnd; }
  HWND GetHWnd() const { return m_hWnd; }
  void SetEnabled(BOOL b) { m_bEnabled = b; }
  BOOL IsEnabled() const { return m_bEnabled; }

 private:
  std::map<std::string, std::vector<Handler>> m_mapHandlers;
  std::map<std::string, int> m_mapHotKeys;
  BOOL m_bEnabled = FALSE;
  HWND m_hWnd = nullptr;
};

class CVContainer : public CVWndBase {
 public:
  CVContainer();

  // CVWndBase:
  ~CVContainer() override;
  void Offset(int dx, int dy, BOOL bRepaint) override;
  void OnMouseLeave() override;
  int OnMouseDown() override;
  int OnMouseUp() override;
  int OnMouseDrag() override;
  void OnMouseMove() override;
  BOOL OnMouseWheel(BOOL bDown, const POINT* pt) override;
  void OnRButtonDown() override;
  int OnRButtonUp() override;
  void OnKeyDown(UINT vk, LPARAM lParam) override;
  void OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  int OnDragEnter(void* pData, DWORD dwKeyState, const POINT* pt, DWORD* pEffect) override;
  int OnDragOver(DWORD dwKeyState, const POINT* pt, DWORD* pEffect, DWORD dwExtra) override;
  int OnDragLeave() override;
  int OnDrop(void* pData, DWORD dwKeyState, const POINT* pt, DWORD* pEffect, DWORD dwExtra) override;
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  void OnSize() override;
  void OnFocus(bool bFocus) override;
  HCURSOR GetCursor() override;
  CVWndBase* HitTest(const POINT* pt, BOOL bIncludeDisabled) override;
  CVWndBase* ChildFromPoint(const POINT* pt, int nReserved) override;
  int NcHitTest(const POINT* pt) override;

  // Slots appended by the container (34..38).
  virtual int OnHostCall(WPARAM, LPARAM) { return 0; }  // 34
  virtual void OnDoubleClick(const SIZE*) {}            // 35
  virtual int OnHotKey(WPARAM wParam, LPARAM lParam);   // 36
  virtual int OnPostedCall(WORD, WORD) { return 0; }    // 37
  virtual UINT GetDoubleClickInterval();                // 38

  // Takes ownership; the child's coordinates, relative to this container,
  // become window coordinates.
  void AddChild(CVWndBase* pChild);
  void ClearAllChild();
  // 0 when pChild is not a direct child (nothing changes then).
  BOOL SetFocusChild(CVWndBase* pChild);
  // Moves focus to the next tab stop after the focused child; does not wrap.
  BOOL FocusNext();
  // The focused child loses focus and focusChild is cleared.
  void KillChildFocus();

  const std::list<CVWndBase*>& GetChildren() const { return m_children; }
  int GetChildCount() const { return m_nChildCount; }
  CVWndBase* GetHoverChild() const { return m_pHoverChild; }
  CVWndBase* GetCaptureChild() const { return m_pCaptureChild; }
  CVWndBase* GetFocusChild() const { return m_pFocusChild; }
  CVWndBase* GetDragChild() const { return m_pDragChild; }
  UINT GetClickCount() const { return m_uClickCount; }
  CKeyTable& GetKeyTable() { return m_keyTable; }

 protected:
  // Accelerator lookup for a key pressed with the current modifiers.
  void DispatchAccelerator(UINT vk);

  std::list<CVWndBase*> m_children;
  int m_nChildCount = 0;
  CVWndBase* m_pHoverChild = nullptr;
  CVWndBase* m_pCaptureChild = nullptr;
  CVWndBase* m_pFocusChild = nullptr;
  CVWndBase* m_pDragChild = nullptr;
  void* m_pDragData = nullptr;
  UINT m_uClickCount = 0;
  DWORD m_dwFirstClickTick = 0;
  CKeyTable m_keyTable;
  POINT m_ptLastUp{0, 0};
};

}  // namespace zevirure
