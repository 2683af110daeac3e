// A caption button (close, maximise, restore, minimise): one strip cell drawn
// with the text alignment as placement flags, and WM_SYSCOMMAND on click.
#pragma once

#include "zevirure/VImgButton.h"

namespace zevirure {

class CVSysButton : public CVImgButton {
 public:
  CVSysButton(LPCWSTR pszText = nullptr, UINT uID = 0) : CVImgButton(pszText, uID) {}

  // CVWndBase:
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  // CVButtonBase:
  void OnClick() override;

  // FALSE when nFrames exceeds 5; otherwise whether the strip loaded.
  BOOL SetImage(LPCWSTR pszName, int nFrames);
};

}  // namespace zevirure
