// Rich edit text services: the ITextServices engine that "Riched20.dll"
// (Riched20.so here) creates with CreateTextServices, the ITextHost interface
// its host implements, and the message numbers, structures and bits both
// sides exchange.
//
// The engine is a single-line plain-text editor. Wide characters are 4 bytes
// on this platform: code page 1200 ("Unicode") means WCHAR text here, and every
// byte count (GETTEXTEX::cb, the result of GTL_NUMBYTES) is characters times
// sizeof(WCHAR).
//
// Load it by name:
//   HMODULE h = LoadLibraryW(L"Riched20.dll");
//   auto* create = reinterpret_cast<PCreateTextServices>(GetProcAddress(h, "CreateTextServices"));
//   IUnknown* unk = nullptr;
//   create(nullptr, host, &unk);  // then QueryInterface(IID_ITextServices)
#pragma once

#include "win/com.h"
#include "win/gdi.h"
#include "win/user.h"
#include "win/wintypes.h"

// ---- messages ---------------------------------------------------------------------
#ifndef WM_USER
#define WM_USER 0x0400
#endif
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_CANUNDO 0x00C6
#define EM_UNDO 0x00C7
#define EM_EMPTYUNDOBUFFER 0x00CD
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EM_CANPASTE (WM_USER + 50)
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_GETTEXTEX (WM_USER + 94)
#define EM_GETTEXTLENGTHEX (WM_USER + 95)
#define EM_SETLANGOPTIONS (WM_USER + 120)
#define EM_GETLANGOPTIONS (WM_USER + 121)

// Also in the window layer's user.h; identical definitions.
#ifndef WM_SETTEXT
#define WM_SETTEXT 0x000C
#endif
#ifndef WM_GETTEXT
#define WM_GETTEXT 0x000D
#endif
#ifndef WM_GETTEXTLENGTH
#define WM_GETTEXTLENGTH 0x000E
#endif
#ifndef WM_CUT
#define WM_CUT 0x0300
#endif
#ifndef WM_COPY
#define WM_COPY 0x0301
#endif
#ifndef WM_PASTE
#define WM_PASTE 0x0302
#endif
#ifndef WM_CLEAR
#define WM_CLEAR 0x0303
#endif
#ifndef WM_UNDO
#define WM_UNDO 0x0304
#endif

// ---- notifications -----------------------------------------------------------------
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define ENM_NONE 0x00000000u
#define ENM_CHANGE 0x00000001u
#define ENM_UPDATE 0x00000002u

// ---- edit styles the host reports -------------------------------------------------------
#ifndef ES_LEFT
#define ES_LEFT 0x0000
#endif
#ifndef ES_MULTILINE
#define ES_MULTILINE 0x0004
#endif
#ifndef ES_PASSWORD
#define ES_PASSWORD 0x0020
#endif
#ifndef ES_AUTOVSCROLL
#define ES_AUTOVSCROLL 0x0040
#endif
#ifndef ES_AUTOHSCROLL
#define ES_AUTOHSCROLL 0x0080
#endif
#ifndef ES_NOHIDESEL
#define ES_NOHIDESEL 0x0100
#endif
#ifndef ES_READONLY
#define ES_READONLY 0x0800
#endif
#ifndef ES_DISABLENOSCROLL
#define ES_DISABLENOSCROLL 0x00002000
#endif
#ifndef WS_HSCROLL
#define WS_HSCROLL 0x00100000
#endif
#ifndef WS_VSCROLL
#define WS_VSCROLL 0x00200000
#endif

// ---- structures -----------------------------------------------------------------------
typedef struct _charrange {
  LONG cpMin;
  LONG cpMax;  // -1: to the end of the text
} CHARRANGE;

#define GT_DEFAULT 0
#define GT_USECRLF 1
#define GT_SELECTION 2
#define GT_RAWTEXT 4
#define GT_NOHIDDENTEXT 8

typedef struct _gettextex {
  DWORD cb;  // bytes of the buffer, terminator included
  DWORD flags;
  UINT codepage;  // 1200: WCHAR text; CP_ACP / CP_UTF8: UTF-8
  LPCSTR lpDefaultChar;
  LPBOOL lpUsedDefChar;
} GETTEXTEX;

