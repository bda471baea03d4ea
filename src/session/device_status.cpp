/*
 * Reads the device's status pages and runs its live tests through a DeviceChannel, which
 * ServerChannel implements over the ServerManager calls. StatusCode takes each reply's two-digit
 * code. UpdateStatus and PollWhileBusy reread while the code is "03", sleeping a second between
 * reads on the injected clock, and each final code maps to an offset from a per-page base status.
 * GetChannelRange keeps its answer in a cache the caller owns. TestPPPoEAccount writes a candidate
 * account, runs the device's test, then writes the configured account back before reporting.
 */
#include "session/device_status.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "devaccess/param_cache.h"
#include "devaccess/sm_status.h"
#include "session/session_status.h"
#include "session/settings_model.h"

namespace {

constexpr int32_t kPageSize = 1024;

// Account texts typed by the user go into a query: encoded, so that they
// cannot add or change parameters of the request.
std::string Encoded(const std::string& value) {
  std::string out;
  // If encoding fails, an empty value is sent rather than the raw text.
  if (!devaccess::UrlEncodeValue(value, out)) out.clear();
  return out;
}

// Reads a status page; while it answers "03" (busy) and fewer than
// `rereads` rereads were made, reads again and waits a second.
int32_t PollWhileBusy(DeviceChannel& device, platform::Clock& clock, const char* page, int rereads,
                      std::string& reply, int32_t& rc) {
  // rc is both input and output: a failure before the call skips the loop, and a failed reread
  // ends it and stays in the caller's rc. With 512 rereads, a device that stays busy keeps the
  // caller waiting for more than eight minutes.
  int done = 0;
  while (rc == 0 && StatusCode(reply) == "03" && done < rereads) {
    rc = device.Read(page, kPageSize, reply);
    ++done;
    if (rc == 0) clock.SleepMs(1000);
  }
  return rc;
}

int32_t UpdateStatus(DeviceChannel& device, platform::Clock& clock, const char* page, int32_t first_code,
                     int32_t missing, int32_t* success) {
  // A null success pointer is refused before any request; otherwise success starts at 0, so every
  // failure path leaves it cleared.
  if (success == nullptr) return devaccess::kSmInvalidArgument;
  *success = 0;
  std::string reply;
  int32_t rc = device.Read(page, kPageSize, reply);
  // A page the device does not have maps to the caller's missing status rather than to an error.
  if (rc == devaccess::kSmNotFound) return missing;
  // Up to three rereads while the device is still busy.
  for (int rereads = 0; StatusCode(reply) == "03" && rereads < 3; ++rereads) {
    rc = device.Read(page, kPageSize, reply);
    // The wait follows each reread, whatever that reread returned.
    clock.SleepMs(1000);
  }
  if (rc != 0) return rc;
  const std::string code = StatusCode(reply);
  if (code == "00") {
    *success = 1;
    return 0;
  }
  // Failure codes map in order from first_code: "01" gives first_code, "02" gives +1, still "03"
  // after the rereads gives +2, and any other or too-short reply gives +3. Example: a DDNS reply
  // with code 02 returns kDdnsStatus1 + 1.
  if (code == "01") return first_code;
  if (code == "02") return first_code + 1;
  if (code == "03") return first_code + 2;
  return first_code + 3;
}

}  // namespace

int32_t ServerChannel::Read(const std::string& command, int32_t size, std::string& reply) {
  // One byte beyond size stays zero, so the text is terminated even when all size bytes are
  // filled; assign stops at the first zero byte.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  int32_t length = size;
  int32_t rc = ServerManager_SendHttpCommandReadDataBlock(server_, command.c_str(), 0, buffer.data(), &length, 0);
  reply.assign(buffer.data());
  return rc == devaccess::kSmMoreData ? 0 : rc;  // a cut reply still carries its code
}

int32_t ServerChannel::Send(const std::string& command) {
  return ServerManager_SendHttpCommandBlock(server_, command.c_str(), 0);
}

int32_t ServerChannel::SendLong(const std::string& command) {
  return ServerManager_SendHttpCommandBlock(server_, command.c_str(), 1);
}

