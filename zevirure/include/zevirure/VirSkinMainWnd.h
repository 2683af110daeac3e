// A borderless skinned main window: no non-client area or painting, the
// active state for the caption, the maximised size from the work area, and
// the window's shape from its background picture's alpha.
// UI thread only. Abstract: a derived class supplies the root container
// (normally a CVirSkinMainContainer).
#pragma once

#include "zevirure/VirSkinWnd.h"

class CVirSkinMainWnd : public CVirSkinWnd {
 public:
  explicit CVirSkinMainWnd(BOOL bLayeredWindow = FALSE) : CVirSkinWnd(bLayeredWindow) {}

  // BaseWND:
  const miniwnd::MessageMap* GetMessageMap() const override;
  // CVirSkinWnd:
  zevirure::CVContainer* CreateRootContainer() override = 0;

  BOOL IsActive() const { return m_bActive; }
  DWORD GetCachedStyle() const { return m_dwStyle; }

  // The region of a normal window: the pixels of the background picture
  // (recoloured with the colour scheme, if any) drawn at the window's size
  // whose alpha is above the threshold. A layered window: its rectangle.
  HRGN BuildWindowRegion();

  static const miniwnd::MessageMap* GetThisMessageMap();

 protected:
  LRESULT OnNcPaint(WPARAM wParam, LPARAM lParam);
  LRESULT OnNcActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnMainCreate(WPARAM wParam, LPARAM lParam);
  LRESULT OnWindowPosChanging(WPARAM wParam, LPARAM lParam);
  LRESULT OnMainSize(WPARAM wParam, LPARAM lParam);

  BOOL m_bActive = FALSE;
  DWORD m_dwStyle = 0;
};
