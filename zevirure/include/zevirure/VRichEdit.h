// The edit box: a windowless control whose editing is done by the text
// services of "Riched20.dll", hosted by its CTxtWinHost. Forwards mouse,
// keys, focus and painting to the services, keeps its text in step with them
// (on EN_CHANGE), and offers a skinned context menu (undo, cut, copy, paste,
// delete, select all) except on password boxes.
//
// Without the text services (library or export missing, creation failed) the
// box paints its frame and background only and ignores input. UI thread only.
#pragma once

#include <string>

#include "zevirure/VWndBase.h"

class CVirSkinWnd;

namespace zevirure {

class CImageNode;
class CTxtWinHost;
class CVMenu;

// Context-menu command ids (the text services' own message numbers for the
// clipboard commands, as the system's menus use them).
enum : UINT {
  RICHEDIT_CMD_CUT = 768,
  RICHEDIT_CMD_COPY = 769,
  RICHEDIT_CMD_PASTE = 770,
  RICHEDIT_CMD_CLEAR = 771,
  RICHEDIT_CMD_UNDO = 772,
  RICHEDIT_CMD_SELECTALL = 177,
};

class CVRichEdit : public CVWndBase {
 public:
  CVRichEdit(LPCWSTR pszText = nullptr, UINT nID = 0);
  ~CVRichEdit() override;

  // Colour, font and images from the "scanEdit" record; FALSE when missing.
  BOOL SetConfig();
  void SetReadOnly();
  void SetTextColor(DWORD dwArgb);
  void SetFont(HFONT hFont);
  // Edit style bits (ES_PASSWORD, ES_READONLY, ...); read at OnInit.
  void SetStyle(DWORD dwStyle) { m_dwStyle = dwStyle; }
  DWORD GetStyle() const { return m_dwStyle; }
  virtual void GetText(std::wstring& strOut);       // 34
  virtual void GetText(LPWSTR pszBuf, int nCount);  // 35: NUL-filled, at most nCount - 1 characters
  // Called after each text refresh on EN_CHANGE.
  virtual void OnTextChanged() {}  // 36

  CTxtWinHost* GetHost() const { return m_pHost; }
  CVMenu* GetContextMenu() const { return m_pContextMenu; }
  int GetLineHeight() const { return m_nLineHeight; }
  HFONT GetFont() const { return m_hFont; }
  DWORD GetTextColor() const { return m_dwTextColor; }
  // The window host of the edit's manager (null while detached).
  CVirSkinWnd* SkinWnd() const;
  // The host's text refresh on EN_CHANGE.
  void RefreshText();

  // Screen offset subtracted from the cursor position before the context
  // menu pops up while the switch is on (off unless a caller sets it).
  static void SetMenuOffset(BOOL bOn, POINT ptOffset);

  // CVWndBase:
  void OnInit() override;
  int OnMouseDown() override;
  int OnMouseUp() override;
  int OnMouseDrag() override;
  void OnMouseMove() override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  int OnRButtonUp() override;
  void OnKeyDown(UINT nVirtKey, LPARAM lParam) override;
  void OnKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  void OnSize() override;
  void OnMoved(int dx, int dy) override;
  void OnFocus(bool bFocus) override;
  HCURSOR GetCursor() override;
  LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class CTxtWinHost;
  void Layout();
  LPARAM PointerParam() const;
  void CloseContextMenu();
  void ShowContextMenu();
  void OnCommand(UINT nCommand);
  // The 32-bit surface the text services draw into, remade when the client
  // size changes.
  BOOL EnsureSurface(int cx, int cy);
  void FreeSurface();

  DWORD m_dwTextColor = 0xFF000000;
  HFONT m_hFont;  // the stock SYSTEM_FONT until set
  CImageNode* m_pFrameImage = nullptr;
  CImageNode* m_pFieldImage = nullptr;
  RECT m_rcFieldMargins{0, 0, 0, 0};
  DWORD m_dwStyle = 0;
  CTxtWinHost* m_pHost;
  CVMenu* m_pContextMenu = nullptr;
  int m_nLineHeight = 0;
  BOOL m_bHover = FALSE;
  HDC m_hSurfaceDC = nullptr;
  HBITMAP m_hSurface = nullptr;
  HGDIOBJ m_hSurfaceOld = nullptr;
  DWORD* m_pSurfaceBits = nullptr;
  SIZE m_szSurface{0, 0};
};

}  // namespace zevirure
