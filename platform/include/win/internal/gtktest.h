// Test and benchmark entry points of the gtk backend. Nothing in a product
// path calls them. UI thread only; each returns false when the process's
// backend is not the gtk one or the window has no native window.
#pragma once

#include "win/wintypes.h"

// Runs GLib's main context until the window was drawn from its presented
// pixels at least once more than `drawsBefore`, then waits for the X server
// to finish; *pDraws gets the window's draw count. timeoutMs bounds the wait.
bool P2WGtkWaitDrawnForTesting(HWND hwnd, int drawsBefore, DWORD timeoutMs, int* pDraws);
int P2WGtkDrawCountForTesting(HWND hwnd);
// The reference for presentation cost: the same pixels put straight into the
// window's X window with XPutImage, then XSync.
bool P2WGtkPutImageForTesting(HWND hwnd, const BYTE* pBits, int width, int height, int stride);
