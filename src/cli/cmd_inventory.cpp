// snav inventory: a discovery search (the maker's and WS-Discovery's at
// once), then every device found read as snav info reads it, a bounded
// number at once. A device that cannot be read stays in the list with the
// reason.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/device_cache.h"
#include "cli/device_search.h"
#include "cli/inventory_report.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/progress.h"
#include "cli/temporary_reach.h"
#include "cli/terminal.h"
#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/sm_status.h"
#include "platform/trace.h"
#include "session/session_status.h"

namespace cli {
namespace {

using devaccess::kSmAuthFailed;
using devaccess::kSmConnectFailed;
using devaccess::kSmTimeout;

constexpr const char* kTag = "inventory";

// What every worker shares; read-only while they run.
struct ReadContext {
  devaccess::NetService* service = nullptr;
  ServerManagerHandle library = nullptr;
  std::string password;
  std::deque<std::string> answer_passwords;
  std::string onvif_user = kOnvifDefaultUser;
  int32_t timeout_ms = 10000;
};

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// One request with the run's time limit before the keeper's connect, whose
// own probing waits minutes for a device that is still booting.
int32_t Reachable(const ReadContext& context, const std::string& ip, int32_t port) {
  ServerInfo info{};
  std::snprintf(info.host, sizeof info.host, "%s", ip.c_str());
  info.http_port = port;
  info.timeout_ms = context.timeout_ms;
  std::vector<char> reply(4096);
  auto length = static_cast<int32_t>(reply.size());
  int32_t rc = ServerManager_SendHttpRequestByInfo(context.library, &info, "/cgi-bin/sysinfo.cgi", 0, reply.data(),
                                                   &length, context.timeout_ms);
  // A page that needs a password, or none at all, still proves a web server.
  if (rc == devaccess::kSmMoreData || rc == kSmAuthFailed || rc == devaccess::kSmNotFound) return 0;
  return rc;
}

void ReadDevice(const FoundDevice& found, const ReadContext& context, InventoryEntry& entry) {
  entry.mac = FormatMac(found.mac);
  entry.address = Field(found.ip, sizeof found.ip);
  entry.model = Field(found.model, sizeof found.model);
  const int32_t port = found.http_port != 0 ? static_cast<int32_t>(found.http_port) : 80;
  entry.http_port = static_cast<uint32_t>(port);

  int32_t rc = Reachable(context, entry.address, port);
  if (rc != 0) {
    entry.status = rc == kSmConnectFailed || rc == kSmTimeout ? InventoryStatus::kUnreachable : InventoryStatus::kError;
    entry.code = rc;
    return;
  }
  KeeperSession connection(context.service, context.library);
  ListedAnswers answers(context.answer_passwords, kTag);
  std::string error;
  rc = connection.TryConnect(found, entry.address, port, context.password, answers, error);
  if (rc != 0) {
    platform::Trace(kTag, "%s: %s", entry.mac.c_str(), error.c_str());
    if (answers.refused()) {
      entry.status = InventoryStatus::kRefused;
      entry.code = kSmAuthFailed;
    } else {
      entry.status =
          rc == kSmConnectFailed || rc == kSmTimeout ? InventoryStatus::kUnreachable : InventoryStatus::kError;
      entry.code = rc;
    }
    return;
  }

  session::CServerKeeper& k = connection.keeper();
  const session::SettingsValues& v = k.values();
  entry.firmware = k.identity().firmware_version;
  entry.hostname = v.hostname;
  entry.network = v.network_type == session::kNetworkPPPoE ? "pppoe" : v.dhcp ? "dhcp" : "fixed";
  entry.http_port = k.GetHttpPort();
  if (v.rtsp_supported) {
    entry.rtsp_port = v.rtsp_port;
    entry.rtp_video_port = v.rtp_video_port;
    entry.rtp_audio_port = v.rtp_audio_port;
  }
  entry.upnp_forwarding = v.port_forwarding_supported && v.port_forwarding_enabled;
  if (v.ddns_supported) {
    const session::CServerKeeper::DDNSSettings ddns = k.GetDDNS();
    entry.ddns = ddns.enabled;
    if (ddns.enabled) entry.ddns_host = ddns.hostname;
  }
  entry.wireless = v.wireless_supported;
  if (v.wireless_supported) {
    entry.wireless_mode = v.wireless.mode == session::kWirelessAdHoc ? "adhoc" : "infrastructure";
    entry.ssid = v.wireless.ssid;
  }
  entry.status = InventoryStatus::kOk;
  entry.code = 0;
}

// What the search says of an ONVIF device: its maker and model are those
// of its name and hardware scopes until the device itself is read.
void StartOnvifEntry(const devaccess::onvif::DiscoveredDevice& found, InventoryEntry& entry) {
  entry.protocol = "onvif";
  entry.manufacturer = found.name;
  entry.address = found.address;
  entry.model = found.hardware;
  entry.http_port = found.port;
}

// Every password in turn until one is taken; the device's own MAC, maker
// and settings once read.
void ReadOnvif(const devaccess::onvif::DiscoveredDevice& found, const ReadContext& context, InventoryEntry& entry) {
  using namespace devaccess::onvif;
  StartOnvifEntry(found, entry);
  ReachFoundDevice(found.address, found.ifindex);
  std::vector<std::string> passwords{context.password};
  passwords.insert(passwords.end(), context.answer_passwords.begin(), context.answer_passwords.end());
  int32_t rc = kOnvifNotAuthorized;
  OnvifSession session;
  for (std::string& password : passwords) {
    rc = session.Connect(found.address, found.port, context.onvif_user, password, context.timeout_ms);
    if (rc != kOnvifNotAuthorized) break;
  }
  entry.code = rc;
  if (rc != kOnvifOk) {
    platform::Trace(kTag, "%s: %s", found.address.c_str(), OnvifStatusText(rc));
    entry.status = rc == kOnvifNotAuthorized ? InventoryStatus::kRefused
                   : OnvifUnreachable(rc)    ? InventoryStatus::kUnreachable
                                             : InventoryStatus::kError;
    return;
  }
  const OnvifDeviceModel& m = session.model();
  entry.mac = OnvifMacText(m.network.hw_address);
  if (!m.info.manufacturer.empty()) entry.manufacturer = m.info.manufacturer;
  if (entry.model.empty()) entry.model = m.info.model;
  entry.firmware = m.info.firmware;
  entry.hostname = m.hostname.name;
  if (m.Has(kOnvifNetwork)) entry.network = m.network.dhcp ? "dhcp" : "fixed";
  entry.status = InventoryStatus::kOk;
}

// At most `workers` threads, each taking the next device until none is
// left: the maker's devices first, then the ONVIF devices.
void ReadAll(const std::vector<FoundDevice>& found, const std::vector<devaccess::onvif::DiscoveredDevice>& onvif,
             const ReadContext& context, size_t workers, std::vector<InventoryEntry>& entries,
             FleetProgress& progress) {
  std::atomic<size_t> next{0};
  const size_t total = found.size() + onvif.size();
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < total;) {
      InventoryEntry& entry = entries[i];
      const bool native = i < found.size();
      const std::string name = native ? FormatMac(found[i].mac) : onvif[i - found.size()].address;
      platform::TraceDevice traced(native ? Field(found[i].ip, sizeof found[i].ip) : onvif[i - found.size()].address);
      if (DeviceSearch::Interrupted()) {
        if (native) {
          entry.mac = name;
          entry.address = Field(found[i].ip, sizeof found[i].ip);
        } else {
          StartOnvifEntry(onvif[i - found.size()], entry);
        }
        entry.status = InventoryStatus::kError;
        entry.code = devaccess::kSmCancelled;
        continue;
      }
      progress.Started(native ? Field(found[i].ip, sizeof found[i].ip) : name);
      // Nothing is thrown past a worker: the device is reported instead.
      try {
        if (native)
          ReadDevice(found[i], context, entry);
        else
          ReadOnvif(onvif[i - found.size()], context, entry);
      } catch (const std::bad_alloc&) {
        entry.status = InventoryStatus::kError;
        entry.code = session::kNoMemory;
      } catch (const std::exception& e) {
        platform::Trace(kTag, "%s: %s", name.c_str(), e.what());
        entry.status = InventoryStatus::kError;
        entry.code = -1;
      }
      progress.Finished(native ? Field(found[i].ip, sizeof found[i].ip) : name);
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < std::min(workers, total); ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked for; the ones running take every device
    }
  }
  if (pool.empty()) work();
  for (std::thread& t : pool) t.join();
}

}  // namespace

