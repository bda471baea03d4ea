#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "devaccess/model_kind.h"
#include "devaccess/net_service.h"
#include "devaccess/server_impl.h"
#include "devaccess/server_manager.h"

// The handles behind the ServerManager_ routines. Each begins with its
// identification word, which every routine checks before use.
struct ServerManagerLibrary {
  static constexpr uint32_t kIdent = 0x75010900;
  uint32_t ident = kIdent;
  int32_t max_servers = 0;
  int32_t servers_in_use = 0;          // under lock
  std::vector<ServerManagerServer*> table;  // under lock
  std::mutex lock;
  devaccess::NetService* service = nullptr;
  std::unique_ptr<devaccess::Implementation> http_api;
  std::unique_ptr<devaccess::Implementation> legacy;
};

struct ServerManagerServer {
  static constexpr uint32_t kIdent = 0x75010901;
  uint32_t ident = kIdent;
  ServerManagerLibrary* library = nullptr;
  size_t entry = 0;
  ServerInfo info{};
  bool opened = false;
  int32_t kind = devaccess::kKindUnknown;
  devaccess::Implementation* implementation = nullptr;
  std::unique_ptr<devaccess::ServerImpl> object;
  std::atomic<bool> changes_pending{false};
};

namespace devaccess {

// 0 when the handle is valid (and opened, when asked).
int32_t CheckServer(ServerHandle server, bool must_be_opened);

}  // namespace devaccess
