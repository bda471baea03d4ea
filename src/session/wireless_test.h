#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/device_status.h"
#include "session/param_access.h"
#include "session/settings_model.h"

namespace session {

// The text in double quotes with '"', '\' and '`' escaped; unquoted when the
// quoted form would pass 256 characters.
std::string QuoteForWirelessTest(const std::string& text);

// The start command with its LF-separated lines.
std::string BuildWirelessTestCommand(const WirelessRecord& record, const std::string& remote_address);

// Makes the device try the wireless settings: sends the start command, waits
// 8 seconds, polls the result up to 31 times. On a WEP success the device
// reports the authentication and key index it found; they are copied into
// the record and queued. poll: one read of the result page.
int32_t TestWirelessConnection(DeviceChannel& device, const std::function<int32_t(std::string& reply)>& poll,
                               ParamAccess& queue, platform::Clock& clock, WirelessRecord& record,
                               const std::string& remote_address);

}  // namespace session
