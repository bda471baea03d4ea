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

// Passed as the MAC when --mac is not given.
constexpr const char* kAnyMac = "000000000000";

std::string Dotted(uint32_t be) {
  char text[16];
  FormatIpv4(be, text);
  return text;
}

// The library checks the MAC itself; a text snav cannot read goes on as given.
std::string MacArgument(const std::string& text) {
  auto normal = NormaliseMacText(text);
  // When the text does not normalise, at most its first 12 characters go to the library, which
  // checks them itself.
  return normal ? *normal : text.substr(0, 12);
}

// Workers of the parallel lookup that are still asking may outlive main's
// statics; leave without running destructors under their feet.
[[noreturn]] void ExitNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int Finish(int code) {
  // The program exits at once only while lookup workers are still running; otherwise the code is
  // returned normally for main to finish.
  if (ddns::PublicIPWorkersRunning() > 0) ExitNow(code);
  return code;
}

}  // namespace

int RunPublicIp(CommandLine& line) {
  const PublicIpArgs& args = line.public_ip;
  // A missing --service gives 0 here, but `one` records whether one was named.
  const uint32_t timeout = args.timeout_s, service = args.service.value_or(0);
  const bool one = args.service.has_value();
  std::string mac = args.mac.empty() ? kAnyMac : MacArgument(args.mac);

  std::string address;
  if (one) {
    uint32_t be = 0;
    // A single named service is asked directly, and its address comes back in network byte order.
    int32_t rc = ddns::PublicAddressWorker(mac.c_str(), timeout, service, &be);
    if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));
    address = Dotted(be);
  } else {
    int32_t rc = ddns::LookupPublicIP(address, mac.c_str(), timeout);
    // Finish wraps the error too, because a failed parallel lookup may still leave workers
    // running.
    if (rc != 0) return Finish(ReportError(rc, "no check-IP service told the public address"));
  }
  if (line.global.json) {
    PrintJson(PublicIpJson(address, args.service));
  } else {
    std::printf("%s\n", address.c_str());
  }
  return Finish(kExitOk);
}

int RunDdns(CommandLine& line) {
  const DdnsArgs& v = line.ddns;
  const bool registering = v.registering;
  // A bare name lives in the maker's domain.
  std::string host = v.host;
  // A host with no dot gets the service domain appended, so "cam1" becomes "cam1." followed by the
  // domain.
  if (host.find('.') == std::string::npos) host += std::string(".") + site::kDdnsServiceDomain;

  DDNSClientInitInfo info;
  // Zeroing first lets each strncpy below, limited to size - 1, leave a terminating NUL.
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  std::strncpy(info.mac, MacArgument(v.mac).c_str(), sizeof info.mac - 1);
  std::strncpy(info.firmware, v.firmware.c_str(), sizeof info.firmware - 1);
  std::strncpy(info.server, site::kDdnsServerHost, sizeof info.server - 1);
  DDNSClientHandle client = nullptr;
  int32_t rc = DDNSClient_Initial(&client, &info);
  if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));

  DDNSClientRequest request{};
  request.provider = v.provider;
  request.host = host.c_str();
  request.email = v.email.c_str();
  request.key = v.key.c_str();
  if (!v.server.empty()) {
    // The server override is flagged only when --server was given.
    request.flags = DDNSCLIENT_FLAG_SERVER;
    request.server = v.server.c_str();
  }
  uint32_t address = 0;
  // Only registering fills address; when a key is requested it stays 0, and 0 means no address is
  // shown.
  rc = registering ? DDNSClient_ORNXRegister(client, &request, v.timeout_s, &address)
                   : DDNSClient_ORNXRequestKey(client, &request, v.timeout_s);
  // The client is released before rc is checked, so both outcomes free it.
  DDNSClient_Release(&client);
  if (rc != 0) return ReportError(rc, DDNSClient_ResultMessage(rc));
  if (line.global.json) {
    PrintJson(DdnsJson(host, registering, address != 0 ? Dotted(address) : ""));
  } else if (registering) {
    std::printf("%s registered%s%s\n", host.c_str(), address != 0 ? " at " : "",
                address != 0 ? Dotted(address).c_str() : "");
  } else {
    std::printf("key of %s requested: the service mails it to the owner\n", host.c_str());
  }
  return kExitOk;
}

}  // namespace cli
