// Device maintenance: applying changes, reboot, factory restore, password
// and clock, each with the command of the server's kind.
#include <cstdio>
#include <cstring>
#include <string>

#include "devaccess/param_cache.h"
#include "devaccess/server_manager.h"
#include "devaccess/server_manager_internal.h"
#include "devaccess/sm_status.h"

using namespace devaccess;

namespace {

constexpr size_t kPasswordCommandSize = 256;
constexpr size_t kTimeCommandSize = 128;
constexpr size_t kMaxPassword = 64;
// How many times the new record is offered to the opened object after a password change.
constexpr int kHandOverTries = 16;

// Date and time texts stand unencoded in the command: only the characters
// of dates and times may, so a text cannot add parameters.
bool IsDateTimeText(const char* text) {
  // Null or empty text is refused; "12:30:00", "auto" and "keep" pass, while anything containing
  // '&', '=' or a blank is refused.
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int32_t ServerManager_ResetSystemBlock(ServerHandle server) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  const char* command = nullptr;
  // A server of unknown kind gets no reset request, and the call still reports success.
  switch (server->kind) {
    case kKindHttpApi:
    case kKindLegacy1:
    case kKindLegacy2: command = "/cgi-bin/admin/setparam.cgi?system_reset=1"; break;
    case kKindLegacy3: command = "/setup/reset.cgi"; break;
    case kKindLegacy4: command = "/cgi-bin/reset.cgi"; break;
    default: return kSmOk;
  }
  // The device restarts: whatever the request reports is of no interest.
  ServerManager_SendHttpCommandBlock(server, command, 0);
  return kSmOk;
}

int32_t ServerManager_UpdateRemoteConfigBlock(ServerHandle server) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  rc = server->object->UpdateRemoteConfig();
  int32_t mapped;
  // Authentication failure and time-out end the update at once, with no reset and the pending flag
  // left set.
  if (MapUpdateResult(rc, mapped)) return mapped;
  // Only full success clears the flag; any other unmapped failure still leads to the reset below
  // and is then returned.
  if (rc == kSmOk) server->changes_pending = false;
  // For HTTP-API and legacy kind 2 the update is followed by a reset whose result is ignored.
  if (server->kind == kKindHttpApi || server->kind == kKindLegacy2) ServerManager_ResetSystemBlock(server);
  return rc;
}

int32_t ServerManager_RestoreFactoryDefaultBlock(ServerHandle server) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  const char* command = nullptr;
  int32_t post = 0;
  switch (server->kind) {
    case kKindHttpApi:
    case kKindLegacy1:
    case kKindLegacy2: command = "/cgi-bin/admin/setparam.cgi?system_restore=1"; break;
    case kKindLegacy3: command = "/setup/restore.cgi"; break;
    case kKindLegacy4:
      command = "/cgi-bin/factory.cgi?restart=go";
      post = 1;
      break;
    // Unlike ResetSystemBlock, an unknown kind is reported here as kSmNotThisKind.
    default: return kSmNotThisKind;
  }
  rc = ServerManager_SendHttpCommandBlock(server, command, post);
  // A device that restores drops the connection before it answers.
  return rc == kNetPeerClosed ? kSmOk : rc;
}

