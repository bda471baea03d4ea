#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "devaccess/onvif/ws_discovery.h"

// Finding a camera again after it restarted or took a new address: by its
// endpoint reference, the one identity that survives both.
namespace devaccess::onvif {

// Whether ip:port answers GetSystemDateAndTime (no credentials needed; a
// NotAuthorized answer counts) within timeout_ms.
bool AnswersOnvif(const std::string& ip, uint16_t port, uint32_t timeout_ms);

struct RediscoverOptions {
  uint32_t limit_ms = 120000;       // how long a device may take to come back
  uint32_t going_down_ms = 15000;   // how long the old address may still answer
  std::function<bool()> interrupted;
};

// The endpoint reference of the device at ip:port, from up to three
// searches; "" when none answers from there.
std::string EndpointAt(const std::string& ip, uint16_t port, const RediscoverOptions& options = {});

// Waits until ip:port stops answering, at most going_down_ms.
void WaitUntilSilent(const std::string& ip, uint16_t port, const RediscoverOptions& options = {});

// Searches until the device with this endpoint reference answers both the
// search and a call at the address it gives. may_stay_at: a device sent to
// DHCP may keep that address or leave it once its lease comes; there it
// counts only after going_down_ms. false when the limit passed.
bool FindAgain(const std::string& endpoint, DiscoveredDevice& found, const RediscoverOptions& options = {},
               const std::string& may_stay_at = {});

}  // namespace devaccess::onvif
