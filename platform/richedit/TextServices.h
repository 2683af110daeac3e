// The text engine behind CreateTextServices: a single-line plain-text editor
// driven through ITextServices and drawing, placing its caret and notifying
// through the host's ITextHost. Shared by the files of this module only.
#pragma once

#include <pango/pango.h>

#include <string>
#include <vector>

#include "win/richedit.h"

namespace p2wre {

// Pango layout of the shown text (the text, or password characters) in the
// engine's font, with the mapping between character and UTF-8 byte indexes.
class TextLayout {
 public:
  TextLayout() = default;
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  void SetFont(HFONT hFont);
  void SetText(const std::wstring& shown);
  // Pixel x of the caret before character i (strong cursor), layout origin 0.
  int CaretX(size_t i);
  // Character index nearest to layout x (the caret position a click there gives).
  size_t HitTest(int x);
  int Width();
  // Next caret position on screen to the left (dir < 0) or right (dir > 0),
  // bidirectional runs and clusters respected.
  size_t MoveVisually(size_t i, int dir);
  // Word start at or before i, and word end at or after i; the cluster
  // boundary before or after i.
  size_t WordStart(size_t i);
  size_t WordEnd(size_t i);
  size_t NextWordStart(size_t i);  // the end of the text when none follows
  size_t PrevCluster(size_t i);
  size_t NextCluster(size_t i);
  // Horizontal pixel ranges (layout x) covered by the characters [from, to).
  std::vector<std::pair<int, int>> Ranges(size_t from, size_t to);
  // Draws at (x, y) into hdc in the colour, clipped to clip and the DC's clip.
  void Draw(HDC hdc, int x, int y, COLORREF color, const RECT& clip);

 private:
  void Ensure();
  int ByteOf(size_t i) const { return m_byteOf[i < m_byteOf.size() ? i : m_byteOf.size() - 1]; }
  size_t CharOf(int byte) const;
  const PangoLogAttr* Attrs(int* n);

  HFONT m_hFont = nullptr;
  PangoLayout* m_layout = nullptr;
  std::string m_utf8;
  std::vector<int> m_byteOf{0};  // byte index of each character, plus the end
  bool m_dirty = true;
};

class TextServices final : public ITextServices {
 public:
  explicit TextServices(ITextHost* host);
  ~TextServices();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ITextServices
  HRESULT TxSendMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* plresult) override;
  HRESULT TxDraw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw, HDC hicTargetDev,
                 LPCRECTL lprcBounds, LPCRECTL lprcWBounds, LPRECT lprcUpdate, BOOL(CALLBACK* pfnContinue)(DWORD),
                 DWORD dwContinue, LONG lViewId) override;
  HRESULT TxGetHScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) override;
  HRESULT TxGetVScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) override;
  HRESULT OnTxSetCursor(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw,
                        HDC hicTargetDev, LPCRECT lprcClient, INT x, INT y) override;
  HRESULT TxQueryHitPoint(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw,
                          HDC hicTargetDev, LPCRECT lprcClient, INT x, INT y, DWORD* pHitResult) override;
  HRESULT OnTxInPlaceActivate(LPCRECT prcClient) override;
  HRESULT OnTxInPlaceDeactivate() override;
  HRESULT OnTxUIActivate() override;
  HRESULT OnTxUIDeactivate() override;
  HRESULT TxGetText(BSTR* pbstrText) override;
  HRESULT TxSetText(LPCWSTR pszText) override;
  HRESULT TxGetCurTargetX(LONG* px) override;
  HRESULT TxGetBaseLinePos(LONG* pBaseLinePos) override;
  HRESULT TxGetNaturalSize(DWORD dwAspect, HDC hdcDraw, HDC hicTargetDev, DVTARGETDEVICE* ptd, DWORD dwMode,
                           const SIZEL* psizelExtent, LONG* pwidth, LONG* pheight) override;
  HRESULT TxGetDropTarget(IDropTarget** ppDropTarget) override;
  HRESULT OnTxPropertyBitsChange(DWORD dwMask, DWORD dwBits) override;
  HRESULT TxGetCachedSize(DWORD* pdwWidth, DWORD* pdwHeight) override;

 private:
  struct UndoStep {
    std::wstring text;
    size_t anchor;
    size_t caret;
    bool typing;       // a run of typed characters, extended by the next one
    size_t typingEnd;  // caret after the last character typed in the run
  };

  // Properties read from the host.
  void ReadCharFormat();
  void ReadAllProperties();
  // Editing.
  size_t SelMin() const { return m_anchor < m_caret ? m_anchor : m_caret; }
  size_t SelMax() const { return m_anchor < m_caret ? m_caret : m_anchor; }
  bool ReplaceSelection(const std::wstring& with, bool typing, bool fromUser);
  bool ReplaceRange(size_t from, size_t to, const std::wstring& with, bool typing, bool fromUser);
  void SetSelection(size_t anchor, size_t caret);
  void PushUndo(bool typing);
  bool Undo();
  void TextChanged();
  std::wstring Shown() const;
  // Keys and mouse.
  bool OnKeyDown(WPARAM vk);
  bool OnChar(wchar_t ch);
  void OnImeComposition(LPARAM lparam);
  void OnMouseDown(int x, int y, bool doubleClick);
  void OnMouseMove(int x, int y);
  void OnMouseUp();
  size_t IndexAt(int x);
  void SelectWordAt(size_t i);
  // Clipboard.
  bool Copy();
  bool Cut();
  bool Paste();
  // View.
  void ScrollToCaret();
  void UpdateCaret();
  void Invalidate();
  int LineHeight();

  LONG m_refs = 1;
  ITextHost* m_host;
  std::wstring m_text;
  size_t m_anchor = 0;
  size_t m_caret = 0;
  std::vector<UndoStep> m_undo;
  // Properties.
  bool m_readOnly = false;
  bool m_password = false;
  bool m_hideSelection = false;
  WCHAR m_passwordChar = L'*';
  DWORD m_maxLength = 32767;
  DWORD m_eventMask = 0;
  DWORD m_langOptions = 0;
  TXTBACKSTYLE m_backStyle = TXTBACK_OPAQUE;
  RECT m_client{};
  bool m_inPlace = false;
  // Font and colour.
  HFONT m_hFont = nullptr;
  COLORREF m_textColor = 0;
  bool m_autoColor = true;
  int m_lineHeight = 0;
  int m_ascent = 0;
  // View and input state.
  TextLayout m_layout;
  int m_scroll = 0;  // pixels of text scrolled out on the left
  bool m_focus = false;
  bool m_caretMade = false;
  bool m_caretVisible = false;
  bool m_dragging = false;
  bool m_wordDrag = false;
  size_t m_wordAnchorMin = 0, m_wordAnchorMax = 0;
  DWORD m_lastClickTime = 0;
  POINT m_lastClick{-1000, -1000};
};

// Clipboard and input-method access through the window layer.
bool ClipboardHasText();
bool ClipboardGetText(std::wstring& out);
bool ClipboardSetText(const std::wstring& text);
// The committed string of an input-method composition, when there is one.
bool ImeResultString(ITextHost* host, std::wstring& out);

}  // namespace p2wre
