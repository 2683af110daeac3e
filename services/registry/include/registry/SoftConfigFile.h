// A suite settings file: holds one settings object of the common library
// (ZVCreateCommonConfig) and destroys it (ZVDestroyCommonConfig) with itself.
// Without a settings object (library missing) every call returns 0.
// Not thread-safe; create one per use.
#pragma once

#include "win/wintypes.h"

namespace zvbase {
class IZVCommonConfig;
}

namespace ZVRegisterUtils {

class ISoftConfigFile {
 public:
  virtual ~ISoftConfigFile() = default;  // 0
  // 1: the named value into pBuffer (at most cbBuffer bytes), its REG_* type
  // into *pdwType when not null. Nonzero on success.
  virtual BOOL Read(LPCWSTR pszName, LPVOID pBuffer, DWORD cbBuffer, LPDWORD pdwType) = 0;
  // 2: stores a value of the given REG_* type. Nonzero on success.
  virtual BOOL Write(LPCWSTR pszName, LPCVOID pData, DWORD cbData, DWORD dwType) = 0;
  virtual BOOL IsValid() = 0;  // 3: nonzero when a settings object is held
};

class CSoftConfigFile : public ISoftConfigFile {
 public:
  CSoftConfigFile();
  ~CSoftConfigFile() override;
  CSoftConfigFile(const CSoftConfigFile&) = delete;
  CSoftConfigFile& operator=(const CSoftConfigFile&) = delete;

  // ISoftConfigFile:
  BOOL Read(LPCWSTR pszName, LPVOID pBuffer, DWORD cbBuffer, LPDWORD pdwType) override;
  BOOL Write(LPCWSTR pszName, LPCVOID pData, DWORD cbData, DWORD dwType) override;
  BOOL IsValid() override { return m_pConfig != nullptr; }

 private:
  zvbase::IZVCommonConfig* m_pConfig;
};

}  // namespace ZVRegisterUtils
