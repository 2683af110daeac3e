// Clipboard and input-method access for the engine, through the window layer.
#include "TextServices.h"

namespace p2wre {

bool ClipboardHasText() { return false; }
bool ClipboardGetText(std::wstring&) { return false; }
bool ClipboardSetText(const std::wstring&) { return false; }
bool ImeResultString(ITextHost*, std::wstring&) { return false; }

}  // namespace p2wre
