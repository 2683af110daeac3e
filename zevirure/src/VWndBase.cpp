/*
 * Implements the base of the windowless elements. Each element keeps its rectangle in device
 * pixels and flags for visible, enabled and shown, and it reaches the host window only through its
 * manager or its parent. Create, SetPos and SetSize take logical units and scale them through the
 * DPI helper; CDpiScalingOff switches that scaling off for one scope. The shown flag means the
 * element is visible and its parent is shown, and UpdateShown pushes changes to it down through
 * containers. WriteInfo writes a little-endian record of the element and, if asked, of its whole
 * subtree.
 */
#include "zevirure/VWndBase.h"

#include "RectOps.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/VContainer.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {
namespace {

// Bytes go out least significant first whatever the host byte order, so 0x01020304 is written as
// 04 03 02 01.
void WriteInt(minilib::CBaseIO* s, int32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  s->Write(b, 4);
}

// Wide text (UTF-32 here) as UTF-16 code units, the record's text encoding.
std::u16string ToUtf16(const std::wstring& s) {
  std::u16string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Values beyond U+10FFFF and lone surrogate halves are replaced by U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD800 + 0x3D = 0xD83D
    // and the low unit 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

// Saves the current mode and sets mode 0 for the object's lifetime; the destructor puts the saved
// mode back, so nested scopes restore in reverse order.
CDpiScalingOff::CDpiScalingOff() : m_nSavedMode(CDPIHelper::GetInstance()->GetMode()) {
  CDPIHelper::GetInstance()->SetMode(0);
}
CDpiScalingOff::~CDpiScalingOff() { CDPIHelper::GetInstance()->SetMode(m_nSavedMode); }

CVWndBase::CVWndBase() = default;
CVWndBase::~CVWndBase() = default;

HWND CVWndBase::GetHWnd() const { return m_pManager ? m_pManager->GetHWnd() : nullptr; }
CDrawRender* CVWndBase::GetRender() const { return m_pManager ? m_pManager->GetRender() : nullptr; }

BOOL CVWndBase::PtIn(const POINT* pt) const { return pt && RcContains(m_rc, *pt); }

int CVWndBase::Create(CVContainer* pParent, int x, int y, int cx, int cy) {
  // An element created without a parent starts as not shown.
  SetFlag(VWF_SHOWN, IsVisible() && pParent && pParent->IsShown());
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  x = dpi->ScaleValue(x);
  y = dpi->ScaleValue(y);
  // A negative size asks for the natural size (button auto size) and stays
  // negative: scaled, -1 would become 0 at 150 %.
  if (cx >= 0) cx = dpi->ScaleValue(cx);
  if (cy >= 0) cy = dpi->ScaleValue(cy);
  m_rc = RECT{x, y, x + cx, y + cy};
  // OnInit runs only after the element has been attached to its parent; the return value is always
  // 1.
  if (pParent) pParent->AddChild(this);
  OnInit();
  return 1;
}

void CVWndBase::Offset(int dx, int dy, BOOL bRepaint) {
  // The old area is invalidated before the move and the new one after it, so both places repaint.
  if (bRepaint && IsShown()) Invalidate();
  RcOffset(&m_rc, dx, dy);
  OnMoved(dx, dy);
  if (bRepaint && IsShown()) Invalidate();
}

// x and y are relative to the parent's top-left corner and scaled first; without a parent nothing
// happens. Example: with parent left 100, x 10 at 100 % and m_rc.left 120, Offset gets dx -10.
void CVWndBase::SetPos(int x, int y) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  x = dpi->ScaleValue(x);
  y = dpi->ScaleValue(y);
  if (!m_pParent) return;
  const RECT& p = m_pParent->GetRect();
  if (p.left + x == m_rc.left && p.top + y == m_rc.top) return;
  Offset(p.left + x - m_rc.left, p.top + y - m_rc.top, FALSE);
  OnMoved(x, y);
}

void CVWndBase::SetSize(int cx, int cy) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  cx = dpi->ScaleValue(cx);
  cy = dpi->ScaleValue(cy);
  // The comparison uses the scaled values, so an unchanged size skips OnSize.
  if (cx == GetWidth() && cy == GetHeight()) return;
  m_rc.right = m_rc.left + cx;
  m_rc.bottom = m_rc.top + cy;
  OnSize();
}

void CVWndBase::UpdateShown(bool bShown) {
  // The early return also stops the recursion at subtrees that are already in the wanted state.
  if (IsShown() == static_cast<BOOL>(bShown)) return;
  SetFlag(VWF_SHOWN, bShown);
  if (IsContainer()) {
    // Copy: OnShownChanged of a child may change nothing of the list, but the
    // walk must not depend on it.
    for (CVWndBase* child : static_cast<CVContainer*>(this)->GetChildren()) {
      // When showing, only children marked visible become shown; when hiding, only children that
      // are shown are hidden, so a hidden child never becomes shown along with its parent.
      if (bShown ? child->IsVisible() : child->IsShown()) child->UpdateShown(bShown);
    }
  }
  // The hook runs after the children have been updated, so it sees the whole subtree in its final
  // state.
  OnShownChanged(bShown);
}

