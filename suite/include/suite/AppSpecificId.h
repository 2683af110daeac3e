// Identifiers of this machine that the stand-in suite libraries hand out.
// The raw /etc/machine-id never leaves the machine: every identifier is an
// HMAC-SHA256 of it keyed with this application's own key and the purpose of
// the identifier, so ids of different purposes (or of other programs) cannot
// be linked to each other or back to the machine id.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace zvsuite {

// This application's key (random bytes chosen once for pdf2word).
inline constexpr unsigned char kAppIdKey[16] = {0x5b, 0x2e, 0xc1, 0x97, 0x4a, 0x08, 0xd3, 0x6f,
                                                0xe2, 0x71, 0x39, 0xa4, 0x0c, 0xbd, 0x56, 0x18};

// The machine id as written in /etc/machine-id (or D-Bus's copy); empty when
// neither can be read.
inline std::string ReadMachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[64] = {};
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    std::string id(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  }
  return std::string();
}

// Fills `out` (16 bytes) with the id of `purpose` derived from `machineId`.
// False when the machine id is empty or the hash fails.
inline bool AppSpecificId(const std::string& machineId, const char* purpose, unsigned char out[16]) {
  if (machineId.empty()) return false;
  std::string message = std::string(purpose) + '\0' + machineId;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), kAppIdKey, sizeof kAppIdKey, reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), digest, &len) ||
      len < 16)
    return false;
  std::memcpy(out, digest, 16);
  return true;
}

}  // namespace zvsuite
