// The text-services host of a CVRichEdit: answers every request of the text
// engine (device context, invalidation, caret, capture, focus, coordinates,
// formats, property bits) from the edit, its manager and its window host, and
// turns the engine's notifications into the edit's text refresh and WM_COMMAND
// to the edit's parent.
//
// Owned by the edit and deleted by it; AddRef and Release do nothing. The
// text services it creates are released by the edit's destructor through
// Shutdown. UI thread only.
#pragma once

#include <string>

#include "win/richedit.h"
#include "zevirure/VWndBase.h"

namespace zevirure {

class CVRichEdit;

class CTxtWinHost : public ITextHost {
 public:
  explicit CTxtWinHost(CVRichEdit* pEdit);
  virtual ~CTxtWinHost();
  CTxtWinHost(const CTxtWinHost&) = delete;
  CTxtWinHost& operator=(const CTxtWinHost&) = delete;

  // Builds the formats, loads "Riched20.dll" and creates the text services
  // with the initial text. FALSE leaves the host without services (the box
  // is inert).
  BOOL Init(DWORD dwStyle, LPCWSTR pszText, HFONT hFont, DWORD dwTextColor);
  // Deactivates and releases the text services.
  void Shutdown();

  ITextServices* GetTextServices() const { return m_pServices; }
  LRESULT SendTx(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildCharFormat(HFONT hFont, DWORD dwTextColor);
  void SetTextColor(DWORD dwArgb);
  void SetClientRect(const RECT& rc);
  const RECT& GetClientRectStored() const { return m_rcClient; }
  void AddStyle(DWORD dwStyle) { m_dwStyle |= dwStyle; }
  DWORD GetStyle() const { return m_dwStyle; }
  void SetTransparent(BOOL b) { m_bTransparent = b; }
  BOOL IsInPlaceActive() const { return m_bInPlaceActive; }
  void NotifyPropertyChange(DWORD dwBits);

  // Tests only: hosts created afterwards call pfn instead of loading
  // "Riched20.dll" (null: load it again).
  static void SetCreateTextServicesForTesting(PCreateTextServices pfn);

  // IUnknown:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // ITextHost:
  HDC TxGetDC() override;
  INT TxReleaseDC(HDC hdc) override;
  BOOL TxShowScrollBar(INT fnBar, BOOL fShow) override;
  BOOL TxEnableScrollBar(INT fuSBFlags, INT fuArrowflags) override;
  BOOL TxSetScrollRange(INT fnBar, LONG nMinPos, INT nMaxPos, BOOL fRedraw) override;
  BOOL TxSetScrollPos(INT fnBar, INT nPos, BOOL fRedraw) override;
  void TxInvalidateRect(LPCRECT prc, BOOL fMode) override;
  void TxViewChange(BOOL fUpdate) override;
  BOOL TxCreateCaret(HBITMAP hbmp, INT xWidth, INT yHeight) override;
  BOOL TxShowCaret(BOOL fShow) override;
  BOOL TxSetCaretPos(INT x, INT y) override;
  BOOL TxSetTimer(UINT idTimer, UINT uTimeout) override;
  void TxKillTimer(UINT idTimer) override;
  void TxScrollWindowEx(INT dx, INT dy, LPCRECT lprcScroll, LPCRECT lprcClip, HRGN hrgnUpdate, LPRECT lprcUpdate,
                        UINT fuScroll) override;
  void TxSetCapture(BOOL fCapture) override;
  void TxSetFocus() override;
  void TxSetCursor(HCURSOR hcur, BOOL fText) override;
  BOOL TxScreenToClient(LPPOINT lppt) override;
  BOOL TxClientToScreen(LPPOINT lppt) override;
  HRESULT TxActivate(LONG* plOldState) override;
  HRESULT TxDeactivate(LONG lNewState) override;
  HRESULT TxGetClientRect(LPRECT prc) override;
  HRESULT TxGetViewInset(LPRECT prc) override;
  HRESULT TxGetCharFormat(const CHARFORMATW** ppCF) override;
  HRESULT TxGetParaFormat(const PARAFORMAT** ppPF) override;
  COLORREF TxGetSysColor(int nIndex) override;
  HRESULT TxGetBackStyle(TXTBACKSTYLE* pstyle) override;
  HRESULT TxGetMaxLength(DWORD* plength) override;
  HRESULT TxGetScrollBars(DWORD* pdwScrollBar) override;
  HRESULT TxGetPasswordChar(WCHAR* pch) override;
  HRESULT TxGetAcceleratorPos(LONG* pcp) override;
  HRESULT TxGetExtent(LPSIZEL lpExtent) override;
  HRESULT OnTxCharFormatChange(const CHARFORMATW* pCF) override;
  HRESULT OnTxParaFormatChange(const PARAFORMAT* pPF) override;
  HRESULT TxGetPropertyBits(DWORD dwMask, DWORD* pdwBits) override;
  HRESULT TxNotify(DWORD iNotify, void* pv) override;
  HIMC TxImmGetContext() override;
  void TxImmReleaseContext(HIMC himc) override;
  HRESULT TxGetSelectionBarWidth(LONG* lSelBarWidth) override;

 private:
  HWND HostWnd() const;
  static PCreateTextServices& CreatorForTesting();

  CVRichEdit* m_pEdit;
  ITextServices* m_pServices = nullptr;
  DWORD m_dwStyle = WS_HSCROLL | ES_AUTOHSCROLL;
  BOOL m_bRich = FALSE;
  BOOL m_bWordWrap = FALSE;
  BOOL m_bSaveSelection = TRUE;
  BOOL m_bInPlaceActive = FALSE;
  LONG m_lSelBarWidth = 0;
  LONG m_lMaxLength = 0x7FFF;
  DWORD m_dwEventMask = ENM_CHANGE;
  RECT m_rcClient{0, 0, 0, 0};
  SIZEL m_sizelExtent{0, 0};
  CHARFORMAT2W m_cf{};
  PARAFORMAT2 m_pf{};
  LONG m_lAccelPos = -1;
  WCHAR m_chPassword = 0x25CF;
  RECT m_rcViewInset{0, 0, 0, 0};
  BOOL m_bCapture = FALSE;
  BOOL m_bTransparent = FALSE;
  HMODULE m_hRiched = nullptr;
};

}  // namespace zevirure
