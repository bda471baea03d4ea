/*
 * Keeps the devices of the last search in a plain-text cache file. RememberDevices turns native
 * and ONVIF results into CachedDevice records and, when DeviceCachePath names a place, passes them
 * to WriteDeviceCache. WriteDeviceCache makes the folders and writes FormatDeviceCache's text to a
 * temporary file, then renames it over the old one. FormatDeviceCache drops each malformed record
 * and writes addresses and MACs from their parsed values.
 */
#include "cli/device_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/netif.h"
#include "platform/trace.h"

namespace cli {
namespace {

constexpr const char* kTag = "cache";

// "/h/.cache/snav/devices" gives "/h/.cache/snav"; a name with no slash, or directly under "/",
// gives "", which WriteDeviceCache refuses.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Missing folders are made private; one that exists is left as it is.
bool MakeFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  platform::Trace(kTag, "cannot make %s: %s", folder.c_str(), std::strerror(errno));
  return false;
}

// Resumes after short writes and EINTR; a write of 0 bytes counts as failure, so the loop cannot
// spin.
bool WriteWhole(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Unlike ConfigPath, HOME must also be an absolute path.
std::string DeviceCachePath() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/snav/devices";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/snav/devices";
  return "";
}

std::string FormatDeviceCache(const std::vector<CachedDevice>& devices) {
  std::string text = "# snav: the devices of the last search: ADDRESS MAC PROTOCOL\n";
  for (const CachedDevice& d : devices) {
    uint32_t be = 0;
    if (!platform::ParseIpv4(d.ip, be) || d.port < 1 || d.port > 65535) continue;
    if (d.protocol != "native" && d.protocol != "onvif") continue;
    std::string mac = "-";
    if (!d.mac.empty()) {
      const std::optional<std::string> digits = NormaliseMacText(d.mac);
      if (!digits) continue;
      mac.clear();
      // Joins the digits two at a time with '-': 0002D1112233 becomes 00-02-D1-11-22-33.
      for (size_t i = 0; i < digits->size(); i += 2) mac += (i ? "-" : "") + digits->substr(i, 2);
    }
    // The address as inet_pton read it: a device's own text never passes.
    char ip[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&be);
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    text += ip;
    if (d.port != 80) text += ":" + std::to_string(d.port);
    text += " " + mac + " " + d.protocol + "\n";
  }
  return text;
}

bool WriteDeviceCache(const std::string& path, const std::vector<CachedDevice>& devices) {
  const std::string folder = ParentOf(path);
  if (folder.empty()) return false;
  const std::string above = ParentOf(folder);
  // Only the folder directly above is made; deeper missing folders make MakeFolder fail.
  if (!above.empty() && access(above.c_str(), F_OK) != 0 && !MakeFolder(above)) return false;
  if (!MakeFolder(folder)) return false;
  // The temporary file sits in the same folder as the cache, so the rename below replaces it on
  // one filesystem.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    platform::Trace(kTag, "cannot write in %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  // Written whole before it replaces the old list, so a reader never sees half.
  const bool written = WriteWhole(fd, FormatDeviceCache(devices)) && fsync(fd) == 0;
  // close may change errno, so the error of the write or fsync is kept first.
  const int saved = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    platform::Trace(kTag, "cannot write %s: %s", path.c_str(), std::strerror(written ? errno : saved));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void RememberDevices(const std::vector<FoundDevice>& native,
                     const std::vector<devaccess::onvif::DiscoveredDevice>& onvif) {
  std::vector<CachedDevice> devices;
  for (const FoundDevice& d : native)
    devices.push_back({std::string(d.ip, strnlen(d.ip, sizeof d.ip)), d.http_port != 0 ? d.http_port : 80,
                       FormatMac(d.mac), "native"});
  for (const auto& d : onvif) devices.push_back({d.address, d.port, "", "onvif"});
  const std::string path = DeviceCachePath();
  if (path.empty()) {
    platform::Trace(kTag, "neither XDG_CACHE_HOME nor HOME names a folder: no device list kept");
    return;
  }
  // The result is dropped: WriteDeviceCache has already traced any failure, and the search still
  // succeeds.
  WriteDeviceCache(path, devices);
}

}  // namespace cli