// Example: a reply "x01..." gives "01"; the first character is skipped whatever it is.
std::string StatusCode(const std::string& reply) { return reply.size() >= 3 ? reply.substr(1, 2) : std::string(); }

int32_t SiteSurvey(DeviceChannel& device, bool has_wireless, std::string& reply) {
  // No request is made without wireless support, and reply changes only on success.
  if (!has_wireless) return session::kNoWireless;
  std::string text;
  int32_t rc = device.Read("/cgi-bin/admin/sitesurvey.cgi", 4096, text);
  if (rc != 0) return rc;
  reply = text;
  return 0;
}

int32_t GetChannelRange(DeviceChannel& device, ParamAccess& params, ChannelRange& cache, int* first, int* last) {
  if (first == nullptr || last == nullptr) return devaccess::kSmInvalidArgument;
  // The cache counts only when both ends are nonzero, so a cleared cache (both 0) forces a fresh
  // read.
  if (cache.first != 0 && cache.last != 0) {
    *first = cache.first;
    *last = cache.last;
    return 0;
  }
  static const int kRows[6][2] = {{1, 11}, {1, 13}, {10, 11}, {10, 13}, {1, 14}, {5, 13}};
  constexpr int kFallback = 4;
  cache = ChannelRange{};
  std::string reply;
  if (device.Read("/cgi-bin/admin/wlan_ch.cgi", 512, reply) == 0) {
    auto number_after = [&reply](const char* key) {
      size_t at = reply.find(key);
      // The number comes from atoi of the text after the key. A missing key or non-numeric text
      // gives 0, which the fallback below catches.
      return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + std::char_traits<char>::length(key));
    };
    cache.first = number_after("wlan_beginchannel=");
    cache.last = number_after("wlan_endchannel=");
  } else {
    std::string domain;
    int row = -1;
    // The domain is consulted only when the channel page cannot be read. An unreadable domain uses
    // the fallback row. A domain that is not one letter, or an unknown letter, leaves row at -1
    // and also ends in the fallback. Example: domain e uppercases to E, which gives row 1 and
    // range 1 to 13.
    if (params.Get("wireless_domain", domain) != 0) {
      row = kFallback;
    } else if (domain.size() == 1) {
      switch (std::toupper(static_cast<unsigned char>(domain[0]))) {
        case 'U': case 'C': row = 0; break;
        case 'E': row = 1; break;
        case 'S': row = 2; break;
        case 'F': row = 3; break;
        case 'A': row = 4; break;
        case 'I': row = 5; break;
        default: break;
      }
    }
    if (row >= 0) cache = ChannelRange{kRows[row][0], kRows[row][1]};
  }
  // A zero end from either path becomes the fallback row, 1 to 14, and that range is cached too.
  if (cache.first == 0 || cache.last == 0) cache = ChannelRange{kRows[kFallback][0], kRows[kFallback][1]};
  *first = cache.first;
  *last = cache.last;
  return 0;
}

int32_t GetDDNSStatus(DeviceChannel& device, platform::Clock& clock, int32_t* success) {
  return UpdateStatus(device, clock, "/cgi-bin/admin/ddnsupdate_stat.cgi", session::kDdnsStatus1,
                      session::kDdnsStatusMissing, success);
}

int32_t GetPortForwardingStatus(DeviceChannel& device, platform::Clock& clock, int32_t* success) {
  return UpdateStatus(device, clock, "/cgi-bin/admin/upnppf_stat.cgi", session::kPortForwardStatus1,
                      session::kPortForwardStatusMissing, success);
}

int32_t GetConnectionStatus(DeviceChannel& device, platform::Clock& clock, int32_t* connected) {
  if (connected == nullptr) return devaccess::kSmInvalidArgument;
  const char* page = "/cgi-bin/admin/net_conn_type.cgi";
  std::string reply;
  int32_t rc = device.Read(page, kPageSize, reply);
  if (rc != 0) return rc;
  // Up to 512 rereads while busy, a second apart; a failed reread returns that error.
  if (PollWhileBusy(device, clock, page, 512, reply, rc) != 0) return rc;
  const std::string code = StatusCode(reply);
  *connected = code == "01" ? 0 : 1;
  return code == "00" || code == "01" ? 0 : -1;
}

