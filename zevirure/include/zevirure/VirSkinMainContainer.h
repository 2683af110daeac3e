// The root container of a borderless main window: the skin's window record
// (background, caption, caption buttons, resize borders), hit testing that
// moves and resizes the window, and the maximise/restore switch.
// UI thread only. The caption buttons are ordinary children (owned by the
// container); the window record is a copy with its lengths DPI-scaled.
#pragma once

#include "zevirure/SkinMgr.h"
#include "zevirure/VContainer.h"

class CVirSkinMainWnd;

namespace zevirure {
class CVSysButton;
}

class CVirSkinMainContainer : public zevirure::CVContainer {
 public:
  explicit CVirSkinMainContainer(CVirSkinMainWnd* pOwner);

  // CVWndBase:
  void OnInit() override;
  void OnSize() override;
  void OnDraw(zevirure::CCanvas* pCanvas, const RECT* pClip) override;
  int NcHitTest(const POINT* pt) override;

  // The maximise button shows restore (TRUE) or maximise (FALSE); nothing
  // without a maximise button or when it already has that form.
  void SetMaximizeForm(BOOL bRestore);

  const zevirure::WindowConfig& GetConfig() const { return m_config; }
  zevirure::CVSysButton* GetMaxButton() const { return m_pMaxBtn; }
  zevirure::CVSysButton* GetMinButton() const { return m_pMinBtn; }
  zevirure::CVSysButton* GetCloseButton() const { return m_pCloseBtn; }
  CVirSkinMainWnd* GetOwnerWnd() const { return m_pOwnerWnd; }

 protected:
  void DrawCaption(zevirure::CCanvas* pCanvas);
  DWORD OwnerStyle() const;

  zevirure::WindowConfig m_config;
  HFONT m_hCaptionFont = nullptr;
  zevirure::CVSysButton* m_pMaxBtn = nullptr;
  zevirure::CVSysButton* m_pMinBtn = nullptr;
  zevirure::CVSysButton* m_pCloseBtn = nullptr;
  CVirSkinMainWnd* m_pOwnerWnd;
};
