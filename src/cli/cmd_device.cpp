// Device commands over the command layer: open, param, cgi, reboot, passwd,
// time. Each is a thin parser and printer around ServerManager_ calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "cli/commands.h"
#include "cli/device_commands.h"
#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/onvif_session.h"
#include "devaccess/sm_status.h"

namespace cli {
namespace {

using namespace devaccess;

// Room for a parameter value on the first try; GetValue grows it once if the device reports the
// value cut.
constexpr int32_t kValueBuffer = 10240;
// Bytes available for a CGI reply; a longer reply comes back cut with kSmMoreData.
constexpr int32_t kCgiBuffer = 4 * 1024 * 1024;

// Adds the device status text to the operation's name, for example "reboot: " followed by that
// text.
int Fail(int32_t rc, const std::string& what) { return ReportError(rc, what + ": " + DeviceStatusText(rc)); }

void PrintOk(const GlobalOptions& global, const char* text) {
  if (global.json)
    PrintJson(OkJson());
  else
    std::printf("%s\n", text);
}

// The whole value, growing the buffer once when the first one was too small.
int32_t GetValue(ServerHandle server, const std::string& name, std::string& value) {
  // Both the buffer and the length start at kValueBuffer; the call overwrites length with the
  // value's size.
  std::vector<char> buffer(kValueBuffer);
  int32_t length = kValueBuffer;
  int32_t rc = ServerManager_GetParamValue(server, name.c_str(), buffer.data(), &length);
  // For example, a reported length of 5000 units gives a second buffer of 15001 bytes, which
  // leaves one for the NUL.
  if (rc == kApiValueCut) {
    // length counts UTF-16 units; a unit takes at most three UTF-8 bytes.
    buffer.assign(static_cast<size_t>(length) * 3 + 1, '\0');
    length = static_cast<int32_t>(buffer.size());
    rc = ServerManager_GetParamValue(server, name.c_str(), buffer.data(), &length);
  }
  // value is changed only on success; on any other code the caller's string is left as it was.
  if (rc == kSmOk) value = buffer.data();
  return rc;
}

// reboot, passwd, time: one call on the opened device, then a line.
int RunOneCall(CommandLine& line, const char* what, const char* done,
               const std::function<int32_t(ServerHandle)>& call, const FoundDevice* known = nullptr) {
  // The session must start before the call gets its server handle; a failed start returns the
  // session's own exit code.
  DeviceSession session;
  if (int rc = session.Start(line.device, true, known); rc != kExitOk) return rc;
  int32_t rc = call(session.server());
  // The call's status goes through Fail, so the printed error names the operation given in `what`.
  if (rc != kSmOk) return Fail(rc, what);
  PrintOk(line.global, done);
  return kExitOk;
}

const char* KindName(int32_t kind) {
  // Kind 0 is named HTTP-API, 1 to 4 are legacy, and anything else, including the -1 that RunOpen
  // starts with, is unknown.
  switch (kind) {
    case 0: return "HTTP-API";
    case 1: case 2: case 3: case 4: return "legacy";
    default: return "unknown";
  }
}

// Which generation a device command talks to: --protocol, else for a device
// given by address the maker's search, then ONVIF's answer.
struct DeviceKind {
  bool onvif = false;
  bool detected = false;  // the search missed it and it answered ONVIF
  bool searched = false;  // found holds the native search's record
  FoundDevice found{};
};

DeviceKind FindDeviceKind(const CommandLine& line) {
  DeviceKind kind;
  kind.onvif = line.device.protocol == "onvif";
  std::string ip;
  int32_t port = 80;
  // Detection runs only when no --protocol was given and the device text parses as an address with
  // an optional port (80 when none is given).
  if (line.device.protocol.empty() && ParseIpPort(line.device.device, ip, port)) {
    std::string found_ip;
    int32_t found_port = port;
    kind.searched = FindDeviceRecord(line.device.device, kind.found, found_ip, found_port);
    // ONVIF is asked only when the native search missed the address, so a device found by both is
    // treated as native.
    if (!kind.searched && AnswersOnvif(ip, port, static_cast<int32_t>(line.device.timeout_ms)))
      kind.onvif = kind.detected = true;
  }
  return kind;
}

// The device options as the ONVIF commands take them; the password moves.
KeeperOptions& OnvifOptionsOf(CommandLine& line) {
  DeviceOptions& d = line.device;
  KeeperOptions& k = line.session;
  k.device = d.device;
  k.password = d.password;
  k.password_given = d.password_given;
  // Without an explicit --user, the session options keep whatever user they already hold.
  if (d.user_given) k.user = d.user;  // else the configuration's, if any
  // A device timeout of exactly 45000 ms is passed on as 0; any other value is copied as it is.
  k.timeout_ms = d.timeout_ms == 45000 ? 0 : d.timeout_ms;
  // The password is wiped from the device options after the copy, so only the session options keep
  // it.
  std::fill(d.password.begin(), d.password.end(), '\0');
  return k;
}

}  // namespace

int RunOpen(CommandLine& line) {
  const GlobalOptions& global = line.global;
  const DeviceOptions& options = line.device;
  DeviceKind found = FindDeviceKind(line);
  if (found.onvif) {
    KeeperOptions& k = OnvifOptionsOf(line);
    OnvifSession s;
    // A device found by probing is started directly, while one named with --protocol onvif goes
    // through Open.
    if (int rc = found.detected ? s.Start(k) : s.Open(k); rc != kExitOk) return rc;
    const auto& info = s.model().info;
    if (global.json)
      PrintJson(OnvifOpenJson(s.where(), info.model, info.firmware));
    else
      std::printf("device:   %s\nmodel:    %s\nkind:     onvif\nfirmware: %s\n", s.where().c_str(), info.model.c_str(),
                  info.firmware.c_str());
    return kExitOk;
  }
  DeviceSession session;
  // The native search's record is passed on only when the search found the device; otherwise the
  // session gets nullptr.
  if (int rc = session.Start(options, true, found.searched ? &found.found : nullptr); rc != kExitOk) return rc;
  int32_t kind = -1;
  // The status is not checked: on failure kind stays -1 and prints as "unknown".
  ServerManager_GetServerKind(session.server(), &kind);
  std::string firmware;
  // Firmware that cannot be read prints as an empty field instead of ending the command.
  if (GetValue(session.server(), "firmwareversion", firmware) != kSmOk) firmware.clear();
  if (global.json) {
    PrintJson(OpenJson(session.where(), session.model(), kind, KindName(kind), firmware));
  } else {
    std::printf("device:   %s\nmodel:    %s\nkind:     %d (%s)\nfirmware: %s\n", session.where().c_str(),
                session.model(), kind, KindName(kind), firmware.c_str());
  }
  return kExitOk;
}

int RunParam(CommandLine& line) {
  const GlobalOptions& global = line.global;
  const DeviceOptions& options = line.device;
  const bool set = line.param.set;
  const bool apply = line.param.apply, add_new = line.param.add_new;
  const std::vector<std::string>& items = line.param.items;

  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  if (!set) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& name : items) {
      std::string value;
      int32_t rc = GetValue(session.server(), name, value);
      // The first name that fails ends the command, and none of the values already read are
      // printed.
      if (rc != kSmOk) return Fail(rc, name);
      values.emplace_back(name, value);
    }
    if (global.json) {
      PrintJson(ParamGetJson(values));
    } else {
      for (const auto& [name, value] : values) std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return kExitOk;
  }

