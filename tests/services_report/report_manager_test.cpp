/*
 * Tests the report manager end to end. Each case gets a private registry, state folder and
 * shared-memory switch objects, initialises a CReportManager against the dr.so built beside the
 * tests, sends events, and decodes the resulting spool with reportdump to check each packet field.
 * The switch tests cover where the permission bitmap comes from (settings, debug mode or shared
 * memory) and show that report number 6987 gates every event. Other tests cover rejected
 * libraries, the Init/Uninit use count, concurrent writers, the spool size cap, the global
 * instance set up by InitReporter, executable detection after a folder change, and trace logging.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ReportDecoder.h"
#include "logging/LoggerForTesting.h"
#include "registry/ZVRegistryHandle.h"
#include "report/ReportMgr.h"
#include "zvbase/ZVCommon.h"

using namespace ZVReportMgr;
using ZVRegisterUtils::CZVRegistryHandle;

namespace {

// Per-user settings key written by SetSetting; switches, spool path, spool limit and login data
// live here.
constexpr const wchar_t* kSettingsKey = L"Software\\Korvane\\Lumadex\\Settings";
// Machine-wide suite key written by SetSuite; version, supply id and DebugMode are read from here.
constexpr const wchar_t* kSuiteKey = L"SOFTWARE\\Korvane\\Lumadex";
// The library most tests pass to Init; the rejection test builds its own broken variants instead.
const std::string kDrPath = std::string(P2W_BIN_DIR) + "/dr.so";

// Each test: a private registry, state directory and shared-memory names,
// and its own manager.
class ReportManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/p2w-report-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    std::filesystem::create_directories(m_dir + "/registry");
    // The registry emulation and the state folder both follow these variables, so nothing outside
    // the temporary folder is touched.
    setenv("P2W_REGISTRY_DIR", (m_dir + "/registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (m_dir + "/state").c_str(), 1);
    // The locale is fixed so the system language field in the common data is predictable; the
    // spool test expects 0x0804 from it.
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    P2WRegistryResetForTesting();
    // Shared-memory objects outlive the process, so the process id and test name keep their names
    // apart across runs and tests.
    std::string tag = std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_lockName = "/p2wtest_lock_" + tag;
    m_mapName = "/p2wtest_map_" + tag;
    m_mgr.SetSharedSwitchNamesForTesting(m_lockName, m_mapName);
  }
  void TearDown() override {
    // Unlinking also covers objects the manager or PublishSharedSwitches created; unlinking a name
    // that was never created just fails quietly.
    shm_unlink(m_lockName.c_str());
    shm_unlink(m_mapName.c_str());
    P2WRegistryResetForTesting();
    unsetenv("P2W_REGISTRY_DIR");
    unsetenv("XDG_STATE_HOME");
    unsetenv("LC_ALL");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Default spool location under the XDG_STATE_HOME set in SetUp, used whenever the settings name
  // no ReportSpool.
  std::string SpoolPath() const { return m_dir + "/state/pdf2word/reports.bin"; }

  std::vector<reportdump::Packet> Spooled(const std::string& path) {
    std::vector<reportdump::Packet> packets;
    std::string error;
    // A decode failure is a non-fatal expectation carrying the decoder's message, and the packets
    // decoded so far are still returned.
    EXPECT_TRUE(reportdump::DecodeSpoolFile(path, packets, error)) << error;
    return packets;
  }

  void SetSetting(const wchar_t* name, DWORD type, const void* data, DWORD cb) {
    CZVRegistryHandle key;
    // An ASSERT inside a void helper only leaves the helper, so the calling test keeps running
    // after a failed write.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, data, cb), ERROR_SUCCESS);
  }
  void SetSuite(const wchar_t* name, DWORD type, const void* data, DWORD cb) {
    CZVRegistryHandle key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSuiteKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, data, cb), ERROR_SUCCESS);
  }
  void SetSwitches(DWORD count, const std::vector<BYTE>& bits) {
    SetSetting(L"ZVCfgRPTCNT", REG_DWORD, &count, sizeof count);
    // The bitmap is written only when non-empty, which lets a case store a count with no bitmap
    // beside it.
    if (!bits.empty()) SetSetting(L"ZVCfgRPTSwitches", REG_BINARY, bits.data(), static_cast<DWORD>(bits.size()));
  }

  // The suite's shared switches: a size in the lock object and a bitmap.
  void PublishSharedSwitches(DWORD size, const std::vector<BYTE>& bits) {
    // The lock object holds only the DWORD size at offset 0; the bitmap goes into the separate map
    // object, which is skipped when bits is empty.
    int fd = shm_open(m_lockName.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof size), 0);
    ASSERT_EQ(pwrite(fd, &size, sizeof size, 0), static_cast<ssize_t>(sizeof size));
    close(fd);
    if (bits.empty()) return;
    fd = shm_open(m_mapName.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bits.size())), 0);
    ASSERT_EQ(pwrite(fd, bits.data(), bits.size(), 0), static_cast<ssize_t>(bits.size()));
    close(fd);
  }

  std::string m_dir;
  std::string m_lockName;
  std::string m_mapName;
  CReportManager m_mgr;
};

TEST_F(ReportManagerTest, SwitchBlockFromSettings) {
  struct Case {
    const char* name;
    DWORD count;  // 0: no settings
    std::vector<BYTE> bits;
    size_t expectedSize;
    bool allowed6987;
  } cases[] = {
      {"missing setting: 640 bytes, all on", 0, {}, 640, true},
      {"8000 switches: 1000 bytes", 8000, std::vector<BYTE>(1000, 0xFF), 1000, true},
      {"count without bitmap: default", 8000, {}, 640, true},
      {"report 6987 is bit 1987, byte 248 bit 3: off", 1988,
       [] {
         std::vector<BYTE> b(249, 0xFF);
         // 1987 = 248 * 8 + 3, so the switch is bit 3 (mask 0x08) of byte 248, and 0xF7 clears
         // only that bit.
         b[248] = 0xF7;
         return b;
       }(),
       249, false},
      {"only bit 1987 on", 1988,
       [] {
         std::vector<BYTE> b(249, 0);
         // The reverse of the case above: every switch is off except bit 3 of byte 248.
         b[248] = 0x08;
         return b;
       }(),
       249, true},
      {"6987 past the end: off", 1000, std::vector<BYTE>(125, 0xFF), 125, false},
      {"short bitmap keeps the rest on", 1988, std::vector<BYTE>(10, 0), 249, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is reset before and after wiping its folder, so each case reads only the
    // settings written for it.
    P2WRegistryResetForTesting();
    std::filesystem::remove_all(m_dir + "/registry");
    std::filesystem::create_directories(m_dir + "/registry");
    P2WRegistryResetForTesting();
    // A zero count stands for "no settings", so nothing at all is written for that case.
    if (c.count) SetSwitches(c.count, c.bits);
    CReportManager mgr;
    mgr.SetSharedSwitchNamesForTesting(m_lockName, m_mapName);
    EXPECT_EQ(mgr.Init(kDrPath.c_str()), 1);
    EXPECT_EQ(mgr.GetSwitchesForTesting().size(), c.expectedSize);
    EXPECT_EQ(mgr.IsReportAllowed(6987), c.allowed6987 ? TRUE : FALSE);
    // Every packet goes out under report number 6987, so its switch gates
    // every event, whatever the event's own number.
    int expected = c.allowed6987 ? 1 : 0;
    EXPECT_EQ(mgr.Report({"x", 2001, 0}), expected);
    EXPECT_EQ(mgr.ReportStart("success", 1), expected) << "event 1001";
    EXPECT_EQ(mgr.ReportConvert("verify md5 fail", 0), expected) << "event 2002";
    EXPECT_EQ(mgr.ReportEvent("", 5006, 0), expected) << "an event numbered like a refused report";
    EXPECT_EQ(mgr.ReportEvent("", 6987, 0), expected) << "an event numbered 6987";
    mgr.Uninit();
  }
  // Debug mode ignores the settings.
  SetSwitches(1000, std::vector<BYTE>(125, 0));
  // DebugMode in the suite key wins over the all-zero 125-byte settings written just before: the
  // block is still the 640-byte all-on default.
  DWORD one = 1;
  SetSuite(L"DebugMode", REG_DWORD, &one, sizeof one);
  CReportManager mgr;
  ASSERT_EQ(mgr.Init(kDrPath.c_str()), 1);
  EXPECT_EQ(mgr.GetSwitchesForTesting(), std::vector<BYTE>(640, 0xFF));
  mgr.Uninit();
}

TEST_F(ReportManagerTest, SwitchTestRanges) {
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  struct Case {
    int number;
    bool allowed;
  } cases[] = {{4999, false}, {5000, true},  {5005, true}, {5006, false}, {5450, false},
               {5451, true},  {6207, false}, {6987, true}, {10119, true}, {10120, false}};
  // 640 bytes hold 5120 bits, which matches the allowed span 5000 to 10119 with report 6987 at bit
  // 1987. Inside that span, 5006, 5450 and 6207 are blocked although every bit is set, because
  // they are on the refused list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(m_mgr.IsReportAllowed(c.number), c.allowed ? TRUE : FALSE);
  }
  m_mgr.Uninit();
}

TEST_F(ReportManagerTest, SharedSwitchesDecide) {
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  std::vector<BYTE> bits(300, 0xFF);
  // Clears bit 1987 (byte 248, mask 0x08) in an otherwise all-on 300-byte map.
  bits[248] &= static_cast<BYTE>(~0x08);
  struct Case {
    const char* name;
    DWORD size;
    std::vector<BYTE> bits;
    int expected;
  } cases[] = {
      {"no shared objects: allowed", 0, {}, 1},
      {"size 0: allowed", 0, {0}, 1},
      {"switch off in shared memory blocks", 300, bits, 0},
      {"switch on", 300, std::vector<BYTE>(300, 0xFF), 1},
      {"size but no bitmap: allowed", 300, {}, 1},
      {"bitmap smaller than the size: allowed", 300, std::vector<BYTE>(10, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both objects are unlinked first, so each case starts with only what it publishes itself.
    shm_unlink(m_lockName.c_str());
    shm_unlink(m_mapName.c_str());
    // The first case publishes nothing; the "size 0" case publishes a zero size plus a one-byte
    // map.
    if (c.size || !c.bits.empty()) PublishSharedSwitches(c.size, c.bits);
    // The cases show that shared switches can block only when a nonzero size and a map at least
    // that long are both present; any other shape leaves the event allowed.
    EXPECT_EQ(m_mgr.ReportEvent("", 2001, 0), c.expected);
  }
  m_mgr.Uninit();
}

TEST_F(ReportManagerTest, MissingOrRejectedLibraryChangesNothing) {
  std::string text = m_dir + "/text/dr.so";
  std::filesystem::create_directories(m_dir + "/text");
  std::ofstream(text) << "not a library";
  std::string noExports = m_dir + "/noexports/dr.so";
  std::filesystem::create_directories(m_dir + "/noexports");
  // A copy of the common library is a real shared object but lacks the entry points dr.so must
  // export.
  std::filesystem::copy_file(std::string(P2W_BIN_DIR) + "/ZVCommon.so", noExports);
  chmod(noExports.c_str(), 0755);
  std::string dir = m_dir + "/dir/dr.so";
  // A directory carrying the library's name, so the path exists but cannot be loaded.
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", m_dir + "/none/dr.so"},
      {"not an executable", text},
      {"without the exports", noExports},
      {"a directory", dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReportManager mgr;
    // A failed Init leaves the manager uninitialised, every report call returns 0, and no spool
    // file is created.
    EXPECT_EQ(mgr.Init(c.path.c_str()), 0);
    EXPECT_FALSE(mgr.IsInitialized());
    EXPECT_EQ(mgr.ReportStart("success", 1), 0);
    EXPECT_EQ(mgr.ReportConvert("verify md5 fail", 0), 0);
    EXPECT_EQ(mgr.ReportEvent("", 2004, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(SpoolPath())) << "nothing spooled";
  }
  // The whole suite missing: no common library either.
  zvbase::ResetZVCommonForTesting(L"/nonexistent/ZVCommon.so");
  CReportManager mgr;
  EXPECT_EQ(mgr.Init(kDrPath.c_str()), 0) << "the safe check is not available";
  EXPECT_EQ(mgr.ReportStart("success", 1), 0);
  zvbase::ResetZVCommonForTesting(nullptr);
  EXPECT_FALSE(std::filesystem::exists(SpoolPath()));
}

TEST_F(ReportManagerTest, SpooledPacketsEqualWhatWasReported) {
  // Suite data the common block is made of.
  const wchar_t version[] = L"16.2.3.4";
  // sizeof includes the wide terminator, so the stored REG_SZ data is terminated.
  SetSuite(L"Version", REG_SZ, version, sizeof version);
  DWORD supply = 77;
  SetSuite(L"SupplyID", REG_DWORD, &supply, sizeof supply);
  std::vector<BYTE> login(1112, 0);
  const char account[] = "1234567890123";
  // The digits go in as UTF-16LE characters starting at offset 600, one every two bytes, and come
  // back as the number 1234567890123 in the account field.
  for (size_t i = 0; account[i]; ++i) login[600 + 2 * i] = static_cast<BYTE>(account[i]);
  SetSetting(L"ZYLoginInfo", REG_BINARY, login.data(), static_cast<DWORD>(login.size()));
  {
    CZVRegistryHandle ie;
    // The registry's browser version string is what the browserVersion field is parsed from.
    ASSERT_EQ(ie.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer"), ERROR_SUCCESS);
    ASSERT_EQ(ie.SetStringValue(L"Version", L"11.0.19041.1"), ERROR_SUCCESS);
  }
  // The spool named in the settings wins over the state directory.
  std::string spool = m_dir + "/custom/spool.bin";
  std::wstring wspool(spool.begin(), spool.end());
  // The byte count includes the terminating wide character.
  SetSetting(L"ReportSpool", REG_SZ, wspool.c_str(), static_cast<DWORD>((wspool.size() + 1) * sizeof(wchar_t)));

  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  struct Sent {
    std::string text;
    int event;
    int result;
  } sent[] = {{"success", 1001, 1},
              {"", 2001, 0},
              {"verify md5 fail", 2002, 0},
              {"upload pdf error: err_code：-1  err_info：timeout", 2002, 0},
              {"", 2004, 1},
              {"", 2006, 37}};
  for (const Sent& s : sent) {
    if (s.event == 1001)
      EXPECT_EQ(m_mgr.ReportStart(s.text.c_str(), s.result), 1);
    else if (s.event == 2002)
      EXPECT_EQ(m_mgr.ReportConvert(s.text.c_str(), s.result), 1);
    else
      EXPECT_EQ(m_mgr.ReportEvent(s.text.c_str(), s.event, s.result), 1);
  }
  // Because the settings named a spool, the default state-folder spool must not exist.
  EXPECT_FALSE(std::filesystem::exists(SpoolPath()));
  std::vector<reportdump::Packet> packets = Spooled(spool);
  ASSERT_EQ(packets.size(), std::size(sent));
  char netId[33] = {};
  // The network id is 32 hex characters plus a terminator, hence the 33-byte buffer.
  ASSERT_TRUE(ZVGetImMacID3A(netId, sizeof netId));
  std::string rawMachineId;
  // The raw machine id is read only to check that neither id sent in the packets reveals it.
  std::getline(std::ifstream("/etc/machine-id"), rawMachineId);
  ASSERT_FALSE(rawMachineId.empty()) << "the test needs /etc/machine-id";
  EXPECT_EQ(rawMachineId.find(netId), std::string::npos) << "the network id is not the raw id either";
  // The build field carries the running kernel's release X.Y as X * 100 + Y.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  const char* dot = strchr(u.release, '.');
  ASSERT_NE(dot, nullptr) << u.release;
  // For example, a release of "6.5.0-generic" gives 6 * 100 + 5 = 605.
  int kernelBuild = atoi(u.release) * 100 + atoi(dot + 1);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const reportdump::Packet& p = packets[i];
    EXPECT_EQ(p.event.text, sent[i].text);
    EXPECT_EQ(p.event.event, sent[i].event);
    EXPECT_EQ(p.event.result, sent[i].result);
    // Each event record ends with the fixed value 2001, whatever the event number.
    EXPECT_EQ(p.event.trailer, 2001u);
    EXPECT_EQ(p.header.magic, 55388u);
    EXPECT_EQ(p.header.version, 1);
    EXPECT_EQ(p.header.reportNumber, 6987);
    // The OR is zero only when all three reserved fields are zero.
    EXPECT_EQ(p.header.reserved1 | p.header.reserved2 | p.header.reserved3, 0u);
    const reportdump::CommonData& c = p.common;
    EXPECT_EQ(c.machineId.size(), 32u);
    EXPECT_EQ(c.machineId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(c.machineId, rawMachineId) << "the machine id is never sent raw";
    EXPECT_NE(c.machineId, netId) << "ids of different purposes differ";
    EXPECT_EQ(c.clientVersion, 16ULL << 48 | 2ULL << 32 | 3ULL << 16 | 4);
    EXPECT_EQ(c.supplyId, 77u);
    EXPECT_EQ(c.account, 1234567890123ULL);
    EXPECT_EQ(c.osMajor, 10);
    EXPECT_EQ(c.osMinor, 0);
    EXPECT_EQ(c.osBuild, kernelBuild) << u.release;
    EXPECT_EQ(c.servicePackMajor, 0);
    EXPECT_EQ(c.processorArch, 9) << "x86-64";
    EXPECT_EQ(c.systemLanguage, 0x0804);
    EXPECT_EQ(c.browserVersion, 11ULL << 48 | 19041ULL << 16 | 1);
    EXPECT_GT(c.processMemory, 0u);
    EXPECT_EQ(c.productNumber, 0u);
    EXPECT_EQ(c.networkId, netId);
  }
  // FormatPacket renders a packet as text; the first packet must show its event, result and quoted
  // text.
  EXPECT_NE(reportdump::FormatPacket(packets[0]).find("event 1001 result 1 text \"success\""), std::string::npos);
  m_mgr.Uninit();
}

TEST_F(ReportManagerTest, DefaultsWithoutSuiteData) {
  // Without suite data every field below falls back to zero, except the client version, which
  // takes a built-in default.
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  ASSERT_EQ(m_mgr.ReportStart("success", 1), 1);
  std::vector<reportdump::Packet> packets = Spooled(SpoolPath());
  ASSERT_EQ(packets.size(), 1u);
  const reportdump::CommonData& c = packets[0].common;
  EXPECT_EQ(c.clientVersion, 4222130282496201ULL) << "15.1.20399.201 when the suite has no version";
  EXPECT_EQ(c.supplyId, 0u);
  EXPECT_EQ(c.account, 0u);
  EXPECT_EQ(c.browserVersion, 0u);
  m_mgr.Uninit();
}

TEST_F(ReportManagerTest, ConcurrentReportsProduceWholePackets) {
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  constexpr int kPerThread = 40;
  // Each worker sends 40 events with results 0 to 39, so the order within one thread can be
  // checked after decoding.
  auto worker = [this](const std::string& text, int event) {
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(m_mgr.ReportEvent(text.c_str(), event, i), 1);
  };
  // A 3000-byte text makes one thread's packets much longer than the other's, so a packet split by
  // the other thread's write would fail to decode or mismatch.
  std::string longText(3000, 'w');
  std::thread a(worker, "ui thread", 2003);
  std::thread b(worker, longText, 2002);
  a.join();
  b.join();
  std::vector<reportdump::Packet> packets = Spooled(SpoolPath());
  ASSERT_EQ(packets.size(), 2u * kPerThread);
  // Packets from the two threads may interleave in any way, but each thread's results must rise
  // from 0 without gaps.
  int nextA = 0, nextB = 0;
  for (const reportdump::Packet& p : packets) {
    if (p.event.event == 2003) {
      EXPECT_EQ(p.event.text, "ui thread");
      EXPECT_EQ(p.event.result, nextA++) << "in order per thread";
    } else {
      EXPECT_EQ(p.event.event, 2002);
      EXPECT_EQ(p.event.text, longText);
      EXPECT_EQ(p.event.result, nextB++);
    }
  }
  m_mgr.Uninit();
}

// The spool stays under its limit: the oldest whole packets make room for new
// ones, and what remains decodes as whole packets ending with the newest.
TEST_F(ReportManagerTest, SpoolIsCappedKeepingWholeNewestPackets) {
  // The cap comes from the settings; the default cap is not exercised here.
  const DWORD limit = 4096;
  SetSetting(L"ReportSpoolMaxBytes", REG_DWORD, &limit, sizeof limit);
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  constexpr int kSent = 200;
  for (int i = 0; i < kSent; ++i) ASSERT_EQ(m_mgr.ReportEvent("capped", 2003, i), 1) << i;
  EXPECT_LE(std::filesystem::file_size(SpoolPath()), limit);
  std::vector<reportdump::Packet> packets = Spooled(SpoolPath());
  ASSERT_FALSE(packets.empty());
  EXPECT_LT(packets.size(), static_cast<size_t>(kSent));
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    // The survivors are the newest run without gaps; for example, if 30 packets remain they carry
    // results 170 to 199.
    EXPECT_EQ(packets[i].event.result, kSent - static_cast<int>(packets.size()) + static_cast<int>(i));
  }
  // Any name starting with "reports.bin." in the spool folder would be a leftover from rewriting
  // the capped spool.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(SpoolPath()).parent_path()))
    EXPECT_EQ(e.path().filename().string().find("reports.bin."), std::string::npos) << "no temporary file is left";
  m_mgr.Uninit();
}

TEST_F(ReportManagerTest, UseCountAndShutdown) {
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  // A second Init is accepted even with a null path, because it only raises the use count.
  ASSERT_EQ(m_mgr.Init(nullptr), 1) << "already initialised";
  EXPECT_EQ(m_mgr.GetUseCountForTesting(), 2);
  // The first Uninit only lowers the count to 1, so the manager keeps working and still spools.
  m_mgr.Uninit();
  EXPECT_TRUE(m_mgr.IsInitialized());
  EXPECT_EQ(m_mgr.ReportEvent("", 2005, 1), 1);
  m_mgr.Uninit();
  EXPECT_FALSE(m_mgr.IsInitialized());
  EXPECT_TRUE(m_mgr.GetSwitchesForTesting().empty());
  EXPECT_EQ(m_mgr.ReportEvent("", 2005, 1), 0) << "after the last shutdown";
  // Started again, it works again.
  ASSERT_EQ(m_mgr.Init(kDrPath.c_str()), 1);
  EXPECT_EQ(m_mgr.ReportEvent("", 2005, 1), 1);
  // Once closed, both reporting and a fresh Init are refused.
  m_mgr.SetClosedForTesting();
  EXPECT_EQ(m_mgr.ReportEvent("", 2005, 1), 0) << "closed";
  EXPECT_EQ(m_mgr.Init(kDrPath.c_str()), 0);
  // Two packets: the one sent between the two Uninit calls and the one sent after restarting.
  EXPECT_EQ(Spooled(SpoolPath()).size(), 2u);
}

TEST_F(ReportManagerTest, StartUpFindsTheLibraryBesideTheProgram) {
  // InitReporter locates dr.so beside the running program and sets up the global instance. The
  // test then only redirects its shared-switch names before reporting.
  ASSERT_EQ(SoftMgrMisc::InitReporter(), 1);
  CReportManager* mgr = CReportManager::GetInstance();
  mgr->SetSharedSwitchNamesForTesting(m_lockName, m_mapName);
  EXPECT_EQ(mgr->ReportStart("success", 1), 1);
  EXPECT_EQ(mgr->Uninit(), 1);
  std::vector<reportdump::Packet> packets = Spooled(SpoolPath());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].event.event, 1001);
}

// Shutdown calls the library's "UnInit" only when the manager is part of the
// executable. The programs enter their own folder at start-up, so a program
// started by a relative path must still be recognised after that.
TEST(ReportShutdown, ExecutableRecognisedAfterChangingFolder) {
  // The variable marks the re-executed child, which changes to "/" before checking that it still
  // recognises itself as the executable.
  if (getenv("P2W_REPORT_SHUTDOWN_CHILD")) {
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(CReportManager::IsInExecutableForTesting());
    return;
  }
  EXPECT_TRUE(CReportManager::IsInExecutableForTesting());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child enters the binary folder and restarts this same test by a relative path, so the
    // program's own path is relative.
    if (chdir(P2W_BIN_DIR) == 0 && setenv("P2W_REPORT_SHUTDOWN_CHILD", "1", 1) == 0)
      execl("./test_services_report", "./test_services_report",
            "--gtest_filter=ReportShutdown.ExecutableRecognisedAfterChangingFolder", static_cast<char*>(nullptr));
    // Reached only when chdir, setenv or exec fails; the exit status 127 then fails the parent's
    // check.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child started as ./test_services_report failed";
}

TEST_F(ReportManagerTest, TraceLines) {
  // Trace-level logging into a folder of this test.
  std::filesystem::path sinkDir = m_dir + "/sink";
  std::filesystem::create_directories(sinkDir);
  // The logging library is copied so that the ini file placed beside it is the one that configures
  // it.
  std::filesystem::copy_file(std::filesystem::path(P2W_BIN_DIR) / "ZVLogEx.so", sinkDir / "ZVLogEx.so");
  std::string logDir = m_dir + "/log";
  std::ofstream(sinkDir / "ZVLogEx.ini") << "LogLevel=TRACE\nSavePath=" << logDir << "\n";
  std::string sink = sinkDir.string();
  ResetLoggerForTesting(std::wstring(sink.begin(), sink.end()).c_str());

  std::vector<BYTE> login(1112, 0);
  // Three '7' digits at the login offset make the logged account "777".
  for (size_t i = 0; i < 3; ++i) login[600 + 2 * i] = static_cast<BYTE>('7');
  SetSetting(L"ZYLoginInfo", REG_BINARY, login.data(), static_cast<DWORD>(login.size()));
  ASSERT_EQ(SoftMgrMisc::InitReporter(), 1);
  CReportManager* mgr = CReportManager::GetInstance();
  mgr->SetSharedSwitchNamesForTesting(m_lockName, m_mapName);
  EXPECT_EQ(mgr->ReportStart("success", 1), 1);
  EXPECT_EQ(mgr->Uninit(), 1);
  // A null path restores the default logger, so later tests do not write into this folder.
  ResetLoggerForTesting(nullptr);

  // The log file is named after the running executable and sits in the SavePath folder from the
  // ini.
  std::ifstream log(logDir + "/" + std::filesystem::read_symlink("/proc/self/exe").filename().string() + ".log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  for (const char* expected :
       {"SoftMgrMisc.cpp", "InitReporter strDRPath=" P2W_BIN_DIR "/dr.so", "ZVReportMgr.cpp(136)",
        "ZVReportMgr::CReportManager::InitCommonData", "InitCommonData, LogonedZY=777",
        ",ProductID=0, ClientVersion=4222130282496201", "ZVReportMgr.cpp(229)",
        "ZVReportMgr::CReportManager::FillSysInfo", "Windows version: 10.0."}) {
    // The expected lines pin the source file and function tags, the InitReporter path, the
    // account, the default product and client version, and the reported OS version.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
