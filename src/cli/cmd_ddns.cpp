// snav public-ip and snav ddns: the DDNS client's operations from the shell.

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cli/commands.h"
#include "cli/json.h"
#include "common/site.h"
#include "ddns/ddns_client.h"
#include "ddns/public_ip.h"
#include "netenv/netenv_detector.h"

namespace cli {
namespace {

constexpr const char* kAnyMac = "000000000000";

// --name VALUE pairs; false (with a usage message) on anything else.
bool TakeOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                 std::map<std::string, std::string>& values, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    bool found = false;
    for (const auto& name : known)
      if (args[i] == "--" + name) found = true;
    if (!found || i + 1 >= args.size()) {
      error = "unexpected '" + args[i] + "'";
      return false;
    }
    values[args[i].substr(2)] = args[i + 1];
    ++i;
  }
  return true;
}

bool ParseNumber(const std::string& text, uint32_t max, uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v > max) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

std::string Dotted(uint32_t be) {
  char text[16];
  FormatIpv4(be, text);
  return text;
}

// The library checks the MAC itself; a text snav cannot read goes on as given.
std::string MacArgument(const std::string& text) {
  auto normal = NormaliseMacText(text);
  return normal ? *normal : text.substr(0, 12);
}

// Workers of the parallel lookup that are still asking may outlive main's
// statics; leave without running destructors under their feet.
[[noreturn]] void ExitNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int Finish(int code) {
  if (ddns::PublicIPWorkersRunning() > 0) ExitNow(code);
  return code;
}

}  // namespace

int RunPublicIp(const std::vector<std::string>& args, const GlobalOptions& options) {
  std::map<std::string, std::string> v;
  std::string error;
  if (!TakeOptions(args, {"service", "timeout", "mac"}, v, error)) return UsageError("public-ip: " + error);
  uint32_t timeout = 10, service = 0;
  const bool one = v.count("service") != 0;
  if (one && !ParseNumber(v["service"], 1000, service)) return UsageError("--service takes a number");
  if (v.count("timeout") && (!ParseNumber(v["timeout"], 3600, timeout) || timeout == 0))
    return UsageError("--timeout takes whole seconds (1-3600)");
  std::string mac = v.count("mac") ? MacArgument(v["mac"]) : kAnyMac;

  std::string address;
  if (one) {
    uint32_t be = 0;
    int32_t rc = ddns::PublicAddressWorker(mac.c_str(), timeout, service, &be);
    if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));
    address = Dotted(be);
  } else {
    int32_t rc = ddns::LookupPublicIP(address, mac.c_str(), timeout);
    if (rc != 0) return Finish(ReportError(rc, "no check-IP service told the public address"));
  }
  if (options.json) {
    JsonWriter json;
    json.BeginObject().Key("address").String(address);
    if (one) json.Key("service").Number(service % 4);
    json.EndObject();
    std::printf("%s\n", json.str().c_str());
  } else {
    std::printf("%s\n", address.c_str());
  }
  return Finish(kExitOk);
}

int RunDdns(const std::vector<std::string>& args, const GlobalOptions& options) {
  if (args.empty() || (args[0] != "register" && args[0] != "request-key"))
    return UsageError("ddns takes register or request-key");
  const bool registering = args[0] == "register";
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::map<std::string, std::string> v;
  std::string error;
  if (!TakeOptions(rest, {"mac", "firmware", "host", "email", "key", "server", "provider", "timeout"}, v, error))
    return UsageError("ddns: " + error);
  for (const char* need : {"mac", "firmware", "host", "email"})
    if (v[need].empty()) return UsageError(std::string("ddns: --") + need + " is required");
  if (registering && v["key"].empty()) {
    if (const char* env = std::getenv("SNAV_DDNS_KEY")) v["key"] = env;
    if (v["key"].empty()) return UsageError("ddns register: --key (or SNAV_DDNS_KEY) is required");
  }
  uint32_t provider = 5, timeout = 0;
  if (v.count("provider") && !ParseNumber(v["provider"], 0xFFFF, provider))
    return UsageError("--provider takes a number");
  if (v.count("timeout") && !ParseNumber(v["timeout"], 3600, timeout))
    return UsageError("--timeout takes whole seconds");
  // A bare name lives in the maker's domain.
  std::string host = v["host"];
  if (host.find('.') == std::string::npos) host += std::string(".") + site::kDdnsServiceDomain;

  DDNSClientInitInfo info;
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  std::strncpy(info.mac, MacArgument(v["mac"]).c_str(), sizeof info.mac - 1);
  std::strncpy(info.firmware, v["firmware"].c_str(), sizeof info.firmware - 1);
  std::strncpy(info.server, site::kDdnsServerHost, sizeof info.server - 1);
  DDNSClientHandle client = nullptr;
  int32_t rc = DDNSClient_Initial(&client, &info);
  if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));

  DDNSClientRequest request{};
  request.provider = provider;
  request.host = host.c_str();
  request.email = v["email"].c_str();
  request.key = v["key"].c_str();
  if (!v["server"].empty()) {
    request.flags = DDNSCLIENT_FLAG_SERVER;
    request.server = v["server"].c_str();
  }
  uint32_t address = 0;
  rc = registering ? DDNSClient_ORNXRegister(client, &request, timeout, &address)
                   : DDNSClient_ORNXRequestKey(client, &request, timeout);
  DDNSClient_Release(&client);
  if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));
  if (options.json) {
    JsonWriter json;
    json.BeginObject().Key("result").Number(0).Key("host").String(host);
    if (registering) json.Key("address").String(address != 0 ? Dotted(address) : "");
    json.EndObject();
    std::printf("%s\n", json.str().c_str());
  } else if (registering) {
    std::printf("%s registered%s%s\n", host.c_str(), address != 0 ? " at " : "",
                address != 0 ? Dotted(address).c_str() : "");
  } else {
    std::printf("key of %s requested: the service mails it to the owner\n", host.c_str());
  }
  return kExitOk;
}

}  // namespace cli