void CVWndBase::SetVisible(BOOL bShow) {
  bShow = bShow ? TRUE : FALSE;
  if (IsVisible() == bShow) return;
  SetFlag(VWF_VISIBLE, bShow);
  UpdateShown(bShow && (!m_pParent || m_pParent->IsShown()));
  OnShow(bShow != FALSE);
  if (m_pParent) {
    // The parent's InvalidateRect scales its argument, but m_rc is already in device pixels;
    // scaling is turned off so the rectangle is not scaled twice. The area is invalidated on hide
    // as well, so the old pixels get erased.
    CDpiScalingOff off;
    RECT rc = m_rc;
    m_pParent->InvalidateRect(&rc);
  }
}

void CVWndBase::SetEnabled(BOOL bEnable) {
  bEnable = bEnable ? TRUE : FALSE;
  if (IsEnabled() == bEnable) return;
  SetFlag(VWF_ENABLED, bEnable);
  if (IsShown()) Invalidate();
}

void CVWndBase::SetText(LPCWSTR pszText) {
  m_strText = pszText ? pszText : L"";
  if (IsShown()) Invalidate();
}

void CVWndBase::Invalidate() {
  if (IsShown() && m_pManager) m_pManager->InvalidateRect(&m_rc);
}

// pRect is in logical units and is scaled here, whereas Invalidate passes m_rc unchanged.
void CVWndBase::InvalidateRect(const RECT* pRect) {
  if (!pRect) return;
  RECT rc = *pRect;
  CDPIHelper::GetInstance()->ScaleRect(&rc);
  if (IsShown() && m_pManager) m_pManager->InvalidateRect(&rc);
}

CVWndBase* CVWndBase::HitTest(const POINT* pt, BOOL bIncludeDisabled) {
  if (IsVisible() && (bIncludeDisabled || IsEnabled()) && PtIn(pt)) return this;
  return nullptr;
}

CVWndBase* CVWndBase::ChildFromPoint(const POINT* pt, int) {
  if (IsVisible() && IsEnabled() && PtIn(pt)) return this;
  return nullptr;
}

// -1 means no hit; a visible, enabled element returns HTCLIENT for any point inside its rectangle.
int CVWndBase::NcHitTest(const POINT* pt) {
  if (IsVisible() && IsEnabled() && PtIn(pt)) return HTCLIENT;
  return -1;
}

// Notifications climb the parent chain to the root, whose manager sends them to the host window;
// an element with neither a parent nor a manager returns 0.
LRESULT CVWndBase::SendNotify(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (m_pParent) return m_pParent->SendNotify(uMsg, wParam, lParam);
  if (m_pManager) return SendMessageW(m_pManager->GetHWnd(), uMsg, wParam, lParam);
  return 0;
}

// The base record's extra info is a single zero integer.
void CVWndBase::WriteExtraInfo(minilib::CBaseIO* pStream) { WriteInt(pStream, 0); }

// Record layout: identifier, zero, ID, type, flags, the rectangle in logical units, the text
// length in UTF-16 units, the text bytes, extra info, and, when recursive, a child count (0 for a
// non-container) followed by each child's record depth first.
void CVWndBase::WriteInfo(minilib::CBaseIO* pStream, BOOL bRecursive) {
  if (!pStream) return;
  // The identifier is the low 32 bits of the address, as the record has
  // 32-bit fields.
  WriteInt(pStream, static_cast<int32_t>(reinterpret_cast<uintptr_t>(this)));
  WriteInt(pStream, 0);
  WriteInt(pStream, static_cast<int32_t>(m_uID));
  WriteInt(pStream, m_nType);
  WriteInt(pStream, static_cast<int32_t>(m_uFlags));
  RECT rc = m_rc;
  // Unscaling writes the rectangle in the same logical units that Create takes.
  CDPIHelper::GetInstance()->UnscaleRect(&rc);
  WriteInt(pStream, rc.left);
  WriteInt(pStream, rc.top);
  WriteInt(pStream, rc.right);
  WriteInt(pStream, rc.bottom);
  std::u16string text = ToUtf16(m_strText);
  int32_t len = static_cast<int32_t>(text.size());
  unsigned char b[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                        static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
  // The text bytes follow only when the length write reports 4 bytes and the text is not empty;
  // for example, "Hi" gives length 2 and then the bytes 48 00 69 00.
  if (pStream->Write(b, 4) == 4 && len > 0) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    pStream->Write(bytes.data(), static_cast<int>(bytes.size()));
  }
  WriteExtraInfo(pStream);
  // A non-recursive record ends after the extra info, with no child count.
  if (!bRecursive) return;
  if (!IsContainer()) {
    WriteInt(pStream, 0);
    return;
  }
  const auto& children = static_cast<CVContainer*>(this)->GetChildren();
  WriteInt(pStream, static_cast<int32_t>(children.size()));
  for (CVWndBase* child : children) child->WriteInfo(pStream, TRUE);
}

}  // namespace zevirure
