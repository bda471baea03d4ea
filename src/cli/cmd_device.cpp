// Device commands over the command layer: open, param, cgi, reboot, passwd,
// time. Each is a thin parser and printer around ServerManager_ calls.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/device_commands.h"
#include "cli/commands.h"
#include "cli/device_session.h"
#include "cli/json.h"
#include "devaccess/sm_status.h"

namespace cli {
namespace {

using namespace devaccess;

constexpr int32_t kValueBuffer = 10240;
constexpr int32_t kCgiBuffer = 4 * 1024 * 1024;

int Fail(int32_t rc, const std::string& what) { return ReportError(rc, what + ": " + DeviceStatusText(rc)); }

void PrintOk(const GlobalOptions& global, const char* text) {
  if (global.json)
    std::printf("{\"ok\":true}\n");
  else
    std::printf("%s\n", text);
}

// The whole value, growing the buffer once when the first one was too small.
int32_t GetValue(ServerHandle server, const std::string& name, std::string& value) {
  std::vector<char> buffer(kValueBuffer);
  int32_t length = kValueBuffer;
  int32_t rc = ServerManager_GetParamValue(server, name.c_str(), buffer.data(), &length);
  if (rc == kApiValueCut) {
    // length counts UTF-16 units; a unit takes at most three UTF-8 bytes.
    buffer.assign(static_cast<size_t>(length) * 3 + 1, '\0');
    length = static_cast<int32_t>(buffer.size());
    rc = ServerManager_GetParamValue(server, name.c_str(), buffer.data(), &length);
  }
  if (rc == kSmOk) value = buffer.data();
  return rc;
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case 0: return "HTTP-API";
    case 1: case 2: case 3: case 4: return "legacy";
    default: return "unknown";
  }
}

}  // namespace

int RunOpen(const std::vector<std::string>& args, const GlobalOptions& global) {
  DeviceOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseDeviceOptions(args, options, rest); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("open: unexpected '" + rest[0] + "'");
  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  int32_t kind = -1;
  ServerManager_GetServerKind(session.server(), &kind);
  std::string firmware;
  if (GetValue(session.server(), "firmwareversion", firmware) != kSmOk) firmware.clear();
  if (global.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("device").String(session.where())
        .Key("model").String(session.model())
        .Key("kind").Number(kind)
        .Key("kind_name").String(KindName(kind))
        .Key("firmware").String(firmware)
        .EndObject();
    std::printf("%s\n", json.str().c_str());
  } else {
    std::printf("device:   %s\nmodel:    %s\nkind:     %d (%s)\nfirmware: %s\n", session.where().c_str(),
                session.model(), kind, KindName(kind), firmware.c_str());
  }
  return kExitOk;
}

int RunParam(const std::vector<std::string>& args, const GlobalOptions& global) {
  if (args.empty() || (args[0] != "get" && args[0] != "set")) return UsageError("param: get or set");
  const bool set = args[0] == "set";
  DeviceOptions options;
  std::vector<std::string> rest;
  std::vector<std::string> tail(args.begin() + 1, args.end());
  if (int rc = ParseDeviceOptions(tail, options, rest, {"--apply", "--new"}); rc != kExitOk) return rc;
  bool apply = false, add_new = false;
  std::vector<std::string> items;
  for (const auto& w : rest) {
    if (w == "--apply")
      apply = true;
    else if (w == "--new")
      add_new = true;
    else
      items.push_back(w);
  }
  if (items.empty()) return UsageError(set ? "param set: NAME=VALUE expected" : "param get: NAME expected");
  if (!set && (apply || add_new)) return UsageError("param get: --apply and --new belong to param set");
  for (const auto& item : items)
    if (set && (item.find('=') == std::string::npos || item[0] == '='))
      return UsageError("param set: '" + item + "' is not NAME=VALUE");

  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  if (!set) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& name : items) {
      std::string value;
      int32_t rc = GetValue(session.server(), name, value);
      if (rc != kSmOk) return Fail(rc, name);
      values.emplace_back(name, value);
    }
    if (global.json) {
      JsonWriter json;
      json.BeginObject().Key("params").BeginObject();
      for (const auto& [name, value] : values) json.Key(name).String(value);
      json.EndObject().EndObject();
      std::printf("%s\n", json.str().c_str());
    } else {
      for (const auto& [name, value] : values) std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return kExitOk;
  }

  for (const auto& item : items) {
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    int32_t rc = ServerManager_SetParamValue(session.server(), name.c_str(), value.c_str(), add_new ? 0 : 1);
    if (rc != kSmOk) return Fail(rc, name);
  }
  if (apply) {
    int32_t rc = ServerManager_UpdateRemoteConfigBlock(session.server());
    if (rc != kSmOk) return Fail(rc, "apply");
  }
  if (global.json) {
    JsonWriter json;
    json.BeginObject().Key("queued").Number(static_cast<long long>(items.size()));
    json.Key("applied").Bool(apply).EndObject();
    std::printf("%s\n", json.str().c_str());
  } else if (apply) {
    std::printf("%zu change%s applied; the device restarts\n", items.size(), items.size() == 1 ? "" : "s");
  } else {
    std::printf("%zu change%s checked and queued, not sent (add --apply to send them)\n", items.size(),
                items.size() == 1 ? "" : "s");
  }
  return kExitOk;
}

