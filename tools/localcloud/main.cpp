// localcloud: the loopback stand-in of the remote services (object storage
// and conversion), so the whole product runs on one machine.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>
#include <algorithm>

#include <Poco/Net/SSLManager.h>

#include "convert_server.h"
#include "options.h"
#include "retention.h"
#include "storage_server.h"

int main(int argc, char** argv) {
  LocalCloudOptions options;
  std::string strError;
  // Exit codes are 2 for a bad command line and 1 when an endpoint or the CA cannot be set up.
  // Help, --init-ca and a signalled stop return 0.
  if (!ParseLocalCloudOptions(argc, argv, &options, &strError)) {
    std::cerr << "localcloud: " << strError << "\n" << LocalCloudUsage();
    return 2;
  }
  if (options.showHelp) {
    std::cout << LocalCloudUsage();
    return 0;
  }

  // Peers that hang up must not end the process; shutdown signals are taken
  // by sigwait below, so every server thread starts with them blocked.
  std::signal(SIGPIPE, SIG_IGN);
  // The mask is set on the main thread before SSL is initialised and before any server or
  // retention thread exists, because new threads inherit the mask of the thread that creates them.
  // SIGINT and SIGTERM then stay pending for sigwait instead of ending the process by their
  // default action.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  Poco::Net::initializeSSL();

  // ---- conversion endpoint, one-shot CA creation --------------------------
  if (!options.caDir.empty()) {
    // --init-ca returns before any endpoint starts, whatever other options were given.
    if (!localcloud::ConvertServer::InitCa(options.caDir, &strError)) {
      std::cerr << "localcloud: --init-ca: " << strError << "\n";
      return 1;
    }
    std::cout << "ca " << options.caDir << "/ca.pem" << std::endl;
    return 0;
  }
  localcloud::ConvertServerConfig convertConfig;
  if (!options.storageOnly) {
    convertConfig.nPort = options.convertPort;
    convertConfig.strCertFile = options.certFile;
    convertConfig.strKeyFile = options.keyFile;
    convertConfig.strDataDir = options.dataDir;
    convertConfig.strSoffice = options.sofficePath;
    // Any engine other than "reflow" selects LibreOffice; the parser only lets "reflow" and
    // "libreoffice" through.
    convertConfig.bReflow = options.engine == "reflow";
    convertConfig.strReflowTool = options.reflowTool;
    if (convertConfig.strReflowTool.empty()) {
      // pdfreflow is installed beside localcloud.
      std::error_code ec;
      // On an error, read_symlink gives an empty path, so the tool falls back to the bare name
      // "pdfreflow".
      convertConfig.strReflowTool =
          (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "pdfreflow").string();
    }
    convertConfig.nTimeLimitSeconds = options.convertTimeoutSec;
    convertConfig.nKeepTaskSeconds = options.keepSeconds;
    // hardware_concurrency() may report 0, so at least one worker is kept.
    convertConfig.nWorkers =
        options.workers > 0 ? options.workers : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::stringstream faults(options.convertFault);
    std::string strFault;
    // The fault value is a comma-separated list and empty items are skipped. "x,,y" parses x and
    // y, and an empty option parses nothing.
    while (std::getline(faults, strFault, ',')) {
      if (!strFault.empty() && !localcloud::ParseConvertFault(strFault, &convertConfig.faults)) {
        std::cerr << "localcloud: unknown --convert-fault " << strFault << "\n" << LocalCloudUsage();
        return 2;
      }
    }
    // This is checked only when the conversion endpoint will run, so --no-convert needs no
    // certificate.
    if (convertConfig.strCertFile.empty() || convertConfig.strKeyFile.empty()) {
      std::cerr << "localcloud: the conversion endpoint needs --cert and --key "
                   "(create them once with --init-ca DIR), or use --no-convert\n";
      return 2;
    }
  }
  // --------------------------------------------------------------------------

  std::unique_ptr<localcloud::ConvertServer> pConvert;
  // Objects and the conversion endpoint's task folders (under the data
  // folder) go once their retention time has passed.
  localcloud::CRetention retention(options.dataDir, options.dataDir + "/.convert", options.keepSeconds, [&pConvert] {
    std::vector<std::string> ids = pConvert ? pConvert->ActiveTaskIds() : std::vector<std::string>();
    return std::set<std::string>(ids.begin(), ids.end());
  });

  // Storage starts first. If the conversion endpoint then fails, storage is stopped before
  // returning 1.
  CStorageServer storage(options);
  if (!storage.Start(&strError)) {
    std::cerr << "localcloud: storage endpoint: " << strError << "\n";
    return 1;
  }
  // The port is printed after Start, so a requested port of 0 shows the one actually bound.
  // std::endl flushes the line for a process reading this output.
  std::cout << "storage-port " << storage.GetPort() << std::endl;

  // ---- conversion endpoint --------------------------------------------------
  if (!options.storageOnly) {
    pConvert = std::make_unique<localcloud::ConvertServer>(convertConfig);
    if (!pConvert->Start(&strError)) {
      std::cerr << "localcloud: conversion endpoint: " << strError << "\n";
      storage.Stop();
      return 1;
    }
    std::cout << "convert-port " << pConvert->Port() << std::endl;
  }
  // --------------------------------------------------------------------------

  retention.Start();
  std::cout << "ready" << std::endl;
  int nSignal = 0;
  // Blocks until SIGINT or SIGTERM arrives. Both signals are blocked, so this is the only place
  // they take effect.
  sigwait(&stopSignals, &nSignal);
  // Retention stops first because its callback calls into pConvert. SSL is shut down only after
  // both servers have stopped.
  retention.Stop();
  if (pConvert) pConvert->Stop();
  storage.Stop();
  Poco::Net::uninitializeSSL();
  return 0;
}
