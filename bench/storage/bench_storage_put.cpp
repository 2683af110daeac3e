// bench_storage_put: the pieces of bench/storage/run.sh that need the client.
//   --md5 FILE                 the upload's digest pass alone; prints "seconds S md5 HEX"
//   --put FILE PORT KEY [https]
//                              PutObject to localcloud on 127.0.0.1:PORT (over
//                              https with "https"; SSL_CERT_FILE names the CA);
//                              prints "seconds S rss_growth_kib N" (peak resident growth)
//   --sign-put KEY MD5B64      prints the Host and Authorization values of that PUT
// Without arguments it says where it belongs and exits 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "oxa/auth.h"
#include "oxa/oxa_api.h"

using namespace vapora_oxa;

namespace {

long ProcStatusKib(const char* pszField) {
  std::ifstream is("/proc/self/status");
  std::string strLine;
  const size_t nLen = std::strlen(pszField);
  while (std::getline(is, strLine)) {
    if (strLine.compare(0, nLen, pszField) == 0) {
      return std::stol(strLine.substr(nLen));
    }
  }
  return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string HostOfBucket() { return GetHost(0, "ap-guangzhou", P2W_BUCKET); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "bench_storage_put: driven by bench/storage/run.sh\n";
    return 0;
  }
  const std::string strMode = argv[1];
  if (strMode == "--md5" && argc == 3) {
    std::ifstream is(argv[2], std::ios::binary);
    const auto t = std::chrono::steady_clock::now();
    std::string strDigest, strHex;
    if (!is || !ObjectOp::ComputeStreamMd5(is, &strDigest, &strHex)) {
      return 1;
    }
    std::printf("seconds %.3f md5 %s\n", SecondsSince(t), strHex.c_str());
    return 0;
  }
  if (strMode == "--sign-put" && argc == 4) {
    const std::map<std::string, std::string> headers = {{"Content-MD5", argv[3]},
                                                        {"Host", HostOfBucket()},
                                                        {"x-oxa-storage-class", "STANDARD_IA"},
                                                        {"User-Agent", "oxa-cpp-sdk-v5.5.0"}};
    std::printf("%s\n%s\n", HostOfBucket().c_str(),
                Auth::Sign(P2W_SECRET_ID, P2W_SECRET_KEY, "PUT", std::string("/") + argv[2], headers, {}).c_str());
    return 0;
  }
  if (strMode == "--put" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "https"))) {
    OxaSysConfig::SetLogLevel(0);
    OxaSysConfig::SetDestDomain(std::string("127.0.0.1:") + argv[3]);
    OxaSysConfig::SetRecvTimeoutInms(60000);
    OxaConfig config;
    config.SetSecretId(P2W_SECRET_ID);
    config.SetSecretKey(P2W_SECRET_KEY);
    config.SetRegion("ap-guangzhou");
    OxaAPI api(config);
    PutObjectByFileReq req(P2W_BUCKET, argv[4], argv[2]);
    req.AddHeader("x-oxa-storage-class", "STANDARD_IA");
    req.SetHttps(argc == 6);
    PutObjectByFileResp resp;
    // Resets the peak resident size to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long nRssBefore = ProcStatusKib("VmRSS:");
    const auto t = std::chrono::steady_clock::now();
    const OxaResult result = api.PutObject(req, &resp);
    const double dSeconds = SecondsSince(t);
    const long nPeak = ProcStatusKib("VmHWM:");
    if (!result.IsSucc()) {
      std::fprintf(stderr, "upload failed: %s\n", result.DebugString().c_str());
      return 1;
    }
    std::printf("seconds %.3f rss_growth_kib %ld\n", dSeconds, nPeak - nRssBefore);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_storage_put --md5 FILE | --put FILE PORT KEY [https] | --sign-put KEY MD5B64\n");
  return 2;
}
