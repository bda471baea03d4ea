#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "discovery/drm_control.h"
#include "platform/clock.h"
#include "upgrade/device_info.h"
#include "upgrade/upgrade_status.h"

namespace devaccess {
class NetService;
}

// The upgrade library: installs one firmware file on one device.
//
//   UpgradeHandle h;
//   Upgrade_Create(&h, &create);         // version, time-out, stage callback, network service
//   Upgrade_SetServerInfo(h, &server);   // address, user, password, HTTP port; asks the device
//   Upgrade_Start(h, &start);            // file path and MAC text; blocks until the end
//   Upgrade_Release(h);
//
// Upgrade_Start reads the file's header, prepares the files to send in a
// private working folder under the temporary folder, logs in to the
// device's FTP server (passive mode), removes an earlier package's files
// (packages only), uploads, asks for the restart (packages only) and waits
// until the device is back: found by a discovery search for its MAC, or
// else answering pings. The working folder is emptied and removed at the
// end of every run, whatever the outcome.
//
// Threads: every routine blocks its calling thread, which must not be the
// network service's worker. One instance serves one device and one run and
// is used by one thread at a time. Any number of instances (the upgrade
// dialog runs up to 16) may run at once on separate threads sharing one
// NetService: each has its own working folder, FTP connection, discovery
// client and ICMP socket.
//
// Stage reports arrive on the calling thread and, for stage 7, on the
// network service's worker thread; the callback must return quickly and
// must not call back into this instance.
//
// Codes: 0 success; 0x800A00xx, 0x800700D1 and 0x800700D3 of
// upgrade_status.h; network failures keep the network service's and HTTP
// client's 0x80070xxx codes.

inline constexpr uint32_t kUpgradeVersion = 0x02000003;

// Stage numbers, in the order they can occur.
enum : uint32_t {
  kUpgradeStageFileRead = 17,     // the firmware file's header has been read
  kUpgradeStageUnpack = 1,        // a package is being unpacked
  kUpgradeStageMeasure = 13,      // the working folder is being measured
  kUpgradeStageTotal = 14,        // total: bytes of all files to send
  kUpgradeStageLogin = 2,         // connecting and logging in to the FTP server
  kUpgradeStageRemove = 3,        // packages: removing the earlier package's files
  kUpgradeStageUpload = 6,        // uploading starts
  kUpgradeStageSending = 7,       // count: bytes of this file sent; total: of all files
  kUpgradeStageFileSent = 20,     // one file transfer has ended
  kUpgradeStageSent = 8,          // the files are sent; packages: again after the restart request
  kUpgradeStagePingWait = 9,      // waiting by ping begins
  kUpgradeStagePingSilent = 10,   // the device stopped answering pings (once)
  kUpgradeStagePingAnswer = 11,   // the device answers pings again
  kUpgradeStageFailure = 21,      // status: the failure; text: the local file of a failed upload
};

// Zero-filled before each report; pointers are valid during the call only.
struct UpgradeStageRecord {
  uint32_t reserved;  // always 0
  void* context;      // the creation record's context
  int32_t status;     // stage 21
  uint64_t count;     // stage 7: bytes of the current file sent so far
  uint64_t total;     // stage 14: bytes to send in all; stage 7: bytes of all files sent so far
  const char* text;   // stage 21 after an upload failure: the local file path, else null
  uint32_t stage;
};

using UpgradeStageCallback = void (*)(void* context, const UpgradeStageRecord* record);

struct UpgradeCreateInfo {
  uint32_t version;  // kUpgradeVersion
  // Null: the library allocates the instance. Otherwise at least
  // Upgrade_InstanceSize() bytes aligned for any type, kept alive by the
  // caller until Upgrade_Release.
  void* memory;
  uint32_t timeout_ms;  // bound for every network operation; the keeper passes 120000
  UpgradeStageCallback callback;  // required
  void* context;
  devaccess::NetService* service;  // required; shared by all instances
};

struct UpgradeServerInfo {
  char host[24];       // dotted address
  char user[40];       // empty: "root" for FTP, no credentials for HTTP
  char password[128];
  uint32_t http_port;  // 0: 80
};

struct UpgradeStartInfo {
  char path[4096];  // the firmware file
  char mac[13];     // twelve upper-case hexadecimal digits, no separators
};

// One ICMP echo socket; tests replace it.
class UpgradeEchoProbe {
 public:
  virtual ~UpgradeEchoProbe() = default;
  // Sends one echo request and waits up to 1000 ms for the reply: 1 when
  // the address answered, 0 when not, or kUpgradeSocketFailed.
  virtual int32_t Echo(uint32_t address_be) = 0;
};

// Where an instance sleeps, searches and pings. Production uses the
// defaults; tests point discovery at loopback, script the pings and make
// the fixed waits (40 s, 41 x 5 s, 60 s) short through the clock.
struct UpgradeEnvironment {
  platform::Clock* clock = nullptr;  // SystemClock() when null
  DRMEnvironment discovery;
  // Opens an echo socket: 0, kUpgradeRawSocketFailed or kUpgradeSocketFailed.
  // Null: the system's ICMP socket.
  std::function<int32_t(std::unique_ptr<UpgradeEchoProbe>&)> open_probe;
  // Null: a per-call random source (parallel runs must not share ports).
  std::function<uint32_t()> random;
  // Where working folders are made; empty: $TMPDIR, else /tmp.
  std::string temp_folder;
  // The FTP port first tried for "config.ini" when no other source gave the
  // device information.
  uint16_t config_ftp_port = 21;
};

struct UpgradeInstance;
using UpgradeHandle = UpgradeInstance*;

// 0, kUpgradeInvalid (no out pointer, callback or service), 0x80000005
// (version not kUpgradeVersion) or kUpgradeNoMemory.
int32_t Upgrade_Create(UpgradeHandle* out, const UpgradeCreateInfo* info);
int32_t Upgrade_CreateWith(UpgradeHandle* out, const UpgradeCreateInfo* info, const UpgradeEnvironment& env);
size_t Upgrade_InstanceSize();

// Stores the server information and asks the device for its upgrade
// information: getparam.cgi in its current form, else in its older form,
// else the configuration file (configfile.cgi, parafile.html, FTP
// "config.ini"). Returns the status of the last step tried; -1 when a reply
// came but did not hold the information.
int32_t Upgrade_SetServerInfo(UpgradeHandle handle, const UpgradeServerInfo* server);

// The information the last Upgrade_SetServerInfo found (zeros before).
int32_t Upgrade_GetDeviceInfo(UpgradeHandle handle, DeviceUpgradeInfo* out);

// One run: 0 when the device has been upgraded and has come back. Failures:
// 0x800A0001 header unreadable, 0x800A0003 package not unpacked,
// 0x800A000A-C copying the file, 0x800A0006 FTP login, 0x800A0007 removing
// the old package, 0x800A000D-F remote folders, the FTP or network code of
// a failed transfer, the HTTP code of a refused restart request, 0x800A0014
// when the device never came back (0x800A0010/11 when no ICMP socket could
// be used). A failed run reports stage 21 once.
// kUpgradeInvalid without server information, for a second run, a MAC text
// that is not twelve hexadecimal digits, or when called on the network
// service's worker thread.
int32_t Upgrade_Start(UpgradeHandle handle, const UpgradeStartInfo* start);

// Frees the instance; returns 0 (kUpgradeInvalid for a bad handle).
int32_t Upgrade_Release(UpgradeHandle handle);
