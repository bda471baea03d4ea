/*
 * Finds the network's public address by racing the four check-IP services, each in a detached
 * worker that runs one DDNS client context from start to release. The caller and the workers share
 * one reference-counted Lookup: each worker records its result under the lock and notifies, and
 * the caller waits until a worker has found an address or every started worker has finished. The
 * first successful worker fixes the address, and later ones only count themselves as finished.
 */
#include "ddns/public_ip.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "netenv/netenv_detector.h"
#include "platform/thread.h"

namespace ddns {
namespace {

platform::DetachedThreads& Workers() {
  // Never destroyed: a worker may outlive the caller that gave up on it.
  static auto* workers = new platform::DetachedThreads;
  return *workers;
}

// Shared by the caller and the four workers; the last owner frees it.
struct Lookup {
  std::mutex lock;
  std::condition_variable changed;
  // Counts the workers that have returned, successes and failures alike, so the wait can end when
  // it reaches the number started.
  int finished = 0;
  bool found = false;
  uint32_t address_be = 0;
};

}  // namespace

int32_t PublicAddressWorker(const char* mac_hex12, uint32_t timeout_s, uint32_t index, uint32_t* address_be,
                            const Environment& env) {
  DDNSClientInitInfo info;
  // Zeroing first leaves every string field NUL-terminated; strncpy copies at most 12 characters,
  // so the 13th byte stays NUL.
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  if (mac_hex12 != nullptr) std::strncpy(info.mac, mac_hex12, sizeof info.mac - 1);
  // The context requires a firmware string, so a fixed one is given.
  std::strcpy(info.firmware, "0000");
  DDNSClientHandle client = nullptr;
  int32_t rc = DDNSClient_InitialWith(&client, &info, env);
  if (rc != DDNSCLIENT_OK) return rc;
  rc = DDNSClient_GetPublicIP(client, timeout_s, address_be, index);
  DDNSClient_Release(&client);
  return rc;
}

int32_t LookupPublicIP(std::string& address, const char* mac_hex12, uint32_t timeout_s, const Environment& env) {
  address.clear();
  auto lookup = std::make_shared<Lookup>();
  // The MAC is copied into a std::string that each worker captures by value, as it does env, so no
  // worker reads the caller's buffers after this call returns.
  std::string mac = mac_hex12 != nullptr ? mac_hex12 : "";
  int started = 0;
  for (uint32_t index = 0; index < 4; ++index) {
    const bool running = Workers().Start([lookup, mac, timeout_s, index, env] {
      uint32_t found = 0;
      int32_t rc = PublicAddressWorker(mac.c_str(), timeout_s, index, &found, env);
      {
        std::lock_guard<std::mutex> hold(lookup->lock);
        ++lookup->finished;
        // Only the first success is kept, and the check runs under the lock, so two workers
        // finishing together cannot both write the address.
        if (rc == 0 && !lookup->found) {
          lookup->found = true;
          lookup->address_be = found;
        }
      }
      lookup->changed.notify_all();
    });
    if (!running) break;  // "Cannot run thread!": fewer workers, or none
    ++started;
  }
  if (started == 0) return -1;
  std::unique_lock<std::mutex> hold(lookup->lock);
  // If Start failed partway, started counts only the running workers: two started workers that
  // both fail end the wait with finished == 2.
  lookup->changed.wait(hold, [&] { return lookup->found || lookup->finished == started; });
  if (!lookup->found) return -1;
  char text[16];
  FormatIpv4(lookup->address_be, text);
  address = text;
  return 0;
}

int PublicIPWorkersRunning() { return Workers().running(); }

}  // namespace ddns
