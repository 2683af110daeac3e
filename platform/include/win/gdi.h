// Drawing part of the Win32 subset: device contexts, 32-bit bitmaps and DIB
// sections, brushes, pens, fonts, regions, blits, alpha blending, gradients,
// text and icons. Also the comctl32 DrawShadowText and the msimg32 AlphaBlend /
// GradientFill, which are published by name under their modules ("msimg32",
// "comctl32") so that GetProcAddress look-ups work as on the original system.
//
// Pixels are 32-bit, bytes B, G, R, A. Primitives that write colour (text,
// brushes, pens, lines, gradients are the exception: they write the vertices'
// alpha) clear the alpha byte of every pixel they touch. AlphaBlend is
// source-over with a premultiplied source and a constant alpha. Text is shaped
// and rasterised with grey antialiasing; the faces "微软雅黑", "宋体" and
// "Tahoma" resolve to the same installed CJK face so metrics are stable.
//
// Objects are plain memory: any thread may use them, but one DC or bitmap must
// not be used by two threads at once (the UI framework draws on its UI thread
// only). Handles are checked: a stale or foreign handle makes the call fail.
#pragma once

#include "win/wintypes.h"

// ---- structures -------------------------------------------------------------
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;  // -n: n pixels of character height; +n: n pixels of cell height
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW, *PLOGFONTW;

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;

typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION;

typedef USHORT COLOR16;
typedef struct _TRIVERTEX {
  LONG x;
  LONG y;
  COLOR16 Red;
  COLOR16 Green;
  COLOR16 Blue;
  COLOR16 Alpha;
} TRIVERTEX, *PTRIVERTEX;

typedef struct _GRADIENT_RECT {
  ULONG UpperLeft;
  ULONG LowerRight;
} GRADIENT_RECT;

typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

// ---- constants --------------------------------------------------------------
#define BI_RGB 0
#define DIB_RGB_COLORS 0

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5

#define TRANSPARENT 1
#define OPAQUE 2

#define SRCCOPY 0x00CC0020u
#define PATCOPY 0x00F00021u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

#define GRADIENT_FILL_RECT_H 0x00000000u
#define GRADIENT_FILL_RECT_V 0x00000001u

#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0

#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_EDITCONTROL 0x00002000u
#define DT_PATH_ELLIPSIS 0x00004000u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_MODIFYSTRING 0x00010000u
#define DT_WORD_ELLIPSIS 0x00040000u

#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u

#define CLR_INVALID 0xFFFFFFFFu

// ---- device contexts ------------------------------------------------------------
// A memory DC starts with a 1 x 1 stock bitmap, the white brush, the black pen,
// the system font, black text, white background, OPAQUE mode and no clip.
// hdc is ignored (every DC is compatible with every other).
HDC CreateCompatibleDC(HDC hdc);
// "DISPLAY" (or null driver): a DC for the screen, sized by the screen size.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const void* pdm);
BOOL DeleteDC(HDC hdc);
// LOGPIXELSX/Y: P2W_DPI from the environment when set (72..480), else the value the display
// backend reported with P2WSetDisplayDpi, else 96. BITSPIXEL 32; HORZRES/VERTRES the
// screen size for a screen DC, else the selected bitmap's size.
int GetDeviceCaps(HDC hdc, int index);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

// Hooks for the display backend.
void P2WSetDisplayDpi(int dpi);
void P2WSetScreenSize(int width, int height);
// A DC drawing into memory owned by the caller (window surfaces): 32-bit
// top-down B G R A rows of `stride` bytes. The memory must outlive the DC.
HDC P2WCreateDCForBits(void* bits, int width, int height, int stride);

// ---- bitmaps ----------------------------------------------------------------------
// Only 32 bits per pixel, BI_RGB. biHeight < 0 is top-down, > 0 bottom-up. The
// bits are zeroed and stay valid until the bitmap is deleted.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);
// A zeroed 32-bit top-down bitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// nBitCount 1 (monochrome masks, rows padded to 16 bits as in Win32) or 32.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// HBITMAP: BITMAP (or DIBSECTION for a DIB section); HFONT: LOGFONTW.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
// Copies scan lines as 32-bit B G R A in the order pbmi asks for (top-down when
// biHeight < 0). lpvBits null: fills the header only.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* pbmi, UINT usage);

