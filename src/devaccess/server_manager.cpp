/*
 * Implements the public ServerManager_ routines over two handle types: a library handle that owns
 * a fixed table of server slots and up to two firmware implementations, and server handles that
 * each hold one slot, a stored ServerInfo and, once opened, one ServerImpl object. Calls run
 * Initial, CreateServer, SetServerInfo, OpenServer, then parameter and command operations, then
 * DeleteServer and Release. OpenServer tries the HTTP-API implementation first and falls back to
 * the legacy one, and later operations go to the object it chose. The slot table and its in-use
 * count are shared under the library mutex, and implementation codes are turned into public codes
 * by the sm_status mapping routines.
 */
#include "devaccess/server_manager.h"

#include <cstring>

#include "devaccess/http_api.h"
#include "devaccess/server_manager_internal.h"
#include "devaccess/sm_status.h"
#include "platform/trace.h"

using namespace devaccess;

namespace {

constexpr ServerManager_VersionInfo kLibraryVersion{2, 0, 0, 15};
constexpr ServerManager_VersionInfo kHttpApiVersion{1, 4, 0, 8};

// Rejects null and any pointer whose first word is not the library ident; Release sets the ident
// to 0 just before deleting.
bool LibraryValid(ServerManagerHandle library) {
  return library != nullptr && library->ident == ServerManagerLibrary::kIdent;
}

// The stored record with the defaults applied.
ServerInfo WithDefaults(const ServerInfo& in) {
  ServerInfo info = in;
  // Each text field is terminated at its last byte, so a record filled without terminators still
  // reads as strings; a host of 129 non-null bytes is cut to 128.
  info.host[sizeof info.host - 1] = '\0';
  info.user[sizeof info.user - 1] = '\0';
  info.password[sizeof info.password - 1] = '\0';
  if (info.user[0] == '\0') std::strcpy(info.user, "root");
  if (info.http_port == 0) info.http_port = 80;
  if (info.ftp_port == 0) info.ftp_port = 21;
  return info;
}

// Empties the model text after a failed HTTP-API Open, so neither the legacy attempt nor the
// caller sees a partial model from it.
void ClearModel(char* model, int32_t size) {
  if (model != nullptr && size > 0) model[0] = '\0';
}

}  // namespace

namespace devaccess {

int32_t CheckServer(ServerHandle server, bool must_be_opened) {
  if (server == nullptr || server->ident != ServerManagerServer::kIdent) return kSmBadHandle;
  if (must_be_opened && !server->opened) return kSmNotOpened;
  return kSmOk;
}

}  // namespace devaccess

int32_t ServerManager_GetVersionInfo(ServerManager_VersionInfo* version) {
  if (version == nullptr) return kSmInvalidArgument;
  *version = kLibraryVersion;
  return kSmOk;
}

int32_t ServerManager_Initial(ServerManagerHandle* handle, NetService* service, int32_t max_servers,
                              int32_t reserved, const ServerManager_VersionInfo* version) {
  if (handle == nullptr || service == nullptr || version == nullptr) return kSmInvalidArgument;
  // Only a zero reserved value and major version 2 are accepted; the other version parts are not
  // checked.
  if (reserved != 0 || version->major != 2) return kSmUnsupportedVersion;
  if (max_servers <= 0) return kSmInvalidArgument;
  auto library = std::make_unique<ServerManagerLibrary>();
  library->max_servers = max_servers;
  // One slot per allowed server, null meaning free; CreateServer hands out the first free one.
  library->table.assign(static_cast<size_t>(max_servers), nullptr);
  library->service = service;
  library->http_api = CreateHttpApiImplementation(*service, max_servers);
  // An implementation whose Initial fails is dropped and the library works with the other one;
  // only when neither is left is creation refused, and the unique_ptr frees the half-built
  // library.
  if (library->http_api && library->http_api->Initial(kHttpApiVersion) != kSmOk) library->http_api.reset();
  library->legacy = CreateLegacyImplementation(*service, max_servers);
  if (library->legacy && library->legacy->Initial(kLibraryVersion) != kSmOk) library->legacy.reset();
  if (!library->http_api && !library->legacy) return kSmNoImplementation;
  *handle = library.release();
  return kSmOk;
}