#define GTL_DEFAULT 0
#define GTL_USECRLF 1
#define GTL_PRECISE 2
#define GTL_CLOSE 4
#define GTL_NUMCHARS 8
#define GTL_NUMBYTES 16

typedef struct _gettextlengthex {
  DWORD flags;
  UINT codepage;
} GETTEXTLENGTHEX;

#define CP_UNICODE_TEXT 1200

// Character format. Only bold, italic, underline, size, colour and face are used
// by the engine; the remaining fields are kept for the host.
#define CFM_BOLD 0x00000001u
#define CFM_ITALIC 0x00000002u
#define CFM_UNDERLINE 0x00000004u
#define CFM_STRIKEOUT 0x00000008u
#define CFM_PROTECTED 0x00000010u
#define CFM_LINK 0x00000020u
#define CFM_WEIGHT 0x00400000u
#define CFM_BACKCOLOR 0x04000000u
#define CFM_CHARSET 0x08000000u
#define CFM_OFFSET 0x10000000u
#define CFM_FACE 0x20000000u
#define CFM_COLOR 0x40000000u
#define CFM_SIZE 0x80000000u

#define CFE_BOLD 0x00000001u
#define CFE_ITALIC 0x00000002u
#define CFE_UNDERLINE 0x00000004u
#define CFE_STRIKEOUT 0x00000008u
#define CFE_PROTECTED 0x00000010u
#define CFE_LINK 0x00000020u
#define CFE_AUTOBACKCOLOR CFM_BACKCOLOR
#define CFE_AUTOCOLOR CFM_COLOR

typedef struct _charformatw {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
} CHARFORMATW;

typedef struct _charformat2w {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  LCID lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bUnderlineColor;
} CHARFORMAT2W;

#define PFM_STARTINDENT 0x00000001u
#define PFM_RIGHTINDENT 0x00000002u
#define PFM_OFFSET 0x00000004u
#define PFM_ALIGNMENT 0x00000008u
#define PFM_TABSTOPS 0x00000010u
#define PFM_NUMBERING 0x00000020u
#define PFM_RTLPARA 0x00010000u
#define PFM_OFFSETINDENT 0x80000000u

#define PFE_RTLPARA 0x0001

#define PFA_LEFT 1
#define PFA_RIGHT 2
#define PFA_CENTER 3

#define MAX_TAB_STOPS 32

typedef struct _paraformat {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  SHORT cTabCount;
  LONG rgxTabs[MAX_TAB_STOPS];
} PARAFORMAT;

typedef struct _paraformat2 {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  SHORT cTabCount;
  LONG rgxTabs[MAX_TAB_STOPS];
  LONG dySpaceBefore;
  LONG dySpaceAfter;
  LONG dyLineSpacing;
  SHORT sStyle;
  BYTE bLineSpacingRule;
  BYTE bOutlineLevel;
  WORD wShadingWeight;
  WORD wShadingStyle;
  WORD wNumberingStart;
  WORD wNumberingStyle;
  WORD wNumberingTab;
  WORD wBorderSpace;
  WORD wBorderWidth;
  WORD wBorders;
} PARAFORMAT2;

typedef struct tagSIZEL {
  LONG cx;
  LONG cy;
} SIZEL, *LPSIZEL;
typedef RECT RECTL;
typedef const RECTL* LPCRECTL;
typedef WCHAR* BSTR;
struct DVTARGETDEVICE;
struct IDropTarget;

#define DVASPECT_CONTENT 1
#define TXTVIEW_ACTIVE 0
#define TXTVIEW_INACTIVE (-1)

