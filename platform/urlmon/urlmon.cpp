// URLDownloadToFileW: http/https GET into a temporary file beside the target,
// renamed over the target only when the whole body has arrived.
#include "win/urlmon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <httplib.h>

#include "win/internal/utf.h"

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Splits "scheme://authority/path?query" into the client's base and the
// request target. False when the URL has no authority.
bool SplitUrl(const std::string& url, std::string* base, std::string* target) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  size_t hostStart = schemeEnd + 3;
  size_t pathStart = url.find_first_of("/?#", hostStart);
  if (pathStart == std::string::npos) pathStart = url.size();
  if (pathStart == hostStart) return false;
  std::string authority = url.substr(hostStart, pathStart - hostStart);
  if (authority.find('@') != std::string::npos) return false;  // no credentials in URLs
  *base = url.substr(0, pathStart);
  // Lower-case the scheme for the client.
  for (size_t i = 0; i < schemeEnd; ++i) {
    char& c = (*base)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string rest = url.substr(pathStart);
  size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.resize(hash);
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  *target = rest;
  return true;
}

// The process's file-creation mask, read without changing it: setting it
// for a moment with umask() would race with other threads creating files.
mode_t CurrentUmask() {
  FILE* pFile = fopen("/proc/self/status", "r");
  if (pFile) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, pFile)) found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(pFile);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class CTempFile {
 public:
  explicit CTempFile(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    m_path = dir + "." + name + ".XXXXXX";
    m_fd = mkstemp(m_path.data());
    if (m_fd < 0) m_path.clear();
  }
  ~CTempFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  bool IsOpen() const { return m_fd >= 0; }
  bool Write(const char* data, size_t len) {
    while (len > 0) {
      ssize_t n = write(m_fd, data, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  // Makes the file durable, gives it the permissions of a newly created file
  // (mkstemp uses 0600) and moves it over the target.
  bool Commit(const std::string& target) {
    if (fchmod(m_fd, 0666 & ~CurrentUmask()) != 0) return false;
    if (fsync(m_fd) != 0) return false;
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return false;
    if (rename(m_path.c_str(), target.c_str()) != 0) return false;
    m_path.clear();
    return true;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace

HRESULT URLDownloadToFileW(LPUNKNOWN pCaller, LPCWSTR szURL, LPCWSTR szFileName, DWORD dwReserved,
                           LPBINDSTATUSCALLBACK lpfnCB) {
  (void)pCaller;
  (void)lpfnCB;
  if (!szURL || !szFileName || !*szFileName || dwReserved != 0) return E_INVALIDARG;
  std::string url = P2WUtf8FromWide(szURL);
  std::string target = P2WUtf8FromWide(szFileName);
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    return INET_E_UNKNOWN_PROTOCOL;
  }
  std::string base, path;
  if (!SplitUrl(url, &base, &path)) return INET_E_INVALID_URL;

  CTempFile temp(target);
  if (!temp.IsOpen()) return E_FAIL;

  // Redirects are followed here rather than by the library, so that one
  // from https to http is refused: the document would travel in the clear.
  constexpr int kMaxRedirects = 10;
  for (int hop = 0;; ++hop) {
    httplib::Client client(base);
    if (!client.is_valid()) return INET_E_INVALID_URL;
    // A document may take a while to come; the library's 5 s read default is
    // meant for small API answers.
    client.set_connection_timeout(30, 0);
    client.set_read_timeout(60, 0);

    int status = 0;
    std::string location;
    bool writeFailed = false;
    auto result = client.Get(
        path, httplib::Headers(),
        [&](const httplib::Response& response) {
          status = response.status;
          location = response.get_header_value("Location");
          return status >= 200 && status <= 299;
        },
        [&](const char* data, size_t len) {
          if (!temp.Write(data, len)) {
            writeFailed = true;
            return false;
          }
          return true;
        });
    if (writeFailed) return E_FAIL;
    if (status >= 300 && status <= 399 && !location.empty()) {
      if (hop >= kMaxRedirects) return INET_E_REDIRECT_FAILED;
      std::string next = location;
      if (!StartsWithNoCase(next, "http://") && !StartsWithNoCase(next, "https://")) {
        if (next.compare(0, 2, "//") == 0) {
          next = base.substr(0, base.find("://") + 1) + next;
        } else if (!next.empty() && next[0] == '/') {
          next = base + next;
        } else {
          return INET_E_REDIRECT_FAILED;
        }
      }
      if (StartsWithNoCase(base, "https://") && !StartsWithNoCase(next, "https://")) return INET_E_REDIRECT_FAILED;
      if (!SplitUrl(next, &base, &path)) return INET_E_REDIRECT_FAILED;
      continue;
    }
    if (!result) {
      if (status == 404 || status == 410) return INET_E_RESOURCE_NOT_FOUND;
      if (status != 0) return INET_E_DOWNLOAD_FAILURE;
      switch (result.error()) {
        case httplib::Error::Connection:
        case httplib::Error::SSLConnection:
        case httplib::Error::SSLServerVerification:
          return INET_E_CANNOT_CONNECT;
        case httplib::Error::ConnectionTimeout:
          return INET_E_CONNECTION_TIMEOUT;
        default:
          return INET_E_DOWNLOAD_FAILURE;
      }
    }
    if (result->status < 200 || result->status > 299) {
      return (result->status == 404 || result->status == 410) ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    }
    break;
  }
  if (!temp.Commit(target)) return E_FAIL;
  return S_OK;
}
