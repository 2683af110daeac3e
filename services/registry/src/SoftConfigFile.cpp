/*
 * Wraps one common-config object that is created with the wrapper and destroyed with it. Read and
 * Write pass straight through, returning FALSE when creation gave null or the underlying call
 * fails.
 */
#include "registry/SoftConfigFile.h"

#include "zvbase/ZVCommon.h"

namespace ZVRegisterUtils {

CSoftConfigFile::CSoftConfigFile() : m_pConfig(ZVCreateCommonConfig()) {}

CSoftConfigFile::~CSoftConfigFile() {
  if (m_pConfig) ZVDestroyCommonConfig(m_pConfig);
}

BOOL CSoftConfigFile::Read(LPCWSTR pszName, LPVOID pBuffer, DWORD cbBuffer, LPDWORD pdwType) {
  if (!m_pConfig) return FALSE;
  return m_pConfig->ReadValue(pszName, pBuffer, cbBuffer, pdwType) ? TRUE : FALSE;
}

BOOL CSoftConfigFile::Write(LPCWSTR pszName, LPCVOID pData, DWORD cbData, DWORD dwType) {
  if (!m_pConfig) return FALSE;
  return m_pConfig->WriteValue(pszName, pData, cbData, dwType) ? TRUE : FALSE;
}

}  // namespace ZVRegisterUtils
