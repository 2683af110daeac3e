// Command line of localcloud, for both of its endpoints.
#pragma once

#include <cstdint>
#include <string>

struct LocalCloudOptions {
  // Folder holding the stored objects as <data>/<bucket>/<key>.
  std::string dataDir;

  // Object-storage endpoint (plain HTTP unless a certificate is given).
  int storagePort = 18080;          // 0 picks a free port
  std::string storageFault;         // "", slow, drop, 502, wrong-etag, lower-etag, short-etag
  int slowMs = 3000;                // delay of the "slow" fault
  uint64_t maxObject = 2ULL << 30;  // largest accepted object body, bytes
  std::string storageTlsCert;       // PEM certificate; with storageTlsKey, serves HTTPS
  std::string storageTlsKey;
  std::string accessLog;  // file that gets one line per storage request

  // Conversion endpoint (HTTPS).
  int convertPort = 18443;  // 0 picks a free port
  std::string caDir;        // --init-ca DIR: create the local CA there and exit
  std::string certFile;     // server certificate and key of the conversion endpoint
  std::string keyFile;
  std::string convertFault;     // fault switch of the conversion endpoint
  int convertTimeoutSec = 120;  // time limit of one conversion
  std::string sofficePath = "soffice";
  int workers = 0;  // conversions at once; 0: the number of cores

  // Objects and task folders are removed this long after their task ended
  // (objects never converted: after their upload); older ones at start-up.
  int keepSeconds = 3600;
  std::string engine = "reflow";  // --engine reflow|libreoffice
  std::string reflowTool;         // --reflow-tool PATH; empty: pdfreflow beside localcloud

  bool storageOnly = false;  // --no-convert: start the storage endpoint alone
  bool showHelp = false;
};

// Parses argv; returns false with a message for unknown options or bad values.
bool ParseLocalCloudOptions(int argc, char** argv, LocalCloudOptions* pOptions, std::string* pError);

const char* LocalCloudUsage();