int RunInventory(CommandLine& line) {
  const InventoryArgs& args = line.inventory;
  // One prompt before the devices are read at once.
  if (int rc = ResolvePassword(line.session); rc != kExitOk) return rc;

  // The ONVIF search listens for the same time, beside the maker's own.
  std::vector<devaccess::onvif::DiscoveredDevice> onvif;
  int32_t onvif_rc = 0;
  devaccess::onvif::OnvifSearchOptions o;
  o.wait_ms = static_cast<uint32_t>(args.search.wait_seconds * 1000);
  o.interrupted = [] { return DeviceSearch::Interrupted(); };
  SearchProgress progress(line.global, args.search.wait_seconds);
  o.found = progress.OnvifCounter();
  std::thread onvif_search([o, &onvif, &onvif_rc] { onvif_rc = devaccess::onvif::SearchOnvifDevices(o, onvif); });
  DeviceSearch search;
  search.found = progress.NativeCounter();
  std::vector<FoundDevice> found;
  const int searched = search.Run(args.search, found);
  onvif_search.join();
  progress.Clear();
  if (searched != kExitOk) return searched;
  if (onvif_rc != 0) return ReportError(onvif_rc, "cannot send the ONVIF search");
  DropNativeTwins(found, onvif);
  RememberDevices(found, onvif);

  std::unique_ptr<devaccess::NetService> service;
  devaccess::NetServiceOptions net;
  int32_t rc = devaccess::NetService::Create(net, service);
  if (rc != devaccess::kNetOk) return ReportError(rc, "network service");
  ServerManagerHandle library = nullptr;
  ServerManager_VersionInfo version{};
  ServerManager_GetVersionInfo(&version);
  const size_t workers = static_cast<size_t>(std::max(1, args.parallel));
  rc = ServerManager_Initial(&library, service.get(), static_cast<int32_t>(workers) + 4, 0, &version);
  if (rc != 0) return ReportError(rc, "device library: " + DeviceStatusText(rc));

  ReadContext context;
  context.service = service.get();
  context.library = library;
  context.password = line.session.password;
  context.answer_passwords = line.session.ui.passwords;
  context.timeout_ms = args.timeout_ms;
  if (!line.session.user.empty()) context.onvif_user = line.session.user;
  std::vector<InventoryEntry> entries(found.size() + onvif.size());
  {
    FleetProgress reading(progress.lines(), "read", entries.size());
    ReadAll(found, onvif, context, workers, entries, reading);
  }
  std::fill(context.password.begin(), context.password.end(), '\0');
  std::fill(line.session.password.begin(), line.session.password.end(), '\0');
  ServerManager_Release(&library);
  // Before the output, which may block or fail when its reader is gone.
  search.Finish();

  if (line.global.json)
    PrintJson(InventoryJson(entries));
  else if (args.csv)
    std::fputs(InventoryCsv(entries).c_str(), stdout);
  else
    std::fputs(InventoryTable(entries, line.global.wide ? 0 : TextColumns(stdout), ColourOn(stdout)).c_str(), stdout);
  return kExitOk;
}

}  // namespace cli
