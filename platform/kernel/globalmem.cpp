// MulDiv and the global memory blocks behind HGLOBAL.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "win/kernel.h"

// Provides MulDiv and the HGLOBAL memory blocks. MulDiv multiplies in 64 bits and rounds the
// quotient half away from zero, returning -1 for a zero divisor or a result outside int.
// GlobalAlloc records each allocation in a mutex-guarded map keyed by its data pointer, and that
// pointer is also the handle it returns. GlobalLock and GlobalUnlock only adjust a lock count on
// the entry. GlobalSize reports the requested size, and GlobalFree erases the entry before freeing
// the storage outside the lock.
int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  long long num = static_cast<long long>(nNumber) * nNumerator;
  long long den = nDenominator;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // Examples: MulDiv(7, 1, 2) gives (7 + 1) / 2 = 4, and MulDiv(-7, 1, 2) gives (-7 - 1) / 2 = -4.
  long long q = (num >= 0 ? num + den / 2 : num - den / 2) / den;
  if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(q);
}

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  int locks = 0;
};

std::mutex g_lock;
std::unordered_map<HGLOBAL, Block>& Blocks() {
  static auto* blocks = new std::unordered_map<HGLOBAL, Block>;
  return *blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // Never zero bytes of storage, so every block has a distinct address.
  void* p = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Blocks()[p] = Block{p, dwBytes, 0};
  return p;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Blocks().find(hMem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Blocks().find(hMem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  SetLastError(ERROR_SUCCESS);
  // Returns TRUE while locks remain and FALSE once the count reaches zero. The last error is
  // cleared so callers can tell that FALSE from a bad handle.
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Blocks().find(hMem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  void* data = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Blocks().find(hMem);
    if (it == Blocks().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    data = it->second.data;
    Blocks().erase(it);
  }
  std::free(data);
  return nullptr;
}