// ---- objects ----------------------------------------------------------------------
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);  // bitmaps, brushes, pens, fonts; regions: SelectClipRgn
// Fails (FALSE) for a bitmap, brush, pen or font still selected into a DC (the
// object stays valid). Stock objects are never freed.
BOOL DeleteObject(HGDIOBJ ho);
HGDIOBJ GetStockObject(int i);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);

// ---- state --------------------------------------------------------------------------
int SetBkMode(HDC hdc, int mode);  // returns the previous mode, 0 on failure
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetDCBrushColor(HDC hdc, COLORREF color);
COLORREF SetDCPenColor(HDC hdc, COLORREF color);

// ---- primitives -----------------------------------------------------------------------
int FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr);
int FrameRect(HDC hdc, const RECT* lprc, HBRUSH hbr);
// Outline with the selected pen, interior with the selected brush; right and
// bottom exclusive as in Win32.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL LineTo(HDC hdc, int x, int y);  // horizontal and vertical lines; others stepped
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop);
// Fails when the source rectangle is not inside the source bitmap or a size is negative.
BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn);
// Rectangle gradients (horizontal or vertical); all four channels interpolated.
BOOL GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode);
BOOL GdiFlush();

// ---- regions and clipping -------------------------------------------------------------
HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
HRGN CreateRectRgnIndirect(const RECT* lprect);
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
int GetRgnBox(HRGN hrgn, LPRECT lprc);
int OffsetRgn(HRGN hrgn, int x, int y);
BOOL PtInRegion(HRGN hrgn, int x, int y);
BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2);
BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
// 1 and a copy in hrgn when the DC has a clip region, 0 when it has none, -1 on error.
int GetClipRgn(HDC hdc, HRGN hrgn);
// Null region: no clipping. Returns the region kind, ERROR on failure.
int SelectClipRgn(HDC hdc, HRGN hrgn);
int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int GetClipBox(HDC hdc, LPRECT lprect);

// ---- text -------------------------------------------------------------------------------
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
// cchText -1: up to the terminator. With DT_MODIFYSTRING and an ellipsis the
// shown text is written back into lpchText (at most its original length).
// Returns the text height (offset of the text bottom from the rect top with
// DT_VCENTER or DT_BOTTOM), 0 on failure.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// comctl32: the text in crText over its shadow in crShadow moved by the offsets.
int DrawShadowText(HDC hdc, LPCWSTR pszText, UINT cch, RECT* prc, DWORD dwFlags, COLORREF crText, COLORREF crShadow,
                   int ixOffset, int iyOffset);

// ---- icons --------------------------------------------------------------------------------
// The icon keeps copies of the bitmaps; GetIconInfo hands out new copies that the
// caller deletes. A 32-bit colour bitmap with any nonzero alpha byte is drawn with
// its (straight) alpha; otherwise the mask decides (0: colour, 1: destination kept).
HICON CreateIconIndirect(PICONINFO piconinfo);
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
BOOL DestroyIcon(HICON hIcon);
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);

// ---- helpers for the layer ------------------------------------------------------------------
// Pixel memory of a bitmap: first byte of the top row and the signed distance in
// bytes from one row to the next (negative for bottom-up). FALSE for a bad handle.
BOOL P2WGetBitmapPixels(HBITMAP hbm, BYTE** ppTopRow, int* pRowStep, int* pWidth, int* pHeight);
// The bitmap selected into a DC, or null.
HBITMAP P2WGetDCBitmap(HDC hdc);
// The rectangles of a region (non-overlapping); FALSE for a bad handle.
#include <vector>
BOOL P2WGetRegionRects(HRGN hrgn, std::vector<RECT>* pRects);
// Loads the layer's font aliases and starts the text engine. Done on first text
// use anyway; a display backend that starts its own toolkit calls it first so
// the aliases are in place before anything else asks for fonts.
void P2WInitFonts();
// Publishes the "msimg32" and "comctl32" exports (idempotent). The layer calls it
// when the first DC is made; callers looking up those modules earlier call it first.
void P2WRegisterGdiExports();
// The family the text engine actually uses for a font (UTF-8). Tests only.
BOOL P2WGetFontFamilyForTesting(HFONT hFont, char* out, int n);

// ---- Shcore DPI awareness (published under "Shcore") ------------------------------------
typedef enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2
} PROCESS_DPI_AWARENESS;
// Process-wide value, unaware until set; any process handle reads this process's value.
HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
HRESULT GetProcessDpiAwareness(HANDLE hprocess, PROCESS_DPI_AWARENESS* value);
