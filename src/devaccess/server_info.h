#pragma once

#include <cstdint>

// Records of the device command layer that the implementations share.
struct ServerManager_VersionInfo {
  uint16_t major;
  uint16_t minor;
  uint16_t build;
  uint16_t revision;
};

// Filled by the application, copied by ServerManager_SetServerInfo.
struct ServerInfo {
  char host[129];      // dotted IPv4 text (a host name is also accepted)
  char user[65];       // empty becomes "root"
  char password[66];
  int32_t http_port;   // 0 becomes 80
  int32_t ftp_port;    // 0 becomes 21
  int32_t timeout_ms;  // every request of this server; the application uses 45000
};
