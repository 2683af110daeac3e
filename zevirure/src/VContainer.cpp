/*
 * Holds a list of child virtual windows, which it owns, and routes mouse, wheel, drag, focus, key
 * and paint calls to them. It also holds a key table of accelerators and hot keys. The list is in
 * paint order: drawing walks it forward and hit tests walk it backward, so the child painted last
 * is found first. Four pointers name the hover, capture, focus and drag children; the handlers
 * update them, and the destructor and ClearAllChild null them before deleting the children.
 * Accelerator and hot-key presses become string keys that CKeyTable looks up to run callbacks.
 */
#include "zevirure/VContainer.h"

#include <cstdlib>

#include "RectOps.h"
#include "ZvLog.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {

// ---- key table ---------------------------------------------------------------------------

CKeyTable::~CKeyTable() {
  // Only entries with a non-zero id are unregistered, and only while a window is set.
  for (const auto& kv : m_mapHotKeys) {
    if (kv.second && m_hWnd) UnregisterHotKey(m_hWnd, kv.second);
  }
}

// The key encodes the kind (0 for accelerators, 1 for hot keys), the modifiers and the key. For
// example, kind 0 with modifiers VK_CONTROL (17) and key 'S' (83) gives "0_17_83".
std::string CKeyTable::MakeKey(int nKind, UINT uModifiers, UINT uKey) {
  return std::to_string(nKind) + "_" + std::to_string(uModifiers) + "_" + std::to_string(uKey);
}

void CKeyTable::AddAccelerator(UINT uModifiers, UINT uVk, Callback fn, WPARAM a, WPARAM b, WPARAM c) {
  Handler h;
  h.fn = std::move(fn);
  h.args[0] = a;
  h.args[1] = b;
  h.args[2] = c;
  // Several handlers may share one key; Dispatch runs them in the order they were added.
  m_mapHandlers[MakeKey(0, uModifiers, uVk)].push_back(std::move(h));
}

BOOL CKeyTable::AddHotKey(UINT uModFlags, UINT uVk, int nId, Callback fn, WPARAM a, WPARAM b, WPARAM c) {
  // Without a window, or when the system refuses the registration, nothing is stored and no
  // handler is added.
  if (!m_hWnd || !RegisterHotKey(m_hWnd, nId, uModFlags, uVk)) return FALSE;
  std::string key = MakeKey(1, uModFlags, uVk);
  m_mapHotKeys[key] = nId;
  Handler h;
  h.fn = std::move(fn);
  h.args[0] = a;
  h.args[1] = b;
  h.args[2] = c;
  m_mapHandlers[key].push_back(std::move(h));
  return TRUE;
}

// Returns TRUE whenever the key has handlers, even if none of them holds a callable.
BOOL CKeyTable::Dispatch(const std::string& key) {
  auto it = m_mapHandlers.find(key);
  if (it == m_mapHandlers.end() || it->second.empty()) return FALSE;
  // A handler may add keys; the list it runs from is a copy.
  std::vector<Handler> handlers = it->second;
  for (Handler& h : handlers) {
    if (h.fn) h.fn(h.args[0], h.args[1], h.args[2]);
  }
  return TRUE;
}

// ---- container ------------------------------------------------------------------------------

CVContainer::CVContainer() { m_nType = VWND_CONTAINER; }

CVContainer::~CVContainer() {
  std::list<CVWndBase*> children;
  // The list is detached first, so a child's destructor that reaches back into this container
  // finds no children.
  children.swap(m_children);
  m_nChildCount = 0;
  m_pHoverChild = m_pCaptureChild = m_pFocusChild = m_pDragChild = nullptr;
  for (CVWndBase* child : children) delete child;
}

void CVContainer::AddChild(CVWndBase* pChild) {
  if (!pChild) return;
  // The child takes the container's manager and parent. It is shifted by the container's top-left
  // corner, so a child rect given relative to the container ends up in the container's
  // coordinates.
  pChild->m_pManager = m_pManager;
  pChild->m_pParent = this;
  pChild->Offset(m_rc.left, m_rc.top, FALSE);
  m_children.push_back(pChild);
  ++m_nChildCount;
}

void CVContainer::ClearAllChild() {
  ZV_LOG(4, L"VContainer.cpp", __LINE__, L"zevirure::CVContainer::ClearAllChild",
         L"CVContainer::ClearAllChild, child count=%d", m_nChildCount);
  // The child pointers are cleared before any child is deleted, so no later mouse, focus or drag
  // call reaches a deleted child.
  m_pHoverChild = m_pCaptureChild = m_pFocusChild = m_pDragChild = nullptr;
  std::list<CVWndBase*> children;
  children.swap(m_children);
  m_nChildCount = 0;
  for (CVWndBase* child : children) delete child;
}

