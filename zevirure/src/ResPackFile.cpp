/*
 * Gives name-based access to files packed in one resource image, held either as a read-only
 * private mapping made by Open or as a caller's buffer from OpenFromMemory. ParseDirectory checks
 * the little-endian header and copies each entry's name, offset and size. Find scans these entries
 * ignoring case, and GetFileData returns a pointer into the view that stays usable only until
 * Close or the next Open. CMemFile is a growable memory buffer with a read/write position.
 */
#include "zevirure/ResPackFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "ZvLog.h"
#include "win/kernel.h"

namespace zevirure {
namespace {

bool SameNameNoCase(const std::wstring& a, LPCWSTR b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// p[3] is widened before the 24-bit shift because a byte promoted to int would overflow when its
// top bit is set.
DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

std::unique_ptr<ResPackDirectory> ParseDirectory(const BYTE* view, size_t size) {
  // Needs 24 bytes: the eight-byte signature, then the header size at 8, the directory size at 12
  // and the entry count at 16; entries begin at the header size.
  if (size < 24 || std::memcmp(view, "P2WPACK1", 8) != 0) return nullptr;
  auto dir = std::make_unique<ResPackDirectory>();
  dir->dwHeaderSize = Le32(view + 8);
  dir->dwDirectorySize = Le32(view + 12);
  DWORD count = Le32(view + 16);
  unsigned long long end = static_cast<unsigned long long>(dir->dwHeaderSize) + dir->dwDirectorySize;
  if (dir->dwHeaderSize < 24 || end > size) return nullptr;
  size_t pos = dir->dwHeaderSize;
  for (DWORD i = 0; i < count; ++i) {
    // Each entry is a 4-byte offset, a 4-byte size and a 2-byte name length, followed by UTF-16LE
    // units, so a 3-character name takes 16 bytes; any overrun rejects the whole pack.
    if (pos + 10 > end) return nullptr;
    ResPackEntry e;
    e.offset = Le32(view + pos);
    e.size = Le32(view + pos + 4);
    size_t n = view[pos + 8] | (view[pos + 9] << 8);
    pos += 10;
    if (pos + n * 2 > end) return nullptr;
    e.name.reserve(n);
    for (size_t k = 0; k < n; ++k) e.name += static_cast<wchar_t>(view[pos + 2 * k] | (view[pos + 2 * k + 1] << 8));
    pos += n * 2;
    dir->entries.push_back(std::move(e));
  }
  return dir;
}

}  // namespace

CResPackFile::CResPackFile()
    : m_hFile(-1), m_hMapping(nullptr), m_pView(nullptr), m_dwViewSize(0), m_bOwnsView(false) {}

CResPackFile::~CResPackFile() { Close(); }

BOOL CResPackFile::Open(LPCWSTR pszPath) {
  Close();
  if (!pszPath) return FALSE;
  char path[4 * MAX_PATH + 1];
  if (WideCharToMultiByte(CP_UTF8, 0, pszPath, -1, path, sizeof path, nullptr, nullptr) <= 0) return FALSE;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  struct stat st;
  // Empty files and files larger than 0x7FFFFFFF bytes are refused before mapping.
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF) {
    ::close(fd);
    return FALSE;
  }
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return FALSE;
  }
  m_hFile = fd;
  m_hMapping = map;
  m_pView = static_cast<const BYTE*>(map);
  m_dwViewSize = static_cast<DWORD>(st.st_size);
  m_bOwnsView = true;
  m_pDir = ParseDirectory(m_pView, m_dwViewSize);
  // A bad directory releases the mapping and descriptor through Close, so the object is left
  // closed.
  if (!m_pDir) {
    Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CResPackFile::OpenFromMemory(const BYTE* pView, DWORD dwSize) {
  Close();
  if (!pView) return FALSE;
  // Parsing happens before any member is set, so a rejected buffer leaves the object closed; the
  // buffer is borrowed and must outlive its use.
  auto dir = ParseDirectory(pView, dwSize);
  if (!dir) return FALSE;
  m_pView = pView;
  m_dwViewSize = dwSize;
  m_pDir = std::move(dir);
  return TRUE;
}

void CResPackFile::Close() {
  m_pDir.reset();
  // Only views mapped by Open are unmapped; borrowed buffers stay with their owner.
  if (m_pView && m_bOwnsView) munmap(const_cast<BYTE*>(m_pView), m_dwViewSize);
  m_pView = nullptr;
  m_hMapping = nullptr;
  m_dwViewSize = 0;
  m_bOwnsView = false;
  if (m_hFile >= 0) ::close(m_hFile);
  m_hFile = -1;
}

void CResPackFile::AttachForTesting(const BYTE* pView, DWORD dwViewSize, std::unique_ptr<ResPackDirectory> pDir) {
  Close();
  m_pView = pView;
  m_dwViewSize = dwViewSize;
  m_pDir = std::move(pDir);
}

const ResPackEntry* CResPackFile::Find(LPCWSTR pszName) const {
  if (!m_pDir || !pszName) return nullptr;
  for (const ResPackEntry& e : m_pDir->entries)
    if (SameNameNoCase(e.name, pszName)) return &e;
  return nullptr;
}

const BYTE* CResPackFile::GetFileData(LPCWSTR pszName, DWORD* pdwSize) {
  ZV_LOG(4, L"ResPackFile.cpp", 171, L"zevirure::CResPackFile::GetFileData", L"GetFileData, FileName=%s", pszName);
  if (!m_pView || !m_pDir) return nullptr;
  const ResPackEntry* e = Find(pszName);
  if (!e) return nullptr;
  // Offsets count from the end of the directory: header 24, directory 40 and offset 100 put the
  // data at byte 164 of the view.
  DWORD dataStart = m_pDir->dwHeaderSize + m_pDir->dwDirectorySize;
  // Sums are computed wide so that an entry near 4 GiB cannot wrap around.
  unsigned long long end = static_cast<unsigned long long>(dataStart) + e->offset + e->size;
  if (end > m_dwViewSize) return nullptr;
  if (pdwSize) *pdwSize = e->size;
  return m_pView + dataStart + e->offset;
}

int CResPackFile::IsFileExist(LPCWSTR pszName) {
  ZV_LOG(4, L"ResPackFile.cpp", 194, L"zevirure::CResPackFile::IsFileExist", L"GetFileData, FileName=%s", pszName);
  if (!pszName) return 0;
  return Find(pszName) ? 1 : 0;
}

}  // namespace zevirure

namespace minilib {

CMemFile::~CMemFile() { std::free(m_pData); }

int CMemFile::Write(const void* pBuffer, int nLength) {
  if (nLength <= 0 || !pBuffer) return nLength < 0 ? 0 : nLength;
  long long needed = static_cast<long long>(m_nPosition) + nLength;
  if (needed > 0x7FFFFFFF) return 0;
  if (needed > m_nLength) {
    if (needed > m_nCapacity) {
      long long grow = needed - m_nCapacity;
      // Grows by at least 1024 bytes: from capacity 0 a 10-byte write reserves 1024, and a
      // 3000-byte write at the end of a full 1024-byte buffer grows it to 4024.
      if (grow < 1024) grow = 1024;
      long long cap = m_nCapacity + grow;
      if (cap > 0x7FFFFFFF) cap = needed;
      void* p = std::realloc(m_pData, static_cast<size_t>(cap));
      if (!p) return 0;
      m_pData = static_cast<BYTE*>(p);
      m_nCapacity = static_cast<int>(cap);
    }
    m_nLength = static_cast<int>(needed);
  }
  std::memcpy(m_pData + m_nPosition, pBuffer, static_cast<size_t>(nLength));
  m_nPosition += nLength;
  return nLength;
}

int CMemFile::Read(void* pBuffer, int nLength) {
  int n = m_nLength - m_nPosition;
  // Reads are clamped to the bytes between the position and the length, so they return 0 at the
  // end.
  if (nLength < n) n = nLength;
  if (n <= 0 || !pBuffer) return 0;
  std::memcpy(pBuffer, m_pData + m_nPosition, static_cast<size_t>(n));
  m_nPosition += n;
  return n;
}

}  // namespace minilib