int32_t ServerManager_Release(ServerManagerHandle* handle) {
  if (handle == nullptr || !LibraryValid(*handle)) return kSmBadHandle;
  ServerManagerLibrary* library = *handle;
  // Each slot is read under the lock but deleted outside it, because DeleteServer takes the same
  // non-recursive mutex and would deadlock.
  for (size_t i = 0; i < library->table.size(); ++i) {
    ServerHandle server;
    {
      std::lock_guard lock(library->lock);
      server = library->table[i];
    }
    if (server == nullptr) continue;
    int32_t rc = ServerManager_DeleteServer(&server);
    // A server whose object refuses PrepareDelete stops the release: the library stays valid,
    // servers already deleted stay deleted, and the call can be repeated.
    if (rc != kSmOk) return rc;
  }
  library->ident = 0;
  delete library;
  *handle = nullptr;
  return kSmOk;
}

int32_t ServerManager_CreateServer(ServerManagerHandle library, ServerHandle* server) {
  if (!LibraryValid(library)) return kSmBadHandle;
  if (server == nullptr) return kSmInvalidArgument;
  std::lock_guard lock(library->lock);
  for (size_t i = 0; i < library->table.size(); ++i) {
    if (library->table[i] != nullptr) continue;
    auto* created = new ServerManagerServer();
    created->library = library;
    // The slot index is stored so DeleteServer can free its slot without searching the table.
    created->entry = i;
    library->table[i] = created;
    ++library->servers_in_use;
    *server = created;
    return kSmOk;
  }
  return kSmNoFreeServer;
}

int32_t ServerManager_DeleteServer(ServerHandle* server) {
  if (server == nullptr) return kSmInvalidArgument;
  int32_t rc = CheckServer(*server, false);
  if (rc != kSmOk) return rc;
  ServerHandle s = *server;
  // Only an opened object is asked to wait for its requests; if it refuses, the handle stays fully
  // intact and the caller can retry.
  if (s->opened && s->object) {
    rc = s->object->PrepareDelete();
    if (rc != kSmOk) return rc;
  }
  s->object.reset();
  {
    std::lock_guard lock(s->library->lock);
    s->library->table[s->entry] = nullptr;
    --s->library->servers_in_use;
  }
  s->ident = 0;
  delete s;
  *server = nullptr;
  return kSmOk;
}

int32_t ServerManager_SetServerInfo(ServerHandle server, const ServerInfo* info) {
  int32_t rc = CheckServer(server, false);
  if (rc != kSmOk) return rc;
  if (info == nullptr) return kSmInvalidArgument;
  // Only the stored record changes; it reaches an implementation when OpenServer creates an object
  // from it or when the object's SetServerInfo is called.
  server->info = WithDefaults(*info);
  return kSmOk;
}

int32_t ServerManager_OpenServer(ServerHandle server, char* model, int32_t model_size) {
  int32_t rc = CheckServer(server, false);
  if (rc != kSmOk) return rc;
  if (model == nullptr || model_size <= 0) return kSmInvalidArgument;
  ServerManagerLibrary* library = server->library;
  size_t size = static_cast<size_t>(model_size);
  // Opening again replaces the object; requests still using it finish first.
  if (server->object) {
    rc = server->object->PrepareDelete();
    if (rc != kSmOk) return rc;
    server->object.reset();
    server->opened = false;
    server->implementation = nullptr;
  }

  // Starts as not-this-kind so that, without an HTTP-API implementation, the final result is
  // decided by the legacy attempt alone.
  int32_t api_result = kSmNotThisKind;
  if (library->http_api) {
    std::unique_ptr<ServerImpl> object;
    rc = library->http_api->CreateServer(server->info, object);
    if (rc == kSmOk) rc = object->Open(model, size);
    if (rc == kSmOk) {
      server->object = std::move(object);
      server->implementation = library->http_api.get();
      server->kind = kKindHttpApi;
      server->opened = true;
      return kSmOk;
    }
    object.reset();
    ClearModel(model, model_size);
    // These codes mean the device is not of the HTTP-API kind, so the legacy implementation is
    // tried next.
    if (rc == kHttpNotFound || rc == kApiNoCapability || rc == kSmNotThisKind) {
      api_result = kSmNotThisKind;
    } else {
      api_result = MapImplementationResult(rc);
      // A time-out returns at once without trying legacy; any other failure is kept and legacy is
      // still tried.
      if (api_result == kSmTimeout) return api_result;
    }
  }
  platform::Trace("ServerManager_OpenServer", "HTTP-API attempt 0x%08X", static_cast<unsigned>(api_result));

  int32_t legacy_result = kSmNotThisKind;
  if (library->legacy) {
    std::unique_ptr<ServerImpl> object;
    legacy_result = library->legacy->CreateServer(server->info, object);
    if (legacy_result == kSmOk) legacy_result = object->Open(model, size);
    if (legacy_result == kSmOk) {
      // The legacy kind (1 to 4) comes from the model text its Open wrote into the caller's
      // buffer.
      server->kind = KindFromModelText(model, size);
      server->object = std::move(object);
      server->implementation = library->legacy.get();
      server->opened = true;
      return kSmOk;
    }
  }
  // If legacy says not-this-kind, the HTTP-API outcome wins: an HTTP-API authentication failure
  // plus a legacy not-this-kind returns kSmAuthFailed; if both say not-this-kind, kSmNotThisKind
  // is returned; otherwise the legacy code is returned.
  return legacy_result == kSmNotThisKind ? api_result : legacy_result;
}

