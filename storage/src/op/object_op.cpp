#include "oxa/object_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/Crypto/DigestEngine.h>

#include "oxa/oxa_log.h"

namespace vapora_oxa {

namespace {

constexpr const char* kSource = "object_op";
constexpr size_t kChunkSize = 8192;

std::string Base64(const std::string& bytes) {
  std::ostringstream oss;
  Poco::Base64Encoder encoder(oss);
  encoder.rdbuf()->setLineLength(0);
  encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  encoder.close();
  return oss.str();
}

// Opens strLocal for reading when it names a regular file; nullptr otherwise.
// The open does not wait: a plain open of a FIFO blocks until a writer comes,
// so the file is opened non-blocking and its type checked before any read.
// A directory or a device is refused the same way.
std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> OpenRegularFile(const std::string& strLocal) {
  const int fd = open(strLocal.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // The buffer owns the descriptor from here and closes it.
  auto pBuf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  if (!pBuf->is_open()) {
    close(fd);
    return nullptr;
  }
  return pBuf;
}

}  // namespace

bool ObjectOp::ComputeStreamMd5(std::istream& is, std::string* pDigest, std::string* pHex) {
  const std::streampos pos = is.tellg();
  // The OpenSSL-backed engine: the digest pass is the slowest step per
  // byte of an upload, so it decides the upload's speed.
  Poco::Crypto::DigestEngine md5("MD5");
  char buffer[kChunkSize];
  while (is) {
    is.read(buffer, sizeof(buffer));
    if (is.gcount() > 0) {
      md5.update(buffer, static_cast<unsigned>(is.gcount()));
    }
  }
  if (is.bad()) {
    return false;
  }
  is.clear();
  is.seekg(pos);
  const Poco::DigestEngine::Digest& digest = md5.digest();
  pDigest->assign(digest.begin(), digest.end());
  *pHex = Poco::DigestEngine::digestToHex(digest);
  return !is.fail();
}

OxaResult ObjectOp::PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* pResp) {
  OxaResult result;
  try {
    const std::string strHost = GetHost(m_pConfig->GetAppId(), m_pConfig->GetRegion(), req.GetBucketName());
    const std::string& strPath = req.GetPath();
    std::map<std::string, std::string> additionalHeaders;
    std::map<std::string, std::string> additionalParams;

    const std::string& strLocal = req.GetLocalFilePath();
    // Only a regular file counts as an openable local file: a directory has
    // no bytes to send and a FIFO would never end.
    const std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> pFile = OpenRegularFile(strLocal);
    if (!pFile) {
      result.SetErrorInfo("Open local file fail, local file=" + strLocal);
      return result;
    }
    std::istream is(pFile.get());

    bool bCheckEtag = false;
    std::string strMd5;
    if (req.GetHeader("Content-MD5").empty()) {
      std::string strDigest;
      if (!ComputeStreamMd5(is, &strDigest, &strMd5)) {
        result.SetErrorInfo("Read local file fail, local file=" + strLocal);
        return result;
      }
      if (req.ShouldComputeContentMd5()) {
        additionalHeaders["Content-MD5"] = Base64(strDigest);
      }
      bCheckEtag = true;
    }

    result = UploadAction(strHost, strPath, req, additionalHeaders, additionalParams, is, pResp);

    if (result.IsSucc() && bCheckEtag && pResp != nullptr) {
      const std::string& strEtag = pResp->GetEtag();
      if (strEtag.size() == 32 && strEtag != strMd5) {
        result.SetFail();
        result.SetErrorInfo("Response etag is not correct, Please try again.");
        OXA_LOG(
            OXA_LOG_ERR, kSource, "PutObject", __LINE__,
            "Response etag is not correct, Please try again. Expect md5 is %s,but return etag is %s. RequestId=%s\n",
            strMd5.c_str(), strEtag.c_str(), pResp->GetXOxaRequestId().c_str());
      }
    }
  } catch (const std::exception& e) {
    result.SetFail();
    result.SetErrorInfo(std::string("Exception:") + e.what());
  } catch (...) {
    result.SetFail();
    result.SetErrorInfo("Exception:unknown exception");
  }
  return result;
}

}  // namespace vapora_oxa