// ---- property bits (ITextHost::TxGetPropertyBits, OnTxPropertyBitsChange) ----------------
#define TXTBIT_RICHTEXT 0x00000001u
#define TXTBIT_MULTILINE 0x00000002u
#define TXTBIT_READONLY 0x00000004u
#define TXTBIT_SHOWACCELERATOR 0x00000008u
#define TXTBIT_USEPASSWORD 0x00000010u
#define TXTBIT_HIDESELECTION 0x00000020u
#define TXTBIT_SAVESELECTION 0x00000040u
#define TXTBIT_AUTOWORDSEL 0x00000080u
#define TXTBIT_VERTICAL 0x00000100u
#define TXTBIT_SELBARCHANGE 0x00000200u
#define TXTBIT_WORDWRAP 0x00000400u
#define TXTBIT_ALLOWBEEP 0x00000800u
#define TXTBIT_DISABLEDRAG 0x00001000u
#define TXTBIT_VIEWINSETCHANGE 0x00002000u
#define TXTBIT_BACKSTYLECHANGE 0x00004000u
#define TXTBIT_MAXLENGTHCHANGE 0x00008000u
#define TXTBIT_SCROLLBARCHANGE 0x00010000u
#define TXTBIT_CHARFORMATCHANGE 0x00020000u
#define TXTBIT_PARAFORMATCHANGE 0x00040000u
#define TXTBIT_EXTENTCHANGE 0x00080000u
#define TXTBIT_CLIENTRECTCHANGE 0x00100000u
#define TXTBIT_USECURRENTBKG 0x00200000u

typedef enum _TXTBACKSTYLE { TXTBACK_TRANSPARENT = 0, TXTBACK_OPAQUE = 1 } TXTBACKSTYLE;

// TxQueryHitPoint answers.
#define TXTHITRESULT_NOHIT 0
#define TXTHITRESULT_TRANSPARENT 1
#define TXTHITRESULT_CLOSE 2
#define TXTHITRESULT_HIT 3

// ---- interfaces -----------------------------------------------------------------------------
// {8D33F740-CF58-11CE-A89D-00AA006CADC5}
inline constexpr GUID IID_ITextServices = {
    0x8D33F740, 0xCF58, 0x11CE, {0xA8, 0x9D, 0x00, 0xAA, 0x00, 0x6C, 0xAD, 0xC5}};
// {C5BDD8D0-D26E-11CE-A89E-00AA006CADC5}
inline constexpr GUID IID_ITextHost = {0xC5BDD8D0, 0xD26E, 0x11CE, {0xA8, 0x9E, 0x00, 0xAA, 0x00, 0x6C, 0xAD, 0xC5}};

// The host side: everything the engine needs from the window it lives in. The
// engine calls these on the thread that drives it.
struct ITextHost : IUnknown {
  virtual HDC TxGetDC() = 0;
  virtual INT TxReleaseDC(HDC hdc) = 0;
  virtual BOOL TxShowScrollBar(INT fnBar, BOOL fShow) = 0;
  virtual BOOL TxEnableScrollBar(INT fuSBFlags, INT fuArrowflags) = 0;
  virtual BOOL TxSetScrollRange(INT fnBar, LONG nMinPos, INT nMaxPos, BOOL fRedraw) = 0;
  virtual BOOL TxSetScrollPos(INT fnBar, INT nPos, BOOL fRedraw) = 0;
  virtual void TxInvalidateRect(LPCRECT prc, BOOL fMode) = 0;
  virtual void TxViewChange(BOOL fUpdate) = 0;
  virtual BOOL TxCreateCaret(HBITMAP hbmp, INT xWidth, INT yHeight) = 0;
  virtual BOOL TxShowCaret(BOOL fShow) = 0;
  virtual BOOL TxSetCaretPos(INT x, INT y) = 0;
  virtual BOOL TxSetTimer(UINT idTimer, UINT uTimeout) = 0;
  virtual void TxKillTimer(UINT idTimer) = 0;
  virtual void TxScrollWindowEx(INT dx, INT dy, LPCRECT lprcScroll, LPCRECT lprcClip, HRGN hrgnUpdate,
                                LPRECT lprcUpdate, UINT fuScroll) = 0;
  virtual void TxSetCapture(BOOL fCapture) = 0;
  virtual void TxSetFocus() = 0;
  virtual void TxSetCursor(HCURSOR hcur, BOOL fText) = 0;
  virtual BOOL TxScreenToClient(LPPOINT lppt) = 0;
  virtual BOOL TxClientToScreen(LPPOINT lppt) = 0;
  virtual HRESULT TxActivate(LONG* plOldState) = 0;
  virtual HRESULT TxDeactivate(LONG lNewState) = 0;
  virtual HRESULT TxGetClientRect(LPRECT prc) = 0;
  virtual HRESULT TxGetViewInset(LPRECT prc) = 0;
  virtual HRESULT TxGetCharFormat(const CHARFORMATW** ppCF) = 0;  // may point at a CHARFORMAT2W
  virtual HRESULT TxGetParaFormat(const PARAFORMAT** ppPF) = 0;   // may point at a PARAFORMAT2
  virtual COLORREF TxGetSysColor(int nIndex) = 0;
  virtual HRESULT TxGetBackStyle(TXTBACKSTYLE* pstyle) = 0;
  virtual HRESULT TxGetMaxLength(DWORD* plength) = 0;
  virtual HRESULT TxGetScrollBars(DWORD* pdwScrollBar) = 0;
  virtual HRESULT TxGetPasswordChar(WCHAR* pch) = 0;
  virtual HRESULT TxGetAcceleratorPos(LONG* pcp) = 0;
  virtual HRESULT TxGetExtent(LPSIZEL lpExtent) = 0;  // HIMETRIC
  virtual HRESULT OnTxCharFormatChange(const CHARFORMATW* pCF) = 0;
  virtual HRESULT OnTxParaFormatChange(const PARAFORMAT* pPF) = 0;
  virtual HRESULT TxGetPropertyBits(DWORD dwMask, DWORD* pdwBits) = 0;
  virtual HRESULT TxNotify(DWORD iNotify, void* pv) = 0;
  virtual HIMC TxImmGetContext() = 0;
  virtual void TxImmReleaseContext(HIMC himc) = 0;
  virtual HRESULT TxGetSelectionBarWidth(LONG* lSelBarWidth) = 0;
};