  for (const auto& item : items) {
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    // Each item is split at its first '=', so "a=b=c" sets a to "b=c".
    int32_t rc = ServerManager_SetParamValue(session.server(), name.c_str(), value.c_str(), add_new ? 0 : 1);
    if (rc != kSmOk) return Fail(rc, name);
  }
  // The queued values are sent in one apply, after every set has succeeded; a failed set returns
  // before anything is applied.
  if (apply) {
    int32_t rc = ServerManager_UpdateRemoteConfigBlock(session.server());
    if (rc != kSmOk) return Fail(rc, "apply");
  }
  if (global.json) {
    PrintJson(ParamSetJson(items.size(), apply));
  } else if (apply) {
    std::printf("%zu change%s applied; the device restarts\n", items.size(), items.size() == 1 ? "" : "s");
  } else {
    std::printf("%zu change%s checked and queued, not sent (add --apply to send them)\n", items.size(),
                items.size() == 1 ? "" : "s");
  }
  return kExitOk;
}

int RunCgi(CommandLine& line) {
  const GlobalOptions& global = line.global;
  const DeviceOptions& options = line.device;
  const bool post = line.cgi.post;
  const std::string& path = line.cgi.path;
  DeviceSession session;
  if (int rc = session.Start(options, false); rc != kExitOk) return rc;
  std::vector<char> body(kCgiBuffer);
  int32_t length = kCgiBuffer;
  // The request uses the session's library and connection info instead of its server handle.
  int32_t rc = ServerManager_SendHttpRequestByInfo(session.library(), &session.info(), path.c_str(), post ? 1 : 0,
                                                   body.data(), &length, 0);
  // kSmMoreData is accepted as a reply cut at the buffer's size, and length then holds the bytes
  // received.
  if (rc != kSmOk && rc != kSmMoreData) return Fail(rc, path);
  std::string_view text(body.data(), static_cast<size_t>(length));
  if (global.json) {
    PrintJson(CgiJson(text, rc == kSmOk));
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (rc == kSmMoreData) std::fprintf(stderr, "snav: reply cut at %d bytes\n", length);
  }
  return kExitOk;
}

int RunReboot(CommandLine& line) {
  DeviceKind kind = FindDeviceKind(line);
  // ONVIF devices reboot through the ONVIF path, using the options that OnvifOptionsOf builds.
  if (kind.onvif) return OnvifReboot(OnvifOptionsOf(line), line.global, false, kind.detected);
  return RunOneCall(
      line, "reboot", "restart requested",
      [](ServerHandle server) {
        // The reboot is reported as requested whatever the device answers.
        ServerManager_ResetSystemBlock(server);  // what it returns is not reported
        return kSmOk;
      },
      kind.searched ? &kind.found : nullptr);
}

int RunPasswd(CommandLine& line) {
  return RunOneCall(line, "passwd", "password changed", [&](ServerHandle server) {
    return ServerManager_SetSystemPasswdBlock(server, line.new_password.c_str());
  });
}

int RunTime(CommandLine& line) {
  return RunOneCall(line, "time", "clock set", [&](ServerHandle server) {
    return ServerManager_SetSystemTimeBlock(server, line.time.date.c_str(), line.time.time.c_str());
  });
}

}  // namespace cli
