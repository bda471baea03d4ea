#pragma once

#include <cstdint>

#include "devaccess/server_info.h"

// The device command layer: one library instance per process, one server
// handle per device. Every operation returns a status code (sm_status.h);
// each blocks its calling thread until its requests have completed.
// Note: Any application thread may call; never the network service's worker.

namespace devaccess {
class NetService;
}

struct ServerManagerLibrary;
struct ServerManagerServer;
using ServerManagerHandle = ServerManagerLibrary*;
using ServerHandle = ServerManagerServer*;

int32_t ServerManager_GetVersionInfo(ServerManager_VersionInfo* version);
int32_t ServerManager_Initial(ServerManagerHandle* handle, devaccess::NetService* service, int32_t max_servers,
                              int32_t reserved, const ServerManager_VersionInfo* version);
int32_t ServerManager_Release(ServerManagerHandle* handle);
int32_t ServerManager_CreateServer(ServerManagerHandle library, ServerHandle* server);
int32_t ServerManager_DeleteServer(ServerHandle* server);
int32_t ServerManager_SetServerInfo(ServerHandle server, const ServerInfo* info);
int32_t ServerManager_OpenServer(ServerHandle server, char* model, int32_t model_size);
int32_t ServerManager_IsHttpApiServer(ServerHandle server, int32_t* is_http_api);
// length: the buffer size on entry; the whole value's length on return.
int32_t ServerManager_GetParamValue(ServerHandle server, const char* name, char* value, int32_t* length);
int32_t ServerManager_SetParamValue(ServerHandle server, const char* name, const char* value, int32_t must_exist);
int32_t ServerManager_UpdateRemoteConfigBlock(ServerHandle server);
int32_t ServerManager_ReloadParams(ServerHandle server);
int32_t ServerManager_SendHttpCommandBlock(ServerHandle server, const char* command, int32_t post);
// length: the buffer size on entry; the bytes received on return.
int32_t ServerManager_SendHttpCommandReadDataBlock(ServerHandle server, const char* command, int32_t post,
                                                   char* buffer, int32_t* length, int32_t reserved);
int32_t ServerManager_SendHttpRequestByInfo(ServerManagerHandle library, const ServerInfo* info,
                                            const char* command, int32_t post, char* buffer, int32_t* length,
                                            int32_t timeout_ms);
int32_t ServerManager_ResetSystemBlock(ServerHandle server);
int32_t ServerManager_SetSystemPasswdBlock(ServerHandle server, const char* password);
int32_t ServerManager_RestoreFactoryDefaultBlock(ServerHandle server);
int32_t ServerManager_SetSystemTimeBlock(ServerHandle server, const char* date, const char* time);

// Our own addition for tools and tests: the kind decided by OpenServer
// (0 HTTP-API, 1 to 4 legacy, -1 unknown).
int32_t ServerManager_GetServerKind(ServerHandle server, int32_t* kind);
