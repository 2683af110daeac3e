// The window wrapper of namespace miniwnd: a C++ object bound to one Win32
// window through a CBT hook at creation, with message maps searched from the
// most derived class to its bases.
//
// Threads: an object and its window belong to the thread that created them.
// Lifetime: with auto-delete set the object deletes itself after its window
// received WM_NCDESTROY (when the outermost message of the window returns, so
// a window may be destroyed from inside one of its own handlers); otherwise
// its destructor destroys a window that still exists.
#pragma once

#include "win/user.h"

namespace miniwnd {

class CmdTARGET;

// Handler of a map entry: (wParam, lParam) -> result.
typedef LRESULT (CmdTARGET::*PFN_MSGHANDLER)(WPARAM, LPARAM);

struct MessageMapEntry {
  UINT nMessage;  // message number, or the control id when nCommand is 1
  UINT nCommand;  // 1: matches WM_COMMAND by LOWORD(wParam); 0: by message
  PFN_MSGHANDLER pfn;
};

struct MessageMap {
  const MessageMap* (*pfnGetBaseMap)();  // null for CmdTARGET
  const MessageMapEntry* pEntries;       // ended by an entry whose message is 0
};

// Casts a derived class's handler to a map entry handler.
template <class T>
constexpr PFN_MSGHANDLER MsgHandler(LRESULT (T::*pfn)(WPARAM, LPARAM)) {
  return static_cast<PFN_MSGHANDLER>(pfn);
}

class CmdTARGET {
 public:
  CmdTARGET() = default;
  CmdTARGET(const CmdTARGET&) = delete;
  CmdTARGET& operator=(const CmdTARGET&) = delete;

  virtual const MessageMap* GetMessageMap() const;  // 0
  virtual ~CmdTARGET() = default;                   // 1
  // Searches the map chain; a handler found gives the result and TRUE.
  virtual BOOL OnWndMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pResult);  // 2
  virtual BOOL OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }       // 3

  static const MessageMap* GetThisMessageMap();

  // The first entry of the chain matching the message, or null.
  static const MessageMapEntry* FindEntry(const MessageMap* pMap, UINT uMsg, WPARAM wParam);
};

class BaseWND : public CmdTARGET {
 public:
  BaseWND() = default;

  // CmdTARGET:
  const MessageMap* GetMessageMap() const override;
  ~BaseWND() override;

  virtual void PreRegisterClass(WNDCLASSEXW*) {}                           // 4
  virtual BOOL PreCreateWindow(CREATESTRUCTW*) { return 1; }               // 5
  virtual void OnAttached() {}                                             // 6
  virtual LRESULT WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);     // 7
  virtual LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);  // 8

  // Creates a window of class "KBZeviRure" at (0, 0) with the given size and
  // binds it to this object. FALSE when PreCreateWindow refuses or creation fails.
  BOOL Create(DWORD dwExStyle, LPCWSTR pszTitle, DWORD dwStyle, int nWidth, int nHeight, HWND hParent);
  // Binds an existing window of this thread, replacing its procedure.
  BOOL SubclassWindow(HWND hWnd);
  // Centres the window on its parent's client area, its visible owner or the
  // work area, kept inside that area.
  static void CenterWindow(HWND hWnd);

  HWND GetHWnd() const { return m_hWnd; }
  void SetAutoDelete(BOOL b) { m_bAutoDelete = b; }
  BOOL GetAutoDelete() const { return m_bAutoDelete; }
  // The object bound to a window, or null.
  static BaseWND* FromHandle(HWND hWnd);

  static const MessageMap* GetThisMessageMap();

 protected:
  LRESULT OnDrawItem(WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  BOOL m_bAutoDelete = FALSE;
  WNDPROC m_pfnPrevWndProc = nullptr;

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CbtHookProc(int nCode, WPARAM wParam, LPARAM lParam);
  void Attach(HWND hWnd);

  // Messages of this window being handled (nesting); deletion after
  // WM_NCDESTROY waits until it is back to 0.
  int m_nMsgDepth = 0;
  BOOL m_bDestroyed = FALSE;
};

}  // namespace miniwnd
