#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "devaccess/net_service.h"
#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"

namespace cli {

// What every device command takes: DEVICE and the connection options.
struct DeviceOptions {
  std::string device;  // IP[:PORT] or a MAC
  std::string user = "root";
  std::string password;
  bool password_given = false;  // --password or SNAV_PASSWORD
  std::string password_file;    // --password-file, or the configuration's password_file
  int32_t timeout_ms = 45000;
  bool user_given = false;  // --user
  std::string protocol;     // --protocol of reboot: native or onvif ("": native)
};

// The discovery record of a device given as a MAC (search by MAC) or as
// IP[:PORT] (a search of the whole LAN); ip and port filled for a MAC.
bool FindDeviceRecord(const std::string& device, FoundDevice& found, std::string& ip, int32_t& port);

// Whether an address of the PC's adapters has a subnet that holds ip (true
// when that cannot be read).
bool InAnySubnetOfThePc(const std::string& ip);

// A line typed on the terminal after the prompt ("" without a terminal).
std::string ReadTerminalLine(const std::string& prompt, bool echo);

// A port number 1 to 65535 written in decimal digits only.
std::optional<uint32_t> ParsePort(const std::string& text);

// "IP" or "IP:PORT" (port 1 to 65535, default 80).
bool ParseIpPort(const std::string& text, std::string& ip, int32_t& port);

// The text printed after "error 0x%08X: " for a device-layer status.
std::string DeviceStatusText(int32_t status);

// One device reached through the command layer: the network service, the
// library instance and a server handle, released in order.
class DeviceSession {
 public:
  DeviceSession() = default;
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Finds the device (a MAC by discovery), fills the server record and, when
  // asked, opens the server. Prints the error and returns its exit code.
  // known: the device's discovery record when the caller already searched.
  int Start(const DeviceOptions& options, bool open, const FoundDevice* known = nullptr);

  ServerHandle server() const { return server_; }
  ServerManagerHandle library() const { return library_; }
  const ServerInfo& info() const { return info_; }
  const char* model() const { return model_; }
  // "IP:PORT", for messages.
  const std::string& where() const { return where_; }

 private:
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  ServerHandle server_ = nullptr;
  ServerInfo info_{};
  char model_[48] = {};
  std::string where_;
};

}  // namespace cli
