/*
 * Fits a chooser's start path to its buffer: "/home/u/" becomes "/home/u", and "/" stays "/".
 */
#include "app/DlgStart.h"

#include <cwchar>

void NormalizeDlgStart(LPCWSTR pszStart, WCHAR (&szStart)[kDlgPathChars]) {
  szStart[0] = L'\0';
  if (!pszStart || !*pszStart) return;
  // A copy limit of 259 including the terminator keeps 258 characters.
  constexpr size_t kKeep = kDlgPathChars - 2;
  size_t n = wcsnlen(pszStart, kKeep);
  wmemcpy(szStart, pszStart, n);
  szStart[n] = L'\0';
  if (n > 0 && szStart[n - 1] == L'/') szStart[--n] = L'\0';
  if (n == 0) {
    szStart[0] = L'/';
    szStart[1] = L'\0';
  }
}