void CVContainer::Offset(int dx, int dy, BOOL bRepaint) {
  CVWndBase::Offset(dx, dy, bRepaint);
  // Children follow the container without repainting one by one; only the container's own move
  // honours bRepaint.
  for (CVWndBase* child : m_children) child->Offset(dx, dy, FALSE);
}

// ---- hit testing ------------------------------------------------------------------------------

CVWndBase* CVContainer::HitTest(const POINT* pt, BOOL bIncludeDisabled) {
  // If the base test rejects the point, nothing inside can be hit. A point inside that no child
  // claims hits the container itself.
  if (!CVWndBase::HitTest(pt, bIncludeDisabled)) return nullptr;
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    if (CVWndBase* hit = (*it)->HitTest(pt, bIncludeDisabled)) return hit;
  }
  return this;
}

// Only visible, enabled children under the point count. A container child is taken whenever it
// contains the point; any other child is taken only when its NcHitTest is not -1. For that reason
// images and progress bars, which return -1, are passed over.
CVWndBase* CVContainer::ChildFromPoint(const POINT* pt, int) {
  if (!IsVisible() || !PtIn(pt)) return nullptr;
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CVWndBase* c = *it;
    if (!c->IsVisible() || !c->IsEnabled() || !c->PtIn(pt)) continue;
    if (c->IsContainer() || c->NcHitTest(pt) != -1) return c;
  }
  return nullptr;
}

// Returns the first code other than -1 from the topmost visible child under the point. Unlike
// ChildFromPoint, it ignores whether the child is enabled.
int CVContainer::NcHitTest(const POINT* pt) {
  if (!PtIn(pt)) return -1;
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CVWndBase* c = *it;
    if (!c->IsVisible() || !c->PtIn(pt)) continue;
    int r = c->NcHitTest(pt);
    if (r != -1) return r;
  }
  return -1;
}

// ---- mouse --------------------------------------------------------------------------------------

void CVContainer::OnMouseMove() {
  if (!m_pManager) return;
  POINT pt = m_pManager->GetMousePoint();
  CVWndBase* c = ChildFromPoint(&pt, 0);
  // When the hover target changes, the old child gets its leave before the new child gets its
  // enter.
  if (c != m_pHoverChild) {
    CVWndBase* old = m_pHoverChild;
    if (old) old->OnMouseLeave();
    m_pHoverChild = c;
    if (c) c->OnMouseEnter();
  }
  if (m_pHoverChild) m_pHoverChild->OnMouseMove();
}

int CVContainer::OnMouseDrag() {
  // Drag events are routed only while a press has been given to a child.
  if (!m_pCaptureChild || !m_pManager) return 0;
  POINT pt = m_pManager->GetMousePoint();
  CVWndBase* c = ChildFromPoint(&pt, 0);
  if (c != m_pHoverChild) {
    // During a capture, only the captured child receives enter and leave, so other children do not
    // react while the pointer passes over them.
    if (m_pHoverChild && m_pHoverChild == m_pCaptureChild) m_pHoverChild->OnMouseLeave();
    m_pHoverChild = c;
    if (c && c == m_pCaptureChild) c->OnMouseEnter();
  }
  return m_pCaptureChild ? m_pCaptureChild->OnMouseDrag() : 0;
}

void CVContainer::OnMouseLeave() {
  CVWndBase* c = m_pHoverChild;
  m_pHoverChild = nullptr;
  if (c) c->OnMouseLeave();
}

void CVContainer::KillChildFocus() {
  CVWndBase* c = m_pFocusChild;
  m_pFocusChild = nullptr;
  // The flag is cleared and OnFocus(false) is sent only if the child still had focus.
  if (c && c->HasFocus()) {
    c->SetFlag(VWF_FOCUS, FALSE);
    c->OnFocus(false);
    c->Invalidate();
  }
}

int CVContainer::OnMouseDown() {
  if (!m_pManager) return 0;
  POINT pt = m_pManager->GetMousePoint();
  if (CVWndBase* c = ChildFromPoint(&pt, 0)) {
    // A press on a child gives it focus and capture; OnMouseUp releases the capture.
    SetFocusChild(c);
    m_pCaptureChild = c;
    return c->OnMouseDown();
  }
  KillChildFocus();
  // Presses on empty space feed the click counter shared with OnMouseUp. The counter goes up on
  // every press and every release, and a press past 4 wraps it to 1.
  if (++m_uClickCount > 4) m_uClickCount = 1;
  if (GetTickCount() - m_dwFirstClickTick > GetDoubleClickInterval()) {
    m_uClickCount = 1;
    m_dwFirstClickTick = 0;
  }
  if (m_uClickCount == 1) m_dwFirstClickTick = GetTickCount();
  return 0;
}

