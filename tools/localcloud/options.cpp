/*
 * Turns argv into LocalCloudOptions in one left-to-right pass: flags set booleans, value options
 * take the next argument, and numeric ones go through ParseInt with a range of their own. A later
 * occurrence of an option replaces an earlier one. Parsing stops at the first error, with the
 * message in *pError. After the loop, three checks look across all options: the storage fault
 * name, the pairing of the storage TLS files and the presence of --data.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts only a base-10 integer that fills the whole string and lies in [nMin, nMax]. strtoll
// skips leading spaces and takes a sign, so " 8" and "+8" pass, while "8x" and "" fail. Overflow
// sets errno to ERANGE and is refused. *pValue is left untouched on failure.
bool ParseInt(const char* psz, long long nMin, long long nMax, long long* pValue) {
  if (psz == nullptr || *psz == '\0') {
    return false;
  }
  errno = 0;
  char* pEnd = nullptr;
  const long long n = std::strtoll(psz, &pEnd, 10);
  if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax) {
    return false;
  }
  *pValue = n;
  return true;
}

}  // namespace

// The defaults named here are the initial values in LocalCloudOptions (storage port 18080, convert
// port 18443, keep 3600). The text is printed for --help and after every parse error.
const char* LocalCloudUsage() {
  return "usage: localcloud --data DIR [--storage-port 18080] [--fault MODE] [--slow-ms MS]\n"
         "                  [--max-object BYTES] [--storage-tls-cert PEM --storage-tls-key PEM]\n"
         "                  [--convert-port 18443] [--cert PEM --key PEM] [--convert-fault MODE]\n"
         "                  [--convert-timeout SEC] [--soffice PATH] [--workers N] [--keep SEC]\n"
         "                  [--access-log FILE] [--no-convert]\n"
         "                  [--engine reflow|libreoffice] [--reflow-tool PATH]\n"
         "       localcloud --init-ca DIR\n"
         "storage fault modes: slow, drop, 502, wrong-etag, lower-etag, short-etag\n"
         "--workers N: conversions at once, each LibreOffice with its own profile (default: the cores)\n"
         "--keep SEC: stored objects and converted documents are removed SEC seconds after their\n"
         "            task ended (default 3600); older ones at start-up\n"
         "Prints \"storage-port N\" (and \"convert-port N\") once listening on 127.0.0.1.\n";
}

// Only the form of each value is checked here. Whether files or folders exist is found out later,
// when the endpoints start.
bool ParseLocalCloudOptions(int argc, char** argv, LocalCloudOptions* pOptions, std::string* pError) {
  LocalCloudOptions& o = *pOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string strArg = argv[i];
    // NeedValue consumes the following argument by advancing i, so that argument is never read as
    // an option itself. It takes any text, so "--data --help" sets dataDir to "--help".
    auto NeedValue = [&](const char** ppValue) {
      if (i + 1 >= argc) {
        *pError = "missing value after " + strArg;
        return false;
      }
      *ppValue = argv[++i];
      return true;
    };
    const char* pszValue = nullptr;
    long long n = 0;
    if (strArg == "--help" || strArg == "-h") {
      o.showHelp = true;
    } else if (strArg == "--no-convert") {
      o.storageOnly = true;
    } else if (strArg == "--data" || strArg == "--fault" || strArg == "--storage-tls-cert" ||
               strArg == "--storage-tls-key" || strArg == "--init-ca" || strArg == "--cert" || strArg == "--key" ||
               strArg == "--convert-fault" || strArg == "--soffice" || strArg == "--access-log") {
      if (!NeedValue(&pszValue)) {
        return false;
      }
      // The chain ends in sofficePath because --soffice is the only name of the list above that is
      // left at that point.
      std::string* pTarget = strArg == "--data"               ? &o.dataDir
                             : strArg == "--fault"            ? &o.storageFault
                             : strArg == "--storage-tls-cert" ? &o.storageTlsCert
                             : strArg == "--storage-tls-key"  ? &o.storageTlsKey
                             : strArg == "--init-ca"          ? &o.caDir
                             : strArg == "--cert"             ? &o.certFile
                             : strArg == "--key"              ? &o.keyFile
                             : strArg == "--convert-fault"    ? &o.convertFault
                             : strArg == "--access-log"       ? &o.accessLog
                                                              : &o.sofficePath;
      *pTarget = pszValue;
    } else if (strArg == "--storage-port" || strArg == "--convert-port") {
      // Port 0 passes the range and later makes the endpoint pick a free port.
      if (!NeedValue(&pszValue) || !ParseInt(pszValue, 0, 65535, &n)) {
        *pError = "bad port after " + strArg;
        return false;
      }
      (strArg == "--storage-port" ? o.storagePort : o.convertPort) = static_cast<int>(n);
    } else if (strArg == "--slow-ms" || strArg == "--convert-timeout") {
      // Both options share one bound, although --slow-ms is in milliseconds and --convert-timeout
      // is in seconds.
      if (!NeedValue(&pszValue) || !ParseInt(pszValue, 0, 86400000, &n)) {
        *pError = "bad number after " + strArg;
        return false;
      }
      (strArg == "--slow-ms" ? o.slowMs : o.convertTimeoutSec) = static_cast<int>(n);
    } else if (strArg == "--workers") {
      if (!NeedValue(&pszValue) || !ParseInt(pszValue, 1, 256, &n)) {
        *pError = "bad number of workers after " + strArg;
        return false;
      }
      o.workers = static_cast<int>(n);
    } else if (strArg == "--keep") {
      // The bound, 10 * 365 * 86400 = 315360000, still fits the int keepSeconds.
      if (!NeedValue(&pszValue) || !ParseInt(pszValue, 0, 10LL * 365 * 86400, &n)) {
        *pError = "bad number of seconds after " + strArg;
        return false;
      }
      o.keepSeconds = static_cast<int>(n);
    } else if (strArg == "--max-object") {
      if (!NeedValue(&pszValue) || !ParseInt(pszValue, 0, (1LL << 62), &n)) {
        *pError = "bad size after " + strArg;
        return false;
      }
      // The range stops at 2^62, so the value is never negative and converts to uint64_t
      // unchanged.
      o.maxObject = static_cast<uint64_t>(n);
    } else if (strArg == "--engine" || strArg == "--reflow-tool") {
      if (!NeedValue(&pszValue)) {
        return false;
      }
      (strArg == "--engine" ? o.engine : o.reflowTool) = pszValue;
      // This check runs after either option. For --reflow-tool it tests the default engine or one
      // set by an earlier --engine.
      if (o.engine != "reflow" && o.engine != "libreoffice") {
        *pError = "unknown engine " + o.engine + " (reflow or libreoffice)";
        return false;
      }
    } else {
      *pError = "unknown option " + strArg;
      return false;
    }
  }
  // The empty name stands for no storage fault, which is the default.
  static const char* const kStorageFaults[] = {"", "slow", "drop", "502", "wrong-etag", "lower-etag", "short-etag"};
  bool bKnownFault = false;
  for (const char* psz : kStorageFaults) {
    bKnownFault = bKnownFault || o.storageFault == psz;
  }
  if (!bKnownFault) {
    *pError = "unknown fault mode " + o.storageFault;
    return false;
  }
  // Either both storage TLS files are given or neither; one alone is an error.
  if (o.storageTlsCert.empty() != o.storageTlsKey.empty()) {
    *pError = "--storage-tls-cert and --storage-tls-key go together";
    return false;
  }
  // --init-ca and --help do not need --data, since main exits for them before any endpoint starts.
  if (o.caDir.empty() && !o.showHelp && o.dataDir.empty()) {
    *pError = "--data DIR is required";
    return false;
  }
  return true;
}