int32_t GetPPPoEStatus(DeviceChannel& device, platform::Clock& clock, int32_t* status) {
  if (status == nullptr) return devaccess::kSmInvalidArgument;
  const char* page = "/cgi-bin/admin/pppoe_stat.cgi";
  std::string reply;
  // A missing page reports status 4 and returns 0.
  if (device.Read(page, kPageSize, reply) == devaccess::kSmNotFound) {
    *status = 4;
    return 0;
  }
  int32_t rc = 0;
  if (PollWhileBusy(device, clock, page, 512, reply, rc) != 0) return rc;
  const std::string code = StatusCode(reply);
  *status = code == "00" ? 0 : code == "01" ? 1 : code == "02" ? 2 : code == "03" ? 5 : 3;
  return 0;
}

int32_t TestPPPoEAccount(DeviceChannel& device, platform::Clock& clock, bool http_api, const std::string& user,
                         const std::string& password, const PPPoEConfigured& configured, int32_t* success) {
  if (success == nullptr) return devaccess::kSmInvalidArgument;
  *success = 0;
  // http_api selects the parameter spelling: the named type pppoe with the network_pppoe_ names,
  // or type 1 with the older names.
  const std::string candidate =
      http_api ? "/cgi-bin/admin/setparam.cgi?network_type=pppoe&network_pppoe_user=" + Encoded(user) +
                     "&network_pppoe_pass=" + Encoded(password)
               : "/cgi-bin/admin/setparam.cgi?network_type=1&network_pppoeuser=" + Encoded(user) +
                     "&network_pppoepass=" + Encoded(password);
  int32_t rc = device.Send(candidate);
  if (rc != 0) return rc;

  const char* result_page = "/cgi-bin/admin/pppoe_test_getresult.cgi";
  std::string reply;
  // Each step runs only if the step before it succeeded.
  rc = device.Send("/cgi-bin/admin/pppoe_test_stop.cgi");
  if (rc == 0) rc = device.Send("/cgi-bin/admin/pppoe_test_start.cgi");
  if (rc == 0) rc = device.Read(result_page, kPageSize, reply);
  // Polls while the result page is empty or says "05", at most 128 more reads a second apart, so a
  // test can take more than two minutes.
  for (int polls = 0; rc == 0 && (reply.empty() || StatusCode(reply) == "05") && polls < 128; ++polls) {
    rc = device.Read(result_page, kPageSize, reply);
    if (rc == 0) clock.SleepMs(1000);
  }
  // The configured account goes back whatever happened above: a device left
  // with the candidate account would lose its own settings. Current
  // firmware gets its own names and values: a numeric type there would read
  // back as PPPoE.
  const std::string configured_type = configured.network_type == session::kNetworkPPPoE ? "pppoe" : "lan";
  const std::string restore =
      http_api ? "/cgi-bin/admin/setparam.cgi?network_type=" + configured_type +
                     "&network_pppoe_user=" + Encoded(configured.user) +
                     "&network_pppoe_pass=" + Encoded(configured.password)
               : "/cgi-bin/admin/setparam.cgi?network_type=" + std::to_string(configured.network_type) +
                     "&network_pppoeuser=" + Encoded(configured.user) +
                     "&network_pppoepass=" + Encoded(configured.password);
  int32_t restored = device.Send(restore);
  // The restore is sent in every case, but an error from the test steps takes precedence over an
  // error from the restore.
  if (rc != 0) return rc;
  if (restored != 0) return restored;

  const std::string code = StatusCode(reply);
  if (code == "00") {
    *success = 1;
    return 0;
  }
  // Codes 01 to 04 map to kPppoeTest1 through kPppoeTest1 + 3. Any other final code, including a
  // "05" still pending after the polls, gives -1.
  if (code == "01") return session::kPppoeTest1;
  if (code == "02") return session::kPppoeTest1 + 1;
  if (code == "03") return session::kPppoeTest1 + 2;
  if (code == "04") return session::kPppoeTest1 + 3;
  return -1;
}
