// Helpers of the storage tests: temporary folders, the client's log lines,
// a localcloud child process and a test CA.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/Files.h"

namespace storage_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_strPath; }
  std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

 private:
  std::string m_strPath;
};

using p2wtest::ReadFile;
using p2wtest::WriteFile;
std::string Md5Hex(const std::string& strData);
std::string Md5Base64(const std::string& strData);

// Collects the lines the client hands to its log callback while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  // Lines containing strNeedle.
  std::vector<std::string> Matching(const std::string& strNeedle) const;
};

// localcloud started from the build's bin folder on 127.0.0.1, port 0.
class LocalCloud {
 public:
  // extraArgs are appended to "--data DIR --storage-port 0 --no-convert".
  explicit LocalCloud(const std::vector<std::string>& extraArgs = {});
  ~LocalCloud();
  bool Started() const { return m_nPort != 0; }
  uint16_t Port() const { return m_nPort; }
  const std::string& DataDir() const { return m_dir.Path(); }
  // The stored object's path for the build's bucket.
  std::string ObjectPath(const std::string& strKey) const;
  const std::string& StartError() const { return m_strError; }

 private:
  TempDir m_dir;
  pid_t m_pid = -1;
  uint16_t m_nPort = 0;
  std::string m_strError;
};

// A CA and a server certificate for 127.0.0.1 made with the openssl tool.
struct TestCa {
  std::string strCaCert;
  std::string strServerCert;
  std::string strServerKey;
};
bool MakeTestCa(const std::string& strDir, TestCa* pCa, std::string* pError);

}  // namespace storage_test