int RunCgi(const std::vector<std::string>& args, const GlobalOptions& global) {
  DeviceOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseDeviceOptions(args, options, rest, {"--post"}); rc != kExitOk) return rc;
  bool post = false;
  std::string path;
  for (const auto& w : rest) {
    if (w == "--post")
      post = true;
    else if (path.empty())
      path = w;
    else
      return UsageError("cgi: unexpected '" + w + "'");
  }
  if (path.empty() || path[0] != '/') return UsageError("cgi: PATH must begin with '/'");
  DeviceSession session;
  if (int rc = session.Start(options, false); rc != kExitOk) return rc;
  std::vector<char> body(kCgiBuffer);
  int32_t length = kCgiBuffer;
  int32_t rc = ServerManager_SendHttpRequestByInfo(session.library(), &session.info(), path.c_str(), post ? 1 : 0,
                                                   body.data(), &length, 0);
  if (rc != kSmOk && rc != kSmMoreData) return Fail(rc, path);
  std::string_view text(body.data(), static_cast<size_t>(length));
  if (global.json) {
    JsonWriter json;
    json.BeginObject().Key("body").String(text).Key("complete").Bool(rc == kSmOk).EndObject();
    std::printf("%s\n", json.str().c_str());
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (rc == kSmMoreData) std::fprintf(stderr, "snav: reply cut at %d bytes\n", length);
  }
  return kExitOk;
}

int RunReboot(const std::vector<std::string>& args, const GlobalOptions& global) {
  DeviceOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseDeviceOptions(args, options, rest); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("reboot: unexpected '" + rest[0] + "'");
  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  ServerManager_ResetSystemBlock(session.server());
  PrintOk(global, "restart requested");
  return kExitOk;
}

int RunPasswd(const std::vector<std::string>& args, const GlobalOptions& global) {
  DeviceOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseDeviceOptions(args, options, rest); rc != kExitOk) return rc;
  if (rest.size() != 1) return UsageError("passwd: DEVICE NEW expected");
  if (rest[0].size() > 64) return UsageError("passwd: the new password has at most 64 characters");
  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  int32_t rc = ServerManager_SetSystemPasswdBlock(session.server(), rest[0].c_str());
  if (rc != kSmOk) return Fail(rc, "passwd");
  PrintOk(global, "password changed");
  return kExitOk;
}

int RunTime(const std::vector<std::string>& args, const GlobalOptions& global) {
  DeviceOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseDeviceOptions(args, options, rest); rc != kExitOk) return rc;
  if (rest.size() != 2) return UsageError("time: DEVICE DATE TIME expected (or auto / keep)");
  DeviceSession session;
  if (int rc = session.Start(options, true); rc != kExitOk) return rc;
  int32_t rc = ServerManager_SetSystemTimeBlock(session.server(), rest[0].c_str(), rest[1].c_str());
  if (rc != kSmOk) return Fail(rc, "time");
  PrintOk(global, "clock set");
  return kExitOk;
}

}  // namespace cli
