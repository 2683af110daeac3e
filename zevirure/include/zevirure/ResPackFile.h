// Read access to named resources inside one pack file, mapped read-only.
//
// Pack layout (all integers little-endian; see docs/respack.md):
//   0   magic "P2WPACK1" (8 bytes)
//   8   uint32 header size      (first of the two values whose sum is the data offset)
//   12  uint32 directory size   (second value)
//   16  uint32 entry count
//   20  reserved (uint32, 0)
//   header size bytes from the start: the directory, entry after entry:
//       uint32 offset in the data area, uint32 size, uint16 name length n,
//       n UTF-16LE code units of the name
//   header size + directory size: the data area.
//
// Pointers handed out stay valid until Close or destruction. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win/wintypes.h"

namespace zevirure {

struct ResPackEntry {
  std::wstring name;
  DWORD offset;
  DWORD size;
};

struct ResPackDirectory {
  DWORD dwHeaderSize;
  DWORD dwDirectorySize;
  std::vector<ResPackEntry> entries;
};

class CResPackFile {
 public:
  CResPackFile();
  ~CResPackFile();
  CResPackFile(const CResPackFile&) = delete;
  CResPackFile& operator=(const CResPackFile&) = delete;

  // Maps the pack and reads its directory; FALSE for a missing or malformed file.
  BOOL Open(LPCWSTR pszPath);
  // The same over a pack already in memory; the caller keeps the memory alive
  // until Close. FALSE for a malformed pack.
  BOOL OpenFromMemory(const BYTE* pView, DWORD dwSize);
  void Close();

  // Bytes of the named resource inside the view (case-insensitive name, first
  // match wins), or null when absent or reaching past the end of the view.
  const BYTE* GetFileData(LPCWSTR pszName, DWORD* pdwSize);
  int IsFileExist(LPCWSTR pszName);

  // Installs a view and a directory without a file (the caller keeps the memory
  // alive). Tests only.
  void AttachForTesting(const BYTE* pView, DWORD dwViewSize, std::unique_ptr<ResPackDirectory> pDir);

 private:
  const ResPackEntry* Find(LPCWSTR pszName) const;

  int m_hFile;
  void* m_hMapping;
  const BYTE* m_pView;
  DWORD m_dwViewSize;
  std::unique_ptr<ResPackDirectory> m_pDir;
  bool m_bOwnsView;
};

}  // namespace zevirure

namespace minilib {

class CBaseIO {
 public:
  virtual ~CBaseIO() = default;
  virtual int Read(void* pBuffer, int nLength) = 0;
  virtual int Write(const void* pBuffer, int nLength) = 0;
};

// Growable in-memory stream. Growth steps by max(1024, shortfall).
class CMemFile : public CBaseIO {
 public:
  CMemFile() = default;
  ~CMemFile() override;
  CMemFile(const CMemFile&) = delete;
  CMemFile& operator=(const CMemFile&) = delete;

  // Bytes copied (0 at the end).
  int Read(void* pBuffer, int nLength) override;
  // nLength on success; 0 when the block cannot grow (nothing is written then).
  int Write(const void* pBuffer, int nLength) override;

  BYTE* GetData() const { return m_pData; }
  int GetLength() const { return m_nLength; }
  int GetPosition() const { return m_nPosition; }
  int GetCapacity() const { return m_nCapacity; }
  void Seek(int nPosition) { m_nPosition = nPosition < 0 ? 0 : (nPosition > m_nLength ? m_nLength : nPosition); }

 private:
  BYTE* m_pData = nullptr;
  int m_nLength = 0;
  int m_nPosition = 0;
  int m_nCapacity = 0;
};

}  // namespace minilib