int CVContainer::OnMouseUp() {
  if (CVWndBase* c = m_pCaptureChild) {
    m_pCaptureChild = nullptr;
    // The release goes to the child that received the press, wherever the pointer is now; capture
    // is cleared before the call.
    c->OnMouseUp();
    return 0;
  }
  // The pointer of the button-up being routed, in screen coordinates.
  POINT cursor = m_pManager ? m_pManager->GetMousePoint() : POINT{0, 0};
  if (HWND hWnd = GetHWnd()) ClientToScreen(hWnd, &cursor);
  ++m_uClickCount;
  // Distance between this release and the previous release, both in screen coordinates.
  SIZE distance{std::abs(cursor.x - m_ptLastUp.x), std::abs(cursor.y - m_ptLastUp.y)};
  if (m_uClickCount > 4) {
    m_uClickCount = 0;
    m_dwFirstClickTick = 0;
  }
  // Starting from a count of 0, the sequence down, up, down, up gives counts 1, 2, 3, 4. The
  // second release therefore fires OnDoubleClick when all four fall within the interval from the
  // first press. A slow release resets the count to 0.
  if (GetTickCount() - m_dwFirstClickTick > GetDoubleClickInterval()) {
    m_uClickCount = 0;
    m_dwFirstClickTick = 0;
  } else if (m_uClickCount == 4) {
    m_ptLastUp = cursor;
    OnDoubleClick(&distance);
    return 0;
  }
  m_ptLastUp = cursor;
  return 0;
}

void CVContainer::OnRButtonDown() {
  if (!m_pManager) return;
  POINT pt = m_pManager->GetMousePoint();
  if (CVWndBase* c = ChildFromPoint(&pt, 0)) {
    SetFocusChild(c);
    c->OnRButtonDown();
  }
}

int CVContainer::OnRButtonUp() {
  if (!m_pManager) return 0;
  POINT pt = m_pManager->GetMousePoint();
  CVWndBase* c = ChildFromPoint(&pt, 0);
  return c ? c->OnRButtonUp() : 0;
}

BOOL CVContainer::OnMouseWheel(BOOL bDown, const POINT* pt) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CVWndBase* c = *it;
    // The wheel goes to the topmost child under the point that accepts it. Failing that, it goes
    // to the focused child wherever that child is.
    if (c->IsVisible() && c->IsEnabled() && c->PtIn(pt) && c->OnMouseWheel(bDown, pt)) return 1;
  }
  return m_pFocusChild ? m_pFocusChild->OnMouseWheel(bDown, pt) : 0;
}

HCURSOR CVContainer::GetCursor() { return m_pHoverChild ? m_pHoverChild->GetCursor() : nullptr; }

// The window for counting clicks is the system double-click time plus 200 ms.
UINT CVContainer::GetDoubleClickInterval() { return GetDoubleClickTime() + 200; }

// ---- drag and drop ------------------------------------------------------------------------------

int CVContainer::OnDragEnter(void* pData, DWORD, const POINT*, DWORD*) {
  // The data is kept so that children entered later in OnDragOver receive it.
  m_pDragData = pData;
  return 0;
}

int CVContainer::OnDragOver(DWORD dwKeyState, const POINT* pt, DWORD* pEffect, DWORD dwExtra) {
  CVWndBase* c = ChildFromPoint(pt, 0);
  // If the pointer stays over the same child, the call is forwarded. If the child changes, the old
  // child gets a leave and the new child gets an enter with the stored data. When no child is left
  // under the pointer, the leave result is returned.
  if (c == m_pDragChild) return c ? c->OnDragOver(dwKeyState, pt, pEffect, dwExtra) : 0;
  int r = m_pDragChild ? m_pDragChild->OnDragLeave() : 0;
  m_pDragChild = c;
  if (!c) return r;
  return c->OnDragEnter(m_pDragData, dwKeyState, pt, pEffect);
}

int CVContainer::OnDragLeave() {
  m_pDragData = nullptr;
  CVWndBase* c = m_pDragChild;
  m_pDragChild = nullptr;
  return c ? c->OnDragLeave() : 0;
}

int CVContainer::OnDrop(void* pData, DWORD dwKeyState, const POINT* pt, DWORD* pEffect, DWORD dwExtra) {
  CVWndBase* c = ChildFromPoint(pt, 0);
  // A previous drag child that is not the drop target gets a leave; the target receives pData
  // directly.
  if (m_pDragChild && m_pDragChild != c) {
    CVWndBase* old = m_pDragChild;
    m_pDragChild = nullptr;
    old->OnDragLeave();
  }
  m_pDragChild = nullptr;
  m_pDragData = nullptr;
  return c ? c->OnDrop(pData, dwKeyState, pt, pEffect, dwExtra) : 0;
}

