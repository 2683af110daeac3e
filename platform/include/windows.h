// Umbrella header of the Win32-subset layer: include this, as the system's
// code would include the platform header.
#pragma once
#include "win/wintypes.h"
#include "win/kernel.h"
#include "win/format.h"
#if __has_include("win/registry.h")
#include "win/registry.h"
#endif
#if __has_include("win/user.h")
#include "win/user.h"
#endif
#if __has_include("win/gdi.h")
#include "win/gdi.h"
#endif
#if __has_include("win/gdiplus.h")
#include "win/gdiplus.h"
#endif
#include "win/winui.h"
#include "win/commctrl.h"
#include "win/imm.h"
#include "win/shell.h"
#if __has_include("win/urlmon.h")
#include "win/urlmon.h"
#endif
#if __has_include("win/locale.h")
#include "win/locale.h"
#endif