int32_t ServerManager_SetSystemPasswdBlock(ServerHandle server, const char* password) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (password == nullptr) return kSmInvalidArgument;
  // The stored record keeps at most 64 characters: a longer password would
  // be set on the device and then never sent right again.
  if (std::strlen(password) > kMaxPassword) return kSmInvalidArgument;
  // Legacy kinds refuse while SetParamValue changes have not been applied; kind 4 itself sets the
  // password through UpdateRemoteConfigBlock, which would also send those changes.
  if (server->kind != kKindHttpApi && server->changes_pending) return kSmChangesPending;

  std::string encoded;
  if (!UrlEncodeValue(password, encoded)) return kSmInvalidArgument;
  char command[kPasswordCommandSize];
  int n = -1;
  int32_t post = 0;
  switch (server->kind) {
    case kKindHttpApi:
      n = std::snprintf(command, sizeof command, "/cgi-bin/admin/setparam.cgi?security_user_i0_pass=%s",
                        encoded.c_str());
      break;
    case kKindLegacy1:
    case kKindLegacy2:
      n = std::snprintf(command, sizeof command, "/cgi-bin/admin/setparam.cgi?security.userpass.0=%s",
                        encoded.c_str());
      break;
    case kKindLegacy3:
      n = std::snprintf(command, sizeof command, "/setup/security.cgi?rootpass=%s", encoded.c_str());
      post = 1;
      break;
    // Kind 4 builds no command; n = 0 only lets it pass the length check below.
    case kKindLegacy4: n = 0; break;
    default: return kSmNotThisKind;
  }
  // A cut command is refused, not sent; with the 50-character HTTP-API prefix, an encoded password
  // longer than 205 characters fails here.
  if (n < 0 || static_cast<size_t>(n) >= sizeof command) return kSmInvalidArgument;

  if (server->kind == kKindLegacy4) {
    // must_exist 1 makes a missing parameter fail as kSmNoSuchParam, and the update applies the
    // change and clears the pending flag.
    rc = ServerManager_SetParamValue(server, "security_user_i0_pass", password, 1);
    if (rc == kSmOk) rc = ServerManager_UpdateRemoteConfigBlock(server);
  } else {
    rc = ServerManager_SendHttpCommandBlock(server, command, post);
  }
  if (rc != kSmOk) return rc;

  // Once the device has accepted the new password, the stored record is updated so later requests
  // authenticate with it; the length check above keeps it within the 66-byte field.
  ServerInfo info = server->info;
  std::snprintf(info.password, sizeof info.password, "%s", password);
  rc = ServerManager_SetServerInfo(server, &info);
  if (rc != kSmOk) return rc;
  // The object's record is updated separately; after 16 refusals the last code is returned,
  // although the device password has already changed.
  for (int i = 0; i < kHandOverTries; ++i) {
    rc = server->object->SetServerInfo(server->info);
    if (rc == kSmOk) break;
  }
  return rc;
}

int32_t ServerManager_SetSystemTimeBlock(ServerHandle server, const char* date, const char* time) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (!IsDateTimeText(date) || !IsDateTimeText(time)) return kSmInvalidArgument;
  char command[kTimeCommandSize];
  int n = -1;
  int32_t post = 0;
  const bool date_auto = std::strcmp(date, "auto") == 0, time_auto = std::strcmp(time, "auto") == 0;
  switch (server->kind) {
    case kKindHttpApi:
    case kKindLegacy1:
    case kKindLegacy2:
      n = std::snprintf(command, sizeof command,
                        "/cgi-bin/admin/setparam.cgi?system_date=%s&system_time=%s&system_updateinterval=%s", date,
                        time, date_auto && time_auto ? "3600" : "0");
      break;
    case kKindLegacy3:
    case kKindLegacy4:
      post = 1;
      // "auto" in either text wins over "keep"; only when neither appears are the date and time
      // sent for a manual setting.
      if (date_auto || time_auto)
        n = std::snprintf(command, sizeof command, "/setup/system.cgi?method=auto");
      else if (std::strcmp(date, "keep") == 0 || std::strcmp(time, "keep") == 0)
        n = std::snprintf(command, sizeof command, "/setup/system.cgi?method=keep");
      else
        n = std::snprintf(command, sizeof command, "/setup/system.cgi?method=manu&date=%s&time=%s", date, time);
      break;
    default: return kSmNotThisKind;
  }
  // A command that would not fit in 128 bytes is refused rather than sent cut.
  if (n < 0 || static_cast<size_t>(n) >= sizeof command) return kSmInvalidArgument;
  return ServerManager_SendHttpCommandBlock(server, command, post);
}
