#pragma once

// The devices of the last search, kept for the shells' completion of DEVICE,
// --mac and --device: $XDG_CACHE_HOME/snav/devices (~/.cache/snav/devices),
// one device a line, fields separated by one space:
//
//   # snav: the devices of the last search: ADDRESS MAC PROTOCOL
//   192.168.0.50 00-02-D1-11-22-33 native
//   192.168.0.60:8080 - onvif
//
// ADDRESS is IP[:PORT] as DEVICE takes it (the port only when it is not 80),
// MAC is "-" when the search gave none, PROTOCOL native or onvif. Nothing
// secret is written, and nothing a device sent is written as it came: a
// completion script hands these words to its shell.

#include <string>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"
#include "discovery/device_registry.h"

namespace cli {

struct CachedDevice {
  std::string ip;  // dotted IPv4
  int port = 80;
  std::string mac;       // any form NormaliseMacText takes; "" when unknown
  std::string protocol;  // "native", "onvif"
};

// The cache file: $XDG_CACHE_HOME/snav/devices when that is an absolute
// path, else $HOME/.cache/snav/devices; "" when neither says where.
std::string DeviceCachePath();

// The file's text. A device whose address, port, MAC or protocol is not well
// formed is left out.
std::string FormatDeviceCache(const std::vector<CachedDevice>& devices);

// Replaces the file at path in one step (a temporary file renamed over it),
// making its folder, and the cache folder above it, with mode 0700 when they
// are missing. false, with a trace line, when it cannot.
bool WriteDeviceCache(const std::string& path, const std::vector<CachedDevice>& devices);

// What a search found, written to DeviceCachePath(); a cache that cannot be
// written never fails the command.
void RememberDevices(const std::vector<FoundDevice>& native,
                     const std::vector<devaccess::onvif::DiscoveredDevice>& onvif);

}  // namespace cli
