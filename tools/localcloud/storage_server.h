// The object-storage endpoint of localcloud: signed PUT and GET of objects,
// stored as files under <data>/<bucket>/<key>, on 127.0.0.1.
//
// A PUT is checked as the real service checks it: the Authorization value is
// recomputed from the request with the build's credentials and its key-time
// window, Content-MD5 against the streamed body, Content-Length against the
// bytes received and the size limit. Bodies go to a temporary file and are
// renamed into place only when complete and correct, so concurrent uploads
// never see or leave half-written objects. Errors answer with an XML "Error"
// body; the server keeps serving after any bad request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

class CStorageServer {
 public:
  explicit CStorageServer(const LocalCloudOptions& options);
  ~CStorageServer();
  CStorageServer(const CStorageServer&) = delete;
  CStorageServer& operator=(const CStorageServer&) = delete;

  // Binds 127.0.0.1 (port 0 picks one) and starts serving.
  bool Start(std::string* pError);
  void Stop();
  uint16_t GetPort() const { return m_nPort; }

  // The bucket a request is for: the first label of a Host of the form
  // <bucket>.<region><domain suffix>, else the build's bucket (a Host that
  // is just an address, as when the client sends the destination domain).
  static std::string BucketFromHost(const std::string& strHost);
  // True for a key that stays inside its bucket folder: not empty, not
  // absolute, no NUL, no "." / ".." / empty segment.
  static bool IsSafeObjectKey(const std::string& strKey);
  // <data>/<bucket>/<key>; the caller checks the key first.
  static std::string ObjectFilePath(const std::string& strDataDir, const std::string& strBucket,
                                    const std::string& strKey);

 private:
  LocalCloudOptions m_options;
  std::unique_ptr<Poco::ThreadPool> m_pPool;
  std::unique_ptr<Poco::Net::HTTPServer> m_pServer;
  uint16_t m_nPort = 0;
};