int32_t ServerManager_IsHttpApiServer(ServerHandle server, int32_t* is_http_api) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (is_http_api == nullptr) return kSmInvalidArgument;
  *is_http_api = server->kind == kKindHttpApi ? 1 : 0;
  return kSmOk;
}

int32_t ServerManager_GetServerKind(ServerHandle server, int32_t* kind) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (kind == nullptr) return kSmInvalidArgument;
  *kind = server->kind;
  return kSmOk;
}

int32_t ServerManager_GetParamValue(ServerHandle server, const char* name, char* value, int32_t* length) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (name == nullptr || value == nullptr || length == nullptr || *length <= 0) return kSmInvalidArgument;
  size_t whole = 0;
  rc = server->object->GetParamValue(name, value, static_cast<size_t>(*length), whole);
  *length = static_cast<int32_t>(whole);
  return MapGetParamResult(rc);
}

int32_t ServerManager_SetParamValue(ServerHandle server, const char* name, const char* value, int32_t must_exist) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (name == nullptr || value == nullptr) return kSmInvalidArgument;
  rc = server->object->SetParamValue(name, value, must_exist != 0);
  if (rc != kSmOk) {
    // With must_exist set, any failure is reported as kSmNoSuchParam; without it, other failures
    // are ignored and the change still counts as pending.
    if (must_exist != 0) return kSmNoSuchParam;
    // A change that could not be recorded at all (unsafe name, no room in
    // the pending text) is reported: ignoring it would lose it silently.
    if (rc == kSmInvalidArgument || rc == kApiCommandTooLong) return rc;
  }
  // The flag makes SetSystemPasswdBlock refuse on legacy kinds until UpdateRemoteConfigBlock
  // applies the changes and clears it.
  server->changes_pending = true;
  return kSmOk;
}

int32_t ServerManager_ReloadParams(ServerHandle server) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  int32_t mapped;
  // The mapped code is returned whether or not the mapping ends the operation; unlisted codes pass
  // unchanged.
  MapUpdateResult(server->object->ReloadParams(), mapped);
  return mapped;
}

int32_t ServerManager_SendHttpCommandBlock(ServerHandle server, const char* command, int32_t post) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (command == nullptr) return kSmInvalidArgument;
  // Only POST commands are limited to kMaxCommandLength characters, and they are refused before
  // any request is sent.
  if (post != 0 && std::strlen(command) > kMaxCommandLength) return kSmInvalidArgument;
  // With no buffer and no length, the object reads no response body.
  return MapImplementationResult(server->object->SendCommand(command, post != 0, nullptr, nullptr));
}

int32_t ServerManager_SendHttpCommandReadDataBlock(ServerHandle server, const char* command, int32_t post,
                                                   char* buffer, int32_t* length, int32_t reserved) {
  int32_t rc = CheckServer(server, true);
  if (rc != kSmOk) return rc;
  if (command == nullptr || buffer == nullptr || length == nullptr || *length <= 0 || reserved != 0)
    return kSmInvalidArgument;
  size_t size = static_cast<size_t>(*length);
  rc = server->object->SendCommand(command, post != 0, buffer, &size);
  *length = static_cast<int32_t>(size);
  return MapImplementationResult(rc);
}

int32_t ServerManager_SendHttpRequestByInfo(ServerManagerHandle library, const ServerInfo* info,
                                            const char* command, int32_t post, char* buffer, int32_t* length,
                                            int32_t timeout_ms) {
  if (!LibraryValid(library)) return kSmBadHandle;
  if (info == nullptr || command == nullptr || buffer == nullptr || length == nullptr || *length <= 0)
    return kSmInvalidArgument;
  // No server handle or implementation object is used: the defaults are applied to a local copy, a
  // non-zero timeout_ms overrides the record's, and the command goes straight to
  // SendDeviceCommand.
  ServerInfo record = WithDefaults(*info);
  if (timeout_ms != 0) record.timeout_ms = timeout_ms;
  size_t size = static_cast<size_t>(*length);
  int32_t rc = SendDeviceCommand(*library->service, record, command, post != 0, buffer, &size, nullptr);
  *length = static_cast<int32_t>(size);
  return MapImplementationResult(rc);
}
