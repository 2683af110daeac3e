// A button drawn from its image alone (nothing observable of its own).
#pragma once

#include "zevirure/VButton.h"

namespace zevirure {

class CVImgButton : public CVButton {
 public:
  CVImgButton(LPCWSTR pszText = nullptr, UINT uID = 0) : CVButton(pszText, uID) {}
};

}  // namespace zevirure
