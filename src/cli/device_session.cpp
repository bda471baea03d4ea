/*
 * Turns a DEVICE argument and its connection options into a device-library session, together with
 * the parsing and lookup helpers that this needs. A MAC goes through a discovery search
 * (FindDeviceRecord over SearchAnswers) to learn its address and HTTP port. An IP[:PORT] is parsed
 * directly; when it lies outside every subnet of the PC's adapters, a discovery record is still
 * passed to ReachFoundDevice. DeviceSession::Start then fills the ServerInfo record and creates
 * the network service, the library instance and the server handle in that order, and opens the
 * server when asked. The destructor releases them in reverse order and clears the stored password.
 */
#include "cli/device_session.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/temporary_reach.h"
#include "devaccess/sm_status.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_keeper.h"
#include "discovery/temporary_alias.h"
#include "platform/netif.h"
#include "platform/rtnl.h"

namespace cli {
namespace {

using namespace devaccess;

// Deadline for each discovery search that FindDeviceRecord starts: the current time plus five
// seconds, so a device that does not answer fails after that long.
constexpr auto kSearchTime = std::chrono::seconds(5);

}  // namespace

// Reads from /dev/tty rather than stdin, so the prompt and the reply use the controlling terminal
// even when stdin or stdout is redirected. The result is an empty string when no terminal can be
// opened or nothing is read.
std::string ReadTerminalLine(const std::string& prompt, bool echo) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return "";
  std::fputs(prompt.c_str(), tty);
  std::fflush(tty);
  termios old{};
  // Echo is turned off only when asked and when the current settings could be read. restore
  // records that those settings must be put back, so a failed tcgetattr leaves the terminal as it
  // was.
  bool restore = !echo && tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt, so characters typed ahead do not end
    // up in the password.
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char line[128] = {};
  // At most 127 bytes are read, the newline included; a longer line is cut there and the rest
  // stays unread. End of file or a read error gives an empty line.
  if (std::fgets(line, sizeof line, tty) == nullptr) line[0] = '\0';
  if (restore) {
    tcsetattr(fileno(tty), TCSAFLUSH, &old);
    // With echo off, the user's Enter was not shown, so a newline is written to keep the output
    // that follows on its own line.
    std::fputs("\n", tty);
  }
  std::fclose(tty);
  // strcspn returns the whole length when there is no CR or LF, so a line without a newline is
  // kept whole.
  line[std::strcspn(line, "\r\n")] = '\0';
  std::string text = line;
  // Clears the stack buffer so the typed text, a password when echo is off, does not stay there
  // after the copy is returned.
  std::memset(line, 0, sizeof line);
  return text;
}

// A MAC is normalised and passed to SearchAnswers as the search key; any other text must parse as
// IP[:PORT], and then every answer is compared by its ip. The match callback strips the dashes
// from each answer's formatted MAC before comparing it with *mac. For a MAC it also fills ip and
// port, using 80 when the record's http_port is 0. Success needs both a zero result from the
// search and at least one match.
bool FindDeviceRecord(const std::string& device, FoundDevice& found, std::string& ip, int32_t& port) {
  std::optional<std::string> mac = NormaliseMacText(device);
  if (!mac && !ParseIpPort(device, ip, port)) return false;
  bool ok = false;
  auto match = [&](const FoundDevice& record) {
    std::string seen = FormatMac(record.mac);
    seen.erase(std::remove(seen.begin(), seen.end(), '-'), seen.end());
    if (mac ? seen != *mac : ip != record.ip) return false;
    found = record;
    if (mac) {
      ip = record.ip;
      port = record.http_port != 0 ? record.http_port : 80;
    }
    return ok = true;
  };
  const int32_t rc = SearchAnswers(mac ? mac->c_str() : nullptr, std::chrono::steady_clock::now() + kSearchTime, match);
  return rc == 0 && ok;
}

// Gives true when ip is not dotted IPv4 or when the adapters cannot be read, so Start then skips
// the extra search. Otherwise it is true only when TemporaryAliases::InSubnetOf finds some adapter
// whose subnet holds the address.
bool InAnySubnetOfThePc(const std::string& ip) {
  uint32_t address = 0;
  std::vector<platform::Adapter> adapters;
  if (!platform::ParseIpv4(ip, address) || platform::ReadAdapters(adapters) != 0) return true;
  for (const auto& adapter : adapters)
    if (TemporaryAliases::InSubnetOf(adapter, address)) return true;
  return false;
}

// The five-digit limit keeps atol in range before the numeric test. For example, "8080" gives
// 8080, while "0", "65536", "+80" and "80 " are all refused.
std::optional<uint32_t> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long n = std::atol(text.c_str());
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<uint32_t>(n);
}

bool ParseIpPort(const std::string& text, std::string& ip, int32_t& port) {
  size_t colon = text.find(':');
  ip = text.substr(0, colon);
  port = 80;
  uint32_t address;
  if (!platform::ParseIpv4(ip, address)) return false;
  if (colon == std::string::npos) return true;
  std::optional<uint32_t> parsed = ParsePort(text.substr(colon + 1));
  if (!parsed) return false;
  port = static_cast<int32_t>(*parsed);
  return true;
}

