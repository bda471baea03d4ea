#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "session/param_access.h"

// The device's status pages and live tests. Each page answers a short text
// whose second and third characters are a two-digit code; the operations
// poll while the device says "busy" and map the final code to a status.
// Note: They block their caller (up to minutes for the PPPoE pages); the
// wizard runs them on worker threads.

// The requests the status operations make, through the keeper's server.
class DeviceChannel {
 public:
  virtual ~DeviceChannel() = default;
  // GET a page into at most `size` bytes (ServerManager_SendHttpCommandReadDataBlock).
  virtual int32_t Read(const std::string& command, int32_t size, std::string& reply) = 0;
  // Send a command without reading a reply (ServerManager_SendHttpCommandBlock).
  virtual int32_t Send(const std::string& command) = 0;
  // Send a command too long for a request line: its query goes as a POST body.
  virtual int32_t SendLong(const std::string& command) { return Send(command); }
};

class ServerChannel : public DeviceChannel {
 public:
  explicit ServerChannel(ServerHandle server) : server_(server) {}
  int32_t Read(const std::string& command, int32_t size, std::string& reply) override;
  int32_t Send(const std::string& command) override;
  int32_t SendLong(const std::string& command) override;
  void Reset(ServerHandle server) { server_ = server; }

 private:
  ServerHandle server_;
};

// The two-digit code of a status reply ("" when it is shorter than three characters).
std::string StatusCode(const std::string& reply);

int32_t SiteSurvey(DeviceChannel& device, bool has_wireless, std::string& reply);

// The channel range, cached in the settings model until the next load.
struct ChannelRange {
  int first = 0;
  int last = 0;
};
int32_t GetChannelRange(DeviceChannel& device, ParamAccess& params, ChannelRange& cache, int* first, int* last);

int32_t GetDDNSStatus(DeviceChannel& device, platform::Clock& clock, int32_t* success);
int32_t GetPortForwardingStatus(DeviceChannel& device, platform::Clock& clock, int32_t* success);
int32_t GetConnectionStatus(DeviceChannel& device, platform::Clock& clock, int32_t* connected);
// Status number: 0 "00", 1 "01", 2 "02", 5 still "03", 3 anything else, 4 no page.
int32_t GetPPPoEStatus(DeviceChannel& device, platform::Clock& clock, int32_t* status);

// What the PPPoE test restores afterwards: the settings model's values.
struct PPPoEConfigured {
  int network_type = 0;
  std::string user;
  std::string password;
};
// Puts the device into PPPoE mode with the candidate account, runs the
// device's test, and always restores the configured values before returning.
int32_t TestPPPoEAccount(DeviceChannel& device, platform::Clock& clock, bool http_api, const std::string& user,
                         const std::string& password, const PPPoEConfigured& configured, int32_t* success);
