// The report client library: a client object per packet whose send appends
// the packet (header, common data, event data, each length-prefixed) to a
// local spool file. The spool is $XDG_STATE_HOME/pdf2word/reports.bin
// (~/.local/state/... without it) unless the suite setting "ReportSpool"
// names another file. Nothing goes over the network: with a host configured
// the client says so once on stderr and spools all the same.
//
// Packets from concurrent senders (threads or processes) stay whole: each is
// written with one write() on an O_APPEND descriptor under an flock. The
// spool is capped ("ReportSpoolMaxBytes", 1 MiB by default): the oldest whole
// packets make room for new ones.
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
#include "suite/AppSpecificId.h"
#include "win/internal/utf.h"
#include "win/registry.h"
#include "zvbase/ZVCommonApi.h"

#define DR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ZVReportMgr::IReportClient;
using ZVReportMgr::ReportPacketHeader;

// The spool never grows past this many bytes: when a packet would pass it,
// the oldest whole packets go until the spool is at most half of it.
constexpr size_t kDefaultSpoolLimit = 1 << 20;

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

// Reads a suite setting when the common library is already loaded in this
// process (the program loads and prepares it). False when it cannot be read.
bool ReadSetting(const wchar_t* name, void* buffer, DWORD cb, DWORD* pType) {
  void* h = dlopen((ThisDir() + "ZVCommon.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) h = dlopen("ZVCommon.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  bool ok = false;
  auto create = reinterpret_cast<PFN_ZVCreateCommonConfig>(dlsym(h, "ZVCreateCommonConfig"));
  auto destroy = reinterpret_cast<PFN_ZVDestroyCommonConfig>(dlsym(h, "ZVDestroyCommonConfig"));
  if (create && destroy) {
    if (zvbase::IZVCommonConfig* config = create()) {
      ok = config->ReadValue(name, buffer, cb, pType) != FALSE;
      destroy(config);
    }
  }
  dlclose(h);
  return ok;
}

// "ReportSpool" from the suite settings.
std::string SpoolFromSettings() {
  wchar_t buf[PATH_MAX] = {};
  DWORD type = 0;
  if (!ReadSetting(L"ReportSpool", buf, sizeof buf - sizeof(wchar_t), &type)) return std::string();
  return P2WUtf8FromWide(buf);
}

// The spool's size limit: "ReportSpoolMaxBytes" (a DWORD) or the default.
size_t SpoolLimit() {
  DWORD value = 0;
  DWORD type = 0;
  if (ReadSetting(L"ReportSpoolMaxBytes", &value, sizeof value, &type) && type == REG_DWORD && value > 0) return value;
  return kDefaultSpoolLimit;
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

bool ReadAll(int fd, std::vector<BYTE>& out) {
  out.clear();
  BYTE buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

// Size of the packet at `off`, or 0 when what is there is not a whole packet.
size_t PacketSize(const std::vector<BYTE>& spool, size_t off) {
  size_t pos = off + 4;  // magic
  for (int part = 0; part < 3; ++part) {
    if (pos + 4 > spool.size()) return 0;
    size_t len = GetU32(&spool[pos]);
    if (len > spool.size() - pos - 4) return 0;
    pos += 4 + len;
  }
  return pos - off;
}

// Opens the spool and locks it; the lock is on the file that is at `path`
// now (a writer that trimmed the spool may have replaced it meanwhile).
int OpenLockedSpool(const std::string& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat opened, current;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && stat(path.c_str(), &current) == 0 &&
        opened.st_ino == current.st_ino && opened.st_dev == current.st_dev)
      return fd;
    close(fd);
  }
  return -1;
}

// Appends a packet under the spool's lock, first dropping the oldest whole
// packets when the spool would pass `limit`. The trimmed spool replaces the
// old one by a rename, so a crash leaves either the old or the new file.
bool AppendToSpool(const std::string& path, const std::vector<BYTE>& packet, size_t limit) {
  int fd = OpenLockedSpool(path);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<size_t>(st.st_size) + packet.size() <= limit) {
    ok = WriteAll(fd, packet.data(), packet.size());
  } else if (ok) {
    std::vector<BYTE> spool;
    int rfd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ok = rfd >= 0 && ReadAll(rfd, spool);
    if (rfd >= 0) close(rfd);
    size_t off = 0;
    while (ok && off < spool.size() && spool.size() - off + packet.size() > limit / 2) {
      size_t n = PacketSize(spool, off);
      off = n ? off + n : spool.size();  // bytes that are no packet go as well
    }
    std::string temp = path + ".trim." + std::to_string(getpid());
    int tfd = ok ? open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    ok = tfd >= 0;
    if (ok) {
      ok = WriteAll(tfd, spool.data() + off, spool.size() - off) && WriteAll(tfd, packet.data(), packet.size()) &&
           fsync(tfd) == 0;
      ok = close(tfd) == 0 && ok;
      ok = ok && rename(temp.c_str(), path.c_str()) == 0;
      if (!ok) unlink(temp.c_str());
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  return ok;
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
    size_t limit = SpoolLimit();
    bool ok = packet.size() <= limit && AppendToSpool(path, packet, limit);
    return ok ? 1 : 0;
  }

 private:
  std::string m_strHost;
  ReportPacketHeader m_header{};
  bool m_bHeader = false;
  std::vector<BYTE> m_common;
  std::vector<BYTE> m_event;
};

}  // namespace

DR_EXPORT int Init(int) { return 1; }

DR_EXPORT IReportClient* CreateIReportClient(const char* pszHost, int nPort, int) {
  if (nPort <= 0 || nPort > 65535) return nullptr;
  return new CReportClient(pszHost);
}

DR_EXPORT void ReleaseIReportClient(IReportClient* pClient) { delete static_cast<CReportClient*>(pClient); }

// This machine's id for statistics, 16 bytes: derived from /etc/machine-id
// by the application's keyed hash, never the machine id itself.
DR_EXPORT int GetGuid(BYTE* pGuid) {
  if (!pGuid) return 0;
  return zvsuite::AppSpecificId(zvsuite::ReadMachineId(), "report-guid", pGuid) ? 1 : 0;
}

DR_EXPORT int UnInit(int) { return 1; }
