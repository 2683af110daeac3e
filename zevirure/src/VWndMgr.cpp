/*
 * Connects a tree of windowless elements to its host window. The manager chooses the renderer,
 * initialises the root, moves focus on Tab, forwards invalidation to the owner window, and runs
 * one shared tooltip. Timers are thread timers with no window; their callbacks live in a
 * process-wide table keyed by the timer id, and each manager also records the ids it created so
 * its destructor can stop them. A kill requested while a callback runs only disables that
 * callback, and the outermost dispatch removes it afterwards.
 */
#include "zevirure/VWndMgr.h"

#include "win/commctrl.h"
#include "win/winui.h"
#include <cwchar>
#include <map>
#include <memory>

#include "RectOps.h"
#include "ZvLog.h"
#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VirSkinWnd.h"

namespace zevirure {
namespace {

struct TimerEntry {
  CVWndBase* owner = nullptr;
  std::function<void()> fn;
};

// Process-wide manager timers (UI thread only).
struct TimerTable {
  // live maps each timer id to its owner and callback; pendingKill holds the ids killed during a
  // dispatch; dispatching is true while a callback runs.
  std::map<UINT_PTR, TimerEntry> live;
  std::map<UINT_PTR, CVWndBase*> pendingKill;
  bool dispatching = false;
};
TimerTable& Timers() {
  static TimerTable t;
  return t;
}

}  // namespace

CVWndMgr::CVWndMgr(CVirSkinWnd* pOwner) : m_pOwner(pOwner) {}

CVWndMgr::~CVWndMgr() {
  if (m_pTimerRecord) {
    for (size_t i = 0; i < m_pTimerRecord->ids.size(); ++i)
      KillTimer(m_pTimerRecord->owners[i], m_pTimerRecord->ids[i]);
    delete m_pTimerRecord;
    m_pTimerRecord = nullptr;
  }
  // m_pRoot is cleared before the delete, so any code reached while the tree is torn down finds no
  // root.
  CVContainer* root = m_pRoot;
  m_pRoot = nullptr;
  delete root;
  if (m_hToolTip) DestroyWindow(m_hToolTip);
  m_hToolTip = nullptr;
}

HWND CVWndMgr::GetHWnd() const { return m_pOwner ? m_pOwner->GetHWnd() : nullptr; }

void CVWndMgr::Init(BOOL bLayered, CVContainer* pRoot) {
  ZV_LOG(4, L"VWndMgr.cpp", __LINE__, L"zevirure::CVWndMgr::Init", L"CVWndMgr::Init");
  CSkinMgr* skin = CSkinMgr::GetInstance();
  m_pRender = ChooseRender(skin->GetEnableD2D(), bLayered);
  m_pRoot = pRoot;
  if (!pRoot) return;
  pRoot->m_pManager = this;
  // The root has no parent, so its shown flag simply follows its own visible flag.
  pRoot->SetFlag(VWF_SHOWN, pRoot->IsVisible());
  pRoot->OnInit();
}

void CVWndMgr::OnKeyDown(UINT vk, LPARAM lParam) {
  if (!m_pRoot) return;
  // On Tab, if FocusNext returns false, child focus is cleared and FocusNext is tried once more.
  if (vk != VK_TAB) {
    m_pRoot->OnKeyDown(vk, lParam);
    return;
  }
  if (m_pRoot->FocusNext()) return;
  m_pRoot->KillChildFocus();
  m_pRoot->FocusNext();
}

void CVWndMgr::InvalidateRect(const RECT* pRect) {
  // FALSE asks for no background erase.
  if (m_pOwner) m_pOwner->InvalidateRect(pRect, FALSE);
}

void CVWndMgr::UpdateWindow() {
  if (HWND h = GetHWnd()) ::UpdateWindow(h);
}

void CVWndMgr::ShowToolTip(LPCWSTR pszText) {
  HWND hWnd = GetHWnd();
  if (!hWnd) return;
  RECT rc{};
  GetClientRect(hWnd, &rc);
  // The tooltip is created once. It holds a single tool, id 1, that covers the client area, and
  // TTF_SUBCLASS lets the tooltip see the window's mouse messages itself.
  if (!m_hToolTip) {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    m_hToolTip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hWnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!m_hToolTip) return;
    m_rcToolTip = rc;
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = hWnd;
    ti.uId = 1;
    ti.rect = rc;
    ti.lpszText = const_cast<LPWSTR>(L"");
    SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = hWnd;
  ti.uId = 1;
  // The tool rectangle is refreshed only when the client rectangle has changed since the last
  // call.
  if (!RcEqual(rc, m_rcToolTip)) {
    m_rcToolTip = rc;
    ti.rect = rc;
    SendMessageW(m_hToolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  // lpszText is a non-const pointer, so the text is copied into a local buffer that stays alive
  // for the send.
  std::wstring copy = pszText ? pszText : L"";
  ti.lpszText = copy.data();
  SendMessageW(m_hToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(m_hToolTip, TTM_ACTIVATE, TRUE, 0);
}

void CVWndMgr::HideToolTip() {
  if (m_hToolTip) SendMessageW(m_hToolTip, TTM_ACTIVATE, FALSE, 0);
}

// ---- timers ----------------------------------------------------------------------------------

void CALLBACK CVWndMgr::TimerProc(HWND, UINT, UINT_PTR nId, DWORD) {
  TimerTable& t = Timers();
  auto it = t.live.find(nId);
  if (it == t.live.end()) return;
  // The callable is copied because a KillTimer made during the call clears fn in the table entry,
  // which would otherwise destroy the function while it is running.
  std::function<void()> fn = it->second.fn;
  bool outer = !t.dispatching;
  t.dispatching = true;
  if (fn) fn();
  // Only the outermost dispatch flushes the deferred kills; a nested one, such as one run from a
  // message loop inside a callback, leaves them in place.
  if (!outer) return;
  t.dispatching = false;
  std::map<UINT_PTR, CVWndBase*> kills;
  kills.swap(t.pendingKill);
  for (const auto& kv : kills) {
    ::KillTimer(nullptr, kv.first);
    t.live.erase(kv.first);
  }
}

UINT_PTR CVWndMgr::SetTimer(CVWndBase* pOwner, UINT uElapse, std::function<void()> fn) {
  // A null window and id 0 let the system pick the id. The timer is tied to no window, so the
  // manager's record is what lets it be stopped on destruction.
  UINT_PTR id = ::SetTimer(nullptr, 0, uElapse, &CVWndMgr::TimerProc);
  if (!id) return 0;
  Timers().live[id] = TimerEntry{pOwner, std::move(fn)};
  if (!m_pTimerRecord) m_pTimerRecord = new TimerRecord();
  m_pTimerRecord->owners.push_back(pOwner);
  m_pTimerRecord->ids.push_back(id);
  return id;
}

BOOL CVWndMgr::KillTimer(CVWndBase* pOwner, UINT_PTR nTimerID) {
  TimerTable& t = Timers();
  auto it = t.live.find(nTimerID);
  BOOL bFound = it != t.live.end();
  if (bFound) {
    if (t.dispatching) {
      t.pendingKill[nTimerID] = pOwner;
      // The callback does not run again, even before the dispatch ends.
      it->second.fn = nullptr;
    } else {
      ::KillTimer(nullptr, nTimerID);
      t.live.erase(it);
    }
  }
  // The id is dropped from this manager's record even when it is no longer in the live table; only
  // the first match is erased. The return value says whether the timer was still live.
  if (m_pTimerRecord) {
    for (size_t i = 0; i < m_pTimerRecord->ids.size(); ++i) {
      if (m_pTimerRecord->ids[i] != nTimerID) continue;
      m_pTimerRecord->ids.erase(m_pTimerRecord->ids.begin() + static_cast<long>(i));
      m_pTimerRecord->owners.erase(m_pTimerRecord->owners.begin() + static_cast<long>(i));
      break;
    }
  }
  ZV_LOG(4, L"VWndMgr.cpp", __LINE__, L"zevirure::CVWndMgr::KillTimer",
         L"KillTimer, pWnd=0x%x, nTimerID=%d, bRet=%d.  (timercount=%d)",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(pOwner)), static_cast<int>(nTimerID), bFound,
         static_cast<int>(t.live.size()));
  return bFound;
}

size_t CVWndMgr::GetLiveTimerCountForTesting() { return Timers().live.size(); }

}  // namespace zevirure