// The engine side. TxSendMessage answers S_OK with the message's result in
// *plresult, or S_FALSE for a message the engine does not handle.
struct ITextServices : IUnknown {
  virtual HRESULT TxSendMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* plresult) = 0;
  // Draws into hdcDraw within lprcBounds (the client rectangle when null),
  // limited to lprcUpdate when given. Only DVASPECT_CONTENT is drawn.
  virtual HRESULT TxDraw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw,
                         HDC hicTargetDev, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, LPRECT lprcUpdate,
                         BOOL(CALLBACK* pfnContinue)(DWORD), DWORD dwContinue, LONG lViewId) = 0;
  virtual HRESULT TxGetHScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) = 0;
  virtual HRESULT TxGetVScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) = 0;
  virtual HRESULT OnTxSetCursor(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw,
                                HDC hicTargetDev, LPCRECT lprcClient, INT x, INT y) = 0;
  virtual HRESULT TxQueryHitPoint(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcDraw,
                                  HDC hicTargetDev, LPCRECT lprcClient, INT x, INT y, DWORD* pHitResult) = 0;
  virtual HRESULT OnTxInPlaceActivate(LPCRECT prcClient) = 0;
  virtual HRESULT OnTxInPlaceDeactivate() = 0;
  virtual HRESULT OnTxUIActivate() = 0;
  virtual HRESULT OnTxUIDeactivate() = 0;
  // Not offered (E_NOTIMPL): the layer has no BSTR allocator; use EM_GETTEXTEX.
  virtual HRESULT TxGetText(BSTR* pbstrText) = 0;
  virtual HRESULT TxSetText(LPCWSTR pszText) = 0;
  virtual HRESULT TxGetCurTargetX(LONG* px) = 0;
  virtual HRESULT TxGetBaseLinePos(LONG* pBaseLinePos) = 0;
  virtual HRESULT TxGetNaturalSize(DWORD dwAspect, HDC hdcDraw, HDC hicTargetDev, DVTARGETDEVICE* ptd, DWORD dwMode,
                                   const SIZEL* psizelExtent, LONG* pwidth, LONG* pheight) = 0;
  virtual HRESULT TxGetDropTarget(IDropTarget** ppDropTarget) = 0;  // E_NOTIMPL
  virtual HRESULT OnTxPropertyBitsChange(DWORD dwMask, DWORD dwBits) = 0;
  virtual HRESULT TxGetCachedSize(DWORD* pdwWidth, DWORD* pdwHeight) = 0;
};

// Exported by Riched20.so under this name. pUnkOuter must be null (no
// aggregation); *ppUnk receives an IUnknown of the engine that the caller
// asks for IID_ITextServices and releases when done. The host must outlive it.
typedef HRESULT (*PCreateTextServices)(IUnknown* pUnkOuter, ITextHost* pITextHost, IUnknown** ppUnk);
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
