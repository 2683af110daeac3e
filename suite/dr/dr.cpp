// The report client library: a client object per packet whose send appends
// the packet (header, common data, event data, each length-prefixed) to a
// local spool file. The spool is $XDG_STATE_HOME/pdf2word/reports.bin
// (~/.local/state/... without it) unless the suite setting "ReportSpool"
// names another file. Nothing goes over the network: with a host configured
// the client says so once on stderr and spools all the same.
//
// Packets from concurrent senders (threads or processes) stay whole: each is
// written with one write() on an O_APPEND descriptor under an flock.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/ReportClient.h"
#include "zvbase/ZVCommonApi.h"

#define DR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ZVReportMgr::IReportClient;
using ZVReportMgr::ReportPacketHeader;

std::atomic<bool> g_bHostNoted{false};

void PutU32(std::vector<BYTE>& out, DWORD v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}
void PutU16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v >> 8));
  out.push_back(static_cast<BYTE>(v));
}

std::string ThisDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ThisDir), &info) || !info.dli_fname) return std::string();
  std::string p = info.dli_fname;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// "ReportSpool" from the suite settings, when the common library is already
// loaded in this process (the program loads and prepares it).
std::string SpoolFromSettings() {
  void* h = dlopen((ThisDir() + "ZVCommon.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) h = dlopen("ZVCommon.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return std::string();
  std::string result;
  auto create = reinterpret_cast<PFN_ZVCreateCommonConfig>(dlsym(h, "ZVCreateCommonConfig"));
  auto destroy = reinterpret_cast<PFN_ZVDestroyCommonConfig>(dlsym(h, "ZVDestroyCommonConfig"));
  if (create && destroy) {
    if (zvbase::IZVCommonConfig* config = create()) {
      wchar_t buf[PATH_MAX] = {};
      DWORD type = 0;
      if (config->ReadValue(L"ReportSpool", buf, sizeof buf - sizeof(wchar_t), &type) && buf[0]) {
        for (const wchar_t* p = buf; *p; ++p) {
          char32_t c = static_cast<char32_t>(*p);
          if (c < 0x80) {
            result += static_cast<char>(c);
          } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
          } else if (c < 0x10000) {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
          } else {
            result += static_cast<char>(0xF0 | (c >> 18));
            result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
          }
        }
      }
      destroy(config);
    }
  }
  dlclose(h);
  return result;
}

std::string DefaultSpool() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base;
  if (state && *state == '/') {
    base = state;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) return std::string();
    base = std::string(home) + "/.local/state";
  }
  return base + "/pdf2word/reports.bin";
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool WriteAll(int fd, const BYTE* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class CReportClient final : public IReportClient {
 public:
  explicit CReportClient(const char* pszHost) : m_strHost(pszHost ? pszHost : "") {}

  // IReportClient:
  void SetHeader(const ReportPacketHeader* pHeader) override {
    if (pHeader) {
      m_header = *pHeader;
      m_bHeader = true;
    }
  }
  void SetCommonData(const BYTE* pData, DWORD cbData) override { m_common.assign(pData, pData + (pData ? cbData : 0)); }
  void SetEventData(const BYTE* pData, DWORD cbData) override { m_event.assign(pData, pData + (pData ? cbData : 0)); }
  int Send() override {
    if (!m_bHeader) return 0;
    if (!m_strHost.empty() && !g_bHostNoted.exchange(true))
      fprintf(stderr, "dr: sending to %s is not built in; reports are spooled locally\n", m_strHost.c_str());
    std::string path = SpoolFromSettings();
    if (path.empty()) path = DefaultSpool();
    if (path.empty()) return 0;
    static const char kMagic[] = ZV_REPORT_SPOOL_MAGIC;
    std::vector<BYTE> packet(kMagic, kMagic + 4);
    PutU32(packet, 18);
    PutU32(packet, m_header.dwMagic);
    PutU16(packet, m_header.wVersion);
    PutU16(packet, m_header.wReportNumber);
    PutU32(packet, m_header.dwReserved1);
    PutU32(packet, m_header.dwReserved2);
    PutU16(packet, m_header.wReserved3);
    PutU32(packet, static_cast<DWORD>(m_common.size()));
    packet.insert(packet.end(), m_common.begin(), m_common.end());
    PutU32(packet, static_cast<DWORD>(m_event.size()));
    packet.insert(packet.end(), m_event.begin(), m_event.end());

    MakeParents(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool ok = flock(fd, LOCK_EX) == 0;
    ok = ok && WriteAll(fd, packet.data(), packet.size());
    flock(fd, LOCK_UN);
    close(fd);
    return ok ? 1 : 0;
  }

 private:
  std::string m_strHost;
  ReportPacketHeader m_header{};
  bool m_bHeader = false;
  std::vector<BYTE> m_common;
  std::vector<BYTE> m_event;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DR_EXPORT int Init(int) { return 1; }

DR_EXPORT IReportClient* CreateIReportClient(const char* pszHost, int nPort, int) {
  if (nPort <= 0 || nPort > 65535) return nullptr;
  return new CReportClient(pszHost);
}

DR_EXPORT void ReleaseIReportClient(IReportClient* pClient) { delete static_cast<CReportClient*>(pClient); }

// The machine id of this system (/etc/machine-id), 16 bytes.
DR_EXPORT int GetGuid(BYTE* pGuid) {
  if (!pGuid) return 0;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    FILE* f = fopen(path, "re");
    if (!f) continue;
    char text[64] = {};
    bool read = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!read) continue;
    BYTE guid[16];
    bool ok = true;
    for (int i = 0; i < 16 && ok; ++i) {
      int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      guid[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    if (ok) {
      memcpy(pGuid, guid, sizeof guid);
      return 1;
    }
  }
  return 0;
}

DR_EXPORT int UnInit(int) { return 1; }