// Gives the short text used in error messages for a device-layer status; any code not listed gives
// "failed".
std::string DeviceStatusText(int32_t status) {
  switch (status) {
    case kSmAuthFailed: return "authentication failed";
    case kSmConnectFailed: return "connect failed";
    case kSmTimeout: return "timeout";
    case kSmNotFound: return "not found";
    case kSmNotThisKind: return "not a supported device";
    case kSmNoSuchParam: return "no such parameter";
    case kSmChangesPending: return "changes are pending";
    case kSmCancelled: return "request cancelled";
    case kSmTooManyRequests: return "too many requests";
    case kSmInvalidArgument: return "invalid argument";
    case kSmNotOpened: return "server not opened";
    case kApiModelCut: return "model text does not fit";
    case kApiBadName: return "bad parameter name";
    case kApiNameTooLong: return "parameter name too long";
    case kApiCommandTooLong: return "command too long";
    case kNetRefused: return "connection refused";
    case kNetPeerClosed: return "connection closed by the device";
    case kNetSocketError: return "socket error";
    case kNetNoAddress: return "no address";
    case kHttpNotHttp: return "reply is not HTTP";
    case kHttpUnavailable: return "service unavailable";
    case kHttpMethodNotAllowed: return "method not allowed";
    case kHttpServerError: return "device error (HTTP 500)";
    case kHttpOtherStatus: return "unexpected HTTP status";
    default: return "failed";
  }
}

// Each handle is released only if it was created, so the destructor also works after a Start that
// returned early. The password bytes in info_ are zeroed last.
DeviceSession::~DeviceSession() {
  if (server_ != nullptr) ServerManager_DeleteServer(&server_);
  if (library_ != nullptr) ServerManager_Release(&library_);
  service_.reset();
  std::memset(info_.password, 0, sizeof info_.password);
}

// Resolves the device first. A MAC must answer the search. An IP outside the PC's subnets uses
// known when the caller gives it, and otherwise a search by that IP. Each later step returns
// ReportError's code at the first failure, and with open false the method stops once the server
// record is set.
int DeviceSession::Start(const DeviceOptions& options, bool open, const FoundDevice* known) {
  std::string ip;
  int32_t port = 80;
  if (auto mac = NormaliseMacText(options.device)) {
    FoundDevice record{};
    if (!FindDeviceRecord(options.device, record, ip, port))
      return ReportError(kSmConnectFailed, "device " + options.device + " did not answer the discovery search");
    ReachFoundDevice(record);
  } else if (!ParseIpPort(options.device, ip, port)) {
    return UsageError("DEVICE is IP[:PORT] or a MAC such as 00-02-D1-11-22-33");
  } else if (!InAnySubnetOfThePc(ip)) {
    // Perhaps a device on a factory address: the search tells the adapter it is on.
    if (known != nullptr) ReachFoundDevice(*known);
    FoundDevice record{};
    std::string found_ip;
    int32_t found_port = port;
    // A failed search here is not an error: the session continues with the parsed ip and port, and
    // found_ip and found_port are thrown away.
    if (known == nullptr && FindDeviceRecord(ip, record, found_ip, found_port)) ReachFoundDevice(record);
  }
  where_ = ip + ":" + std::to_string(port);

  std::string password = options.password;
  // --password, else SNAV_PASSWORD (both taken by the parser), else the terminal.
  if (!options.password_given && isatty(STDIN_FILENO)) password = ReadTerminalLine("Password: ", false);
  // A longer password is refused here rather than copied into info_.password.
  if (password.size() > 64) return UsageError("the password has at most 64 characters");
  // snprintf with %s writes at most the field's size minus one byte and always ends with a NUL, so
  // an overlong host or user is cut to fit the field.
  std::snprintf(info_.host, sizeof info_.host, "%s", ip.c_str());
  std::snprintf(info_.user, sizeof info_.user, "%s", options.user.c_str());
  std::snprintf(info_.password, sizeof info_.password, "%s", password.c_str());
  info_.http_port = port;
  info_.timeout_ms = options.timeout_ms;

  NetServiceOptions net;
  int32_t rc = NetService::Create(net, service_);
  if (rc != kNetOk) return ReportError(rc, "network service");
  ServerManager_VersionInfo version{};
  ServerManager_GetVersionInfo(&version);
  // The three library calls run in order, each only when the one before returned kSmOk, so the
  // code reported is that of the first failure.
  rc = ServerManager_Initial(&library_, service_.get(), 1, 0, &version);
  if (rc == kSmOk) rc = ServerManager_CreateServer(library_, &server_);
  if (rc == kSmOk) rc = ServerManager_SetServerInfo(server_, &info_);
  if (rc != kSmOk) return ReportError(rc, "device library: " + DeviceStatusText(rc));
  if (!open) return kExitOk;
  // Opening fills model_, up to its size, with the device's model text; where_ is already set for
  // the error message.
  rc = ServerManager_OpenServer(server_, model_, sizeof model_);
  if (rc != kSmOk) return ReportError(rc, "open " + where_ + ": " + DeviceStatusText(rc));
  return kExitOk;
}

}  // namespace cli