// ---- keyboard and focus ---------------------------------------------------------------------------

BOOL CVContainer::SetFocusChild(CVWndBase* pChild) {
  // Children of other containers are refused. A null child clears the focus and returns 1.
  if (pChild && pChild->m_pParent != this) return 0;
  if (pChild == m_pFocusChild) return 1;
  CVWndBase* old = m_pFocusChild;
  m_pFocusChild = pChild;
  if (old && old->HasFocus()) {
    old->SetFlag(VWF_FOCUS, FALSE);
    old->OnFocus(false);
    old->Invalidate();
  }
  if (pChild && !pChild->HasFocus()) {
    pChild->SetFlag(VWF_FOCUS, TRUE);
    pChild->OnFocus(true);
    pChild->Invalidate();
  }
  return 1;
}

void CVContainer::OnFocus(bool bFocus) {
  if (!bFocus) KillChildFocus();
}

BOOL CVContainer::FocusNext() {
  // A focused container that is not itself a tab stop first gets to move focus within itself.
  // Focus never wraps: returning 0 when no later child can take it lets the parent move on.
  if (m_pFocusChild && m_pFocusChild->IsContainer() && !m_pFocusChild->IsTabStop() &&
      static_cast<CVContainer*>(m_pFocusChild)->FocusNext())
    return 1;
  auto it = m_children.begin();
  if (m_pFocusChild) {
    for (; it != m_children.end() && *it != m_pFocusChild; ++it) {}
    if (it != m_children.end()) ++it;
  }
  CVWndBase* next = nullptr;
  for (; it != m_children.end(); ++it) {
    CVWndBase* c = *it;
    if (!c->IsVisible() || !c->IsEnabled()) continue;
    // A container child qualifies only if it can move focus to something inside itself.
    if (c->IsTabStop() || (c->IsContainer() && static_cast<CVContainer*>(c)->FocusNext())) {
      next = c;
      break;
    }
  }
  if (!next) return 0;
  if (next != m_pFocusChild) SetFocusChild(next);
  return 1;
}

void CVContainer::OnKeyDown(UINT vk, LPARAM lParam) {
  if (m_pFocusChild) m_pFocusChild->OnKeyDown(vk, lParam);
  // The focused child sees the key first, and accelerators are tried after it.
  if (vk != VK_CONTROL) DispatchAccelerator(vk);
}

void CVContainer::DispatchAccelerator(UINT vk) {
  if (vk == VK_SHIFT || vk == VK_MENU) return;
  UINT modifiers = 0;
  // Modifiers are summed as virtual-key codes. For example, Ctrl+Shift gives 17 + 16 = 33, and
  // AddAccelerator must be given the same sum. A key pressed with no modifier never dispatches.
  if (GetKeyState(VK_CONTROL) & 0x8000) modifiers += VK_CONTROL;
  if (GetKeyState(VK_SHIFT) & 0x8000) modifiers += VK_SHIFT;
  if (GetKeyState(VK_MENU) & 0x8000) modifiers += VK_MENU;
  if (!modifiers) return;
  m_keyTable.Dispatch(CKeyTable::MakeKey(0, modifiers, vk));
}

int CVContainer::OnHotKey(WPARAM, LPARAM lParam) {
  // WM_HOTKEY carries the modifiers in the low word and the key in the high word, so the entry
  // matches only if AddHotKey stored the same modifier value.
  m_keyTable.Dispatch(CKeyTable::MakeKey(1, LOWORD(lParam), HIWORD(lParam)));
  return 0;
}

void CVContainer::OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (m_pFocusChild) m_pFocusChild->OnKeyMessage(uMsg, wParam, lParam);
}

// ---- painting and size -----------------------------------------------------------------------------

void CVContainer::OnDraw(CCanvas* pCanvas, const RECT* pClip) {
  if (!IsVisible()) return;
  RECT clip = pClip ? *pClip : m_rc;
  for (CVWndBase* c : m_children) {
    if (!c->IsVisible()) continue;
    RECT r = c->GetRect();
    // Each child rect is widened by one pixel on the right and bottom before clipping, so those
    // edge pixels are drawn.
    ++r.right;
    ++r.bottom;
    RECT part = RcIntersect(r, clip);
    // Children draw in list order, so later children paint over earlier ones.
    if (!RcIsEmpty(part)) c->OnDraw(pCanvas, &part);
  }
}

void CVContainer::OnSize() {
  for (CVWndBase* c : m_children) c->OnParentSize();
}

}  // namespace zevirure
